/*
 * Runs the recording function given in its place when there is one, else sleeps.
 */
#include "common/clock.hpp"

#include <thread>

namespace tarvik {

void Sleeper::operator()(Duration pause) const {
    if (instead_) {
        instead_(pause);
    } else {
        std::this_thread::sleep_for(pause);
    }
}

}  // namespace tarvik
