#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "src/service.hpp"
#include "support/log_capture.hpp"

namespace tarvik {
namespace {

TEST(CrankLoop, LogsFailuresWithTopLevelMessageAndPausesAfterEveryPass) {
    testing::LogCapture cap("");  // default filter: errors only
    std::vector<std::string> events;
    int pass = 0;
    CrankLoop loop;
    loop.poll_interval_secs = 7;
    loop.passes = 3;
    loop.iteration = [&]() -> Result<void> {
        events.push_back("iteration");
        if (++pass == 2) return std::unexpected(Error::wrap("count failed", Error("deep cause")));
        return {};
    };
    loop.sleep = [&](std::chrono::seconds d) { events.push_back("sleep " + std::to_string(d.count())); };
    run_crank_loop(loop);

    EXPECT_EQ(events, (std::vector<std::string>{"iteration", "sleep 7", "iteration", "sleep 7", "iteration", "sleep 7"}));
    EXPECT_EQ(cap.records(), (std::vector<std::string>{"ERROR tarvik: Crank iteration failed: count failed"}));
}

TEST(CrankLoop, PauseOfZeroAndOfAnUnrepresentableInterval) {
    EXPECT_EQ(pause_for(0).count(), 0);
    EXPECT_EQ(pause_for(30).count(), 30);
    EXPECT_EQ(pause_for(std::numeric_limits<std::uint64_t>::max()), kLongestPause);
    EXPECT_EQ(kLongestPause.count(), 946'080'000);
}

}  // namespace
}  // namespace tarvik
