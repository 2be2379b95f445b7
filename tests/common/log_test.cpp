#include "common/log.hpp"

#include <regex>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace tarvik {
namespace {

using testing::LogCapture;

TEST(Log, RecordLineFormat) {
    LogCapture cap("info");
    log::info("tarvik", "Starting tarvik (min_available={})", 1000);
    log::warn("tarvik::gas_station", "w");
    log::error("tarvik", "e");
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO tarvik: Starting tarvik \(min_available=1000\))")))
        << lines[0];
    EXPECT_EQ(lines[1].substr(27), "  WARN tarvik::gas_station: w");
    EXPECT_EQ(lines[2].substr(27), " ERROR tarvik: e");
}

TEST(Log, ColourDimsTimestampAndTargetAndColoursLevel) {
    LogCapture cap("trace", /*color=*/true);
    log::info("tarvik", "hello");
    auto line = cap.lines().at(0);
    EXPECT_TRUE(line.starts_with("\x1b[2m"));
    EXPECT_NE(line.find("\x1b[32m INFO\x1b[0m \x1b[2mtarvik:\x1b[0m hello"), std::string::npos) << line;
}

struct FilterCase {
    const char* filter;
    log::Level level;
    const char* target;
    bool enabled;
};

TEST(Log, FilterDirectives) {
    const FilterCase cases[] = {
        {"", log::Level::Error, "tarvik", true},
        {"", log::Level::Warn, "tarvik", false},
        {"info", log::Level::Info, "tarvik", true},
        {"info", log::Level::Info, "grpc", true},
        {"info", log::Level::Debug, "tarvik", false},
        {"tarvik=info", log::Level::Info, "tarvik::gas_station", true},
        {"tarvik=info", log::Level::Info, "tarvik::completion_service", true},
        {"tarvik=info", log::Level::Error, "grpc", false},
        {"tarvik=info", log::Level::Error, "tarvik_other", false},
        {"warn,tarvik::gas_station=debug", log::Level::Debug, "tarvik::gas_station", true},
        {"warn,tarvik::gas_station=debug", log::Level::Debug, "tarvik", false},
        {"warn,tarvik::gas_station=debug", log::Level::Warn, "tarvik", true},
        {"info,grpc=off", log::Level::Error, "grpc", false},
        {"off", log::Level::Error, "tarvik", false},
        {"TRACE", log::Level::Trace, "sui_node_client", true},
        {"tarvik=bogus", log::Level::Error, "tarvik", true},
        {"tarvik=bogus", log::Level::Warn, "tarvik", false},
        {"tarvik", log::Level::Trace, "tarvik", true},
        // The later directive for the same target wins, whichever way round.
        {"info,error", log::Level::Info, "tarvik", false},
        {"error,info", log::Level::Info, "tarvik", true},
        {"tarvik=info,tarvik=error", log::Level::Info, "tarvik", false},
        {"tarvik=info,tarvik=error", log::Level::Error, "tarvik::gas_station", true},
        {"tarvik=error,tarvik=info", log::Level::Info, "tarvik", true},
        {"tarvik=info,grpc=warn,tarvik=off", log::Level::Error, "tarvik", false},
        {"tarvik=info,grpc=warn,tarvik=off", log::Level::Warn, "grpc", true},
        // A directive that cannot be parsed replaces nothing.
        {"tarvik=info,tarvik=loud", log::Level::Info, "tarvik", true},
    };
    for (const auto& c : cases) {
        LogCapture cap(c.filter);
        EXPECT_EQ(log::enabled(c.level, c.target), c.enabled) << c.filter << " / " << c.target;
    }
}

TEST(Log, UnparsableDirectiveIsNotedAndSkipped) {
    LogCapture cap("tarvik=loud, info");
    ASSERT_EQ(cap.notes().size(), 1u);
    EXPECT_TRUE(cap.notes()[0].starts_with("ignoring `tarvik=loud`: ")) << cap.notes()[0];
    EXPECT_TRUE(log::enabled(log::Level::Info, "tarvik"));
}

TEST(Log, MultiLineMessageIsOneRecord) {
    LogCapture cap("info");
    log::error("tarvik", "a\nb");
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("tarvik: a\nb"));
}

}  // namespace
}  // namespace tarvik
