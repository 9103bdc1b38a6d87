#pragma once

// Observable state for services and view models on the main actor. Not thread-safe: set
// and observe on the main actor only.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace quill {

// Ends an observation when destroyed (or reset). Movable, not copyable.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            cancel_ = std::exchange(other.cancel_, {});
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }
    void reset() {
        if (auto cancel = std::exchange(cancel_, {})) cancel();
    }

private:
    std::function<void()> cancel_;
};

// A list of callbacks. A callback may end its own or another subscription, or add one,
// while the signal is being emitted; added ones are called from the next emission on.
template <class... Args>
class Signal {
public:
    [[nodiscard]] Subscription connect(std::function<void(Args...)> fn) {
        auto slot = std::make_shared<Slot>(Slot{std::move(fn), true});
        slots_->push_back(slot);
        std::weak_ptr<std::vector<std::shared_ptr<Slot>>> weakSlots = slots_;
        std::weak_ptr<Slot> weakSlot = slot;
        return Subscription([weakSlots, weakSlot] {
            auto s = weakSlot.lock();
            if (!s) return;
            s->alive = false;
            if (auto list = weakSlots.lock()) std::erase(*list, s);
        });
    }

    void emit(Args... args) const {
        auto snapshot = *slots_;
        for (auto& slot : snapshot)
            if (slot->alive) slot->fn(args...);
    }

    std::size_t size() const { return slots_->size(); }

private:
    struct Slot {
        std::function<void(Args...)> fn;
        bool alive;
    };
    std::shared_ptr<std::vector<std::shared_ptr<Slot>>> slots_ = std::make_shared<std::vector<std::shared_ptr<Slot>>>();
};

enum class Notify {
    onChange,  // assigning an equal value says nothing
    always     // every assignment is announced
};

// A stored property that announces assignments. Observers get the new value.
template <class T, Notify Mode = Notify::onChange>
class Observable {
public:
    Observable() = default;
    explicit Observable(T initial) : value_(std::move(initial)) {}

    const T& get() const { return value_; }
    operator const T&() const { return value_; }
    const T* operator->() const { return &value_; }

    Observable& operator=(T value) {
        set(std::move(value));
        return *this;
    }

    void set(T value) {
        if constexpr (Mode == Notify::onChange) {
            if (value_ == value) return;
        }
        value_ = std::move(value);
        changed_.emit(value_);
    }

    // Changes the value in place and announces it (always: the caller knows it changed).
    template <class F>
    void modify(F&& fn) {
        fn(value_);
        changed_.emit(value_);
    }

    [[nodiscard]] Subscription observe(std::function<void(const T&)> fn) { return changed_.connect(std::move(fn)); }

private:
    T value_{};
    Signal<const T&> changed_;
};

// The property whose every assignment is announced, equal or not.
template <class T>
using AlwaysObservable = Observable<T, Notify::always>;

}  // namespace quill
