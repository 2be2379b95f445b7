#include "rpc-client/json_marks.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace brevane {

namespace {

using Lanes16 = uint8_t __attribute__((vector_size(16)));
using Lanes32 = uint8_t __attribute__((vector_size(32)));

// Inlined into each caller so that it is compiled for that caller's
// instruction set: 32-byte lanes without AVX2 are split very badly.
template <class Lanes>
[[gnu::always_inline]] inline JsonMarks count_by(std::string_view body) {
    constexpr size_t kWidth = sizeof(Lanes);
    JsonMarks m;
    const char* p = body.data();
    size_t left = body.size();
    while (left >= kWidth) {
        // Byte lanes count to 255 at most before they are added up.
        const size_t blocks = std::min<size_t>(left / kWidth, 255);
        Lanes structural{}, low{}, backslashes{};
        for (size_t b = 0; b < blocks; ++b, p += kWidth) {
            Lanes v;
            std::memcpy(&v, p, sizeof v);
            const Lanes folded = v | 0x20;  // '[' and ']' as '{' and '}'
            structural -= reinterpret_cast<Lanes>((folded == '{') | (folded == '}') | (v == ':') | (v == ','));
            low -= reinterpret_cast<Lanes>(v <= '"');
            backslashes -= reinterpret_cast<Lanes>(v == '\\');
        }
        for (size_t i = 0; i < kWidth; ++i) {
            m.structural += structural[i];
            m.low += low[i];
            m.backslashes += backslashes[i];
        }
        left -= blocks * kWidth;
    }
    for (; left > 0; --left, ++p) {
        const auto c = static_cast<uint8_t>(*p);
        const auto folded = static_cast<uint8_t>(c | 0x20);
        m.structural += folded == '{' || folded == '}' || c == ':' || c == ',';
        m.low += c <= '"';
        m.backslashes += c == '\\';
    }
    return m;
}

}  // namespace

JsonMarks count_json_marks_16(std::string_view body) { return count_by<Lanes16>(body); }

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("avx2")]] JsonMarks count_json_marks_32(std::string_view body) { return count_by<Lanes32>(body); }

bool has_avx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}
#else
JsonMarks count_json_marks_32(std::string_view body) { return count_by<Lanes32>(body); }

bool has_avx2() { return false; }
#endif

// Halves the pass over a large reply where it can, which keeps the count as
// fast as it was before the pass.
JsonMarks count_json_marks(std::string_view body) {
    return has_avx2() ? count_json_marks_32(body) : count_json_marks_16(body);
}

}  // namespace brevane
