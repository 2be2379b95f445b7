#include "common/error.hpp"

#include <gtest/gtest.h>

namespace tarvik {
namespace {

TEST(ErrorReport, LayoutByNumberOfCauses) {
    EXPECT_EQ(Error("boom").report(), "Error: boom\n");

    Error one = Error::wrap("Invalid Url: Invalid host", Error("Invalid host"));
    EXPECT_EQ(one.report(), "Error: Invalid Url: Invalid host\n\nCaused by:\n    Invalid host\n");

    Error two = Error::wrap("top", Error::wrap("middle", Error("bottom")));
    EXPECT_EQ(two.report(), "Error: top\n\nCaused by:\n    0: middle\n    1: bottom\n");
}

TEST(ErrorReport, ContinuationLinesKeepTheirIndent) {
    Error one("top");
    one.caused_by("first\nsecond");
    EXPECT_EQ(one.report(), "Error: top\n\nCaused by:\n    first\n    second\n");

    Error two("top");
    two.caused_by("a\nb").caused_by("c");
    EXPECT_EQ(two.report(), "Error: top\n\nCaused by:\n    0: a\n       b\n    1: c\n");
}

TEST(ErrorReport, ElevenCausesStayRightAligned) {
    Error e("top");
    for (int i = 0; i < 11; ++i) e.caused_by("c");
    const std::string report = e.report();
    EXPECT_NE(report.find("\n    9: c\n   10: c\n"), std::string::npos);
}

Result<int> positive(int x) {
    if (x <= 0) return failf("{} is not positive", x);
    return x;
}
Result<void> even(int x) {
    if (x % 2 != 0) return failf("{} is odd", x);
    return {};
}
// Stops at the first failure and passes it up unchanged.
Result<int> half_of_positive_even(int x, int& steps) {
    const int v = TARVIK_TRY(positive(x));
    ++steps;
    TARVIK_TRY(even(v));
    ++steps;
    return v / 2;
}
std::expected<std::string, int> coded(bool ok) {
    if (!ok) return std::unexpected(7);
    return std::string("moved");
}
std::expected<std::size_t, int> length_of_coded(bool ok) { return TARVIK_TRY(coded(ok)).size(); }

TEST(Try, PassesTheFirstErrorUpAndOtherwiseGivesTheValue) {
    int steps = 0;
    EXPECT_EQ(half_of_positive_even(8, steps).value(), 4);
    EXPECT_EQ(steps, 2);
    const struct {
        int x;
        const char* message;
        int steps;
    } failures[] = {{-2, "-2 is not positive", 0}, {3, "3 is odd", 1}};
    for (const auto& f : failures) {
        steps = 0;
        auto r = half_of_positive_even(f.x, steps);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), f.message);
        EXPECT_EQ(steps, f.steps);
    }
    // Any error type, not only Error.
    EXPECT_EQ(length_of_coded(true), 5u);
    EXPECT_EQ(length_of_coded(false).error(), 7);
}

TEST(ErrorReport, BacktraceOnlyWhenAsked) {
    ::unsetenv("TARVIK_BACKTRACE");
    EXPECT_EQ(Error("x").report().find("Stack backtrace:"), std::string::npos);
    ::setenv("TARVIK_BACKTRACE", "1", 1);
    Error e("x");
    ::unsetenv("TARVIK_BACKTRACE");
    EXPECT_NE(e.report().find("\n\nStack backtrace:\n"), std::string::npos);
}

}  // namespace
}  // namespace tarvik
