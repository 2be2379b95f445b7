/*
 * Tests run_crank_loop and pause_for. A CrankLoop with a fake iteration and a recording Sleeper
 * must run exactly its set number of passes and sleep the poll interval after every pass, the
 * failed one included. It must log only the failing pass's top-level message. pause_for must turn
 * seconds into a Duration, capping values too large to represent at kLongestPause.
 */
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
        // Only the second pass fails, with its cause wrapped, so the log check shows the deep
        // cause is left out.
        if (++pass == 2) return std::unexpected(Error::wrap("count failed", Error("deep cause")));
        return {};
    };
    loop.sleep = Sleeper([&](Duration d) {
        events.push_back("sleep " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()));
    });
    run_crank_loop(loop);

    EXPECT_EQ(events, (std::vector<std::string>{"iteration", "sleep 7", "iteration", "sleep 7", "iteration", "sleep 7"}));
    EXPECT_EQ(cap.records(), (std::vector<std::string>{"ERROR tarvik: Crank iteration failed: count failed"}));
}

TEST(CrankLoop, PauseOfZeroAndOfAnUnrepresentableInterval) {
    using namespace std::chrono_literals;
    EXPECT_EQ(pause_for(0), Duration::zero());
    EXPECT_EQ(pause_for(30), 30s);
    EXPECT_EQ(pause_for(std::numeric_limits<std::uint64_t>::max()), kLongestPause);
    EXPECT_EQ(kLongestPause, 946'080'000s);
}

}  // namespace
}  // namespace tarvik
