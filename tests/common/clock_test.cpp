#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "common/clock.hpp"

namespace tarvik {
namespace {

using namespace std::chrono_literals;

TEST(Sleeper, AGivenOneIsCalledInsteadOfSleeping) {
    std::vector<Duration> pauses;
    const Sleeper sleep([&](Duration pause) { pauses.push_back(pause); });
    // Were this slept, the test would not end.
    sleep(1h);
    sleep(500ms);
    sleep(Duration::zero());
    EXPECT_EQ(pauses, (std::vector<Duration>{1h, 500ms, Duration::zero()}));
}

TEST(Sleeper, TheDefaultOneBlocksForThePause) {
    const Sleeper sleep;
    const auto before = Clock::now();
    sleep(2ms);
    EXPECT_GE(Clock::now() - before, 2ms);
    // An empty function is the default too, not a call that throws.
    Sleeper(std::function<void(Duration)>{})(Duration::zero());
}

}  // namespace
}  // namespace tarvik
