#pragma once
// Counts of the bytes that size the fast reader's index of a JSON body,
// taken a vector at a time before the body is parsed.

#include <cstdint>
#include <string_view>

namespace brevane {

// Structural characters (each may also be followed by a scalar), bytes up to
// the quote (blanks and quotes, after which a scalar or a text may start;
// controls only make the estimate larger) and backslashes.
struct JsonMarks {
    uint64_t structural = 0;
    uint64_t low = 0;
    uint64_t backslashes = 0;
    bool operator==(const JsonMarks&) const = default;
};

// The widest way this processor has.
JsonMarks count_json_marks(std::string_view body);

// Each way on its own, for the tests: 16 bytes at a time, and 32 with AVX2,
// which only runs where `has_avx2()` says so.
JsonMarks count_json_marks_16(std::string_view body);
JsonMarks count_json_marks_32(std::string_view body);
bool has_avx2();

}  // namespace brevane
