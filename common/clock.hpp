#pragma once
// The one seam through which the service waits, and the clock it waits on.

#include <chrono>
#include <functional>
#include <utility>

namespace tarvik {

// Monotonic: deadlines and pauses are measured on it.
using Clock = std::chrono::steady_clock;

// The one unit every pause is given in.
using Duration = std::chrono::nanoseconds;

// Blocks the calling thread for a pause. A default one really sleeps; tests
// give one that records the pause instead, so nothing waits.
class Sleeper {
public:
    Sleeper() = default;
    explicit Sleeper(std::function<void(Duration)> instead) : instead_(std::move(instead)) {}

    void operator()(Duration pause) const;

private:
    std::function<void(Duration)> instead_;
};

}  // namespace tarvik
