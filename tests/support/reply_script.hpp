#pragma once
// What a fake peer was asked and what it is told to answer: every call is
// recorded; queued replies go out first, in order, then the handler decides,
// and without one the peer's own default reply goes out.

#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace tarvik::testing {

template <typename Call, typename Reply>
class ReplyScript {
public:
    using Handler = std::function<Reply(const Call&)>;

    explicit ReplyScript(Reply unscripted, Handler handler = {})
        : unscripted_(std::move(unscripted)), handler_(std::move(handler)) {}

    void queue(Reply reply) {
        std::lock_guard lock(mutex_);
        queued_.push_back(std::move(reply));
    }
    void set_handler(Handler handler) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // Records `call` and picks its reply; a handler runs unlocked, as it may
    // take its time or reach back into the peer.
    Reply answer(const Call& call) {
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(call);
            if (!queued_.empty()) {
                Reply reply = std::move(queued_.front());
                queued_.pop_front();
                return reply;
            }
            handler = handler_;
        }
        return handler ? handler(call) : unscripted_;
    }

private:
    const Reply unscripted_;
    mutable std::mutex mutex_;
    std::deque<Reply> queued_;
    Handler handler_;
    std::vector<Call> calls_;
};

}  // namespace tarvik::testing
