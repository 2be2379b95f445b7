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
