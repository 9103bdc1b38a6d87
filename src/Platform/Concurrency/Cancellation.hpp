#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace quill {

// The error a cancelled await ends with. Distinct from every other error so that callers
// can tell "stopped" from "failed".
struct Cancelled : std::exception {
    const char* what() const noexcept override { return "The operation was cancelled."; }
};

namespace detail {
struct CancelState;
}

// A shared cancellation flag with callbacks. Copies share one state; a child token is
// cancelled with its parent (not the other way round).
class CancellationToken {
public:
    CancellationToken();
    static CancellationToken childOf(const CancellationToken& parent);

    void cancel() const;
    bool isCancelled() const;
    void throwIfCancelled() const;

    // Calls fn once when the token is cancelled (at once, on this thread, if it already is).
    // Dropping the registration before that unregisters it.
    class Registration {
    public:
        Registration() = default;
        Registration(Registration&&) noexcept;
        Registration& operator=(Registration&&) noexcept;
        ~Registration();
        void reset();

    private:
        friend class CancellationToken;
        std::weak_ptr<detail::CancelState> state_;
        std::uint64_t id_ = 0;
    };
    [[nodiscard]] Registration onCancel(std::function<void()> fn) const;

    bool operator==(const CancellationToken& other) const { return state_ == other.state_; }

private:
    static void cancelState(const std::shared_ptr<detail::CancelState>& state);
    std::shared_ptr<detail::CancelState> state_;
};

namespace detail {
struct CancelState {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::map<std::uint64_t, std::function<void()>> callbacks;
    std::uint64_t nextId = 1;
    CancellationToken::Registration parentLink;
};
}  // namespace detail

}  // namespace quill
