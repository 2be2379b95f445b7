#include "rpc-client/json_marks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brevane {
namespace {

JsonMarks one_at_a_time(std::string_view body) {
    JsonMarks m;
    for (const char ch : body) {
        const auto c = static_cast<unsigned char>(ch);
        m.structural += c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ',';
        m.low += c <= '"';
        m.backslashes += c == '\\';
    }
    return m;
}

std::string body_of(size_t size) {
    static const std::string kText = R"({"a":[1, "b\"c", {}],)" "\t\r\n\x01\x7f\xff\xfb\xdd";
    std::string out;
    while (out.size() < size) out += kText;
    out.resize(size);
    return out;
}

// Every length around the vector widths, and bodies long enough to fill the
// byte lanes past 255 blocks, count as a byte at a time does.
TEST(JsonMarks, EachWayCountsAsAByteAtATimeDoes) {
    std::vector<size_t> sizes;
    for (size_t n = 0; n <= 70; ++n) sizes.push_back(n);
    for (const size_t n : {size_t{255 * 16}, size_t{255 * 32}, size_t{255 * 32 + 17}, size_t{100000}}) {
        sizes.push_back(n);
    }
    for (const size_t n : sizes) {
        const std::string body = body_of(n);
        const JsonMarks expected = one_at_a_time(body);
        EXPECT_EQ(count_json_marks_16(body), expected) << n;
        if (has_avx2()) {
            EXPECT_EQ(count_json_marks_32(body), expected) << n;
        }
        EXPECT_EQ(count_json_marks(body), expected) << n;
    }
    // All of one kind: every lane reaches its limit.
    for (const char c : {'[', '"', '\\', 'x'}) {
        const std::string body(255 * 32 * 3 + 5, c);
        EXPECT_EQ(count_json_marks_16(body), one_at_a_time(body)) << c;
        if (has_avx2()) {
            EXPECT_EQ(count_json_marks_32(body), one_at_a_time(body)) << c;
        }
    }
}

}  // namespace
}  // namespace brevane
