#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Concurrency/Task.hpp"

namespace quill {

namespace detail {
template <class Item, class R, class F>
struct WindowState {
    WindowState(std::vector<Item> i, F f, std::size_t l, bool c)
        : items(std::move(i)), fn(std::move(f)), limit(l), cancelRestOnFirstError(c) {}
    std::vector<Item> items;
    F fn;
    std::size_t limit = 1;
    bool cancelRestOnFirstError = false;

    std::mutex mutex;
    std::size_t next = 0;
    std::size_t inFlight = 0;
    std::vector<R> results;
    std::exception_ptr firstError;
    CancellationToken group;  // child of the caller's token; cancels every child
    std::shared_ptr<ChainContext> parent;
    std::coroutine_handle<> parentHandle;
};

template <class Item, class R, class F>
void startNext(const std::shared_ptr<WindowState<Item, R, F>>& st, std::unique_lock<std::mutex>& lock);

template <class Item, class R, class F>
void childFinished(const std::shared_ptr<WindowState<Item, R, F>>& st, Outcome<R> outcome) {
    std::unique_lock lock(st->mutex);
    --st->inFlight;
    if (outcome.error) {
        bool first = !st->firstError;
        if (first) st->firstError = outcome.error;
        if (first && st->cancelRestOnFirstError) {
            lock.unlock();
            st->group.cancel();
            lock.lock();
        }
    } else {
        st->results.push_back(std::move(*outcome.value));
    }
    bool stopStarting = st->group.isCancelled() || (st->firstError && st->cancelRestOnFirstError);
    if (!stopStarting && st->next < st->items.size()) {
        startNext(st, lock);
        return;
    }
    if (st->inFlight == 0) {
        auto parent = st->parent;
        auto handle = st->parentHandle;
        lock.unlock();
        resumeChain(parent, handle);
    }
}

template <class Item, class R, class F>
void startNext(const std::shared_ptr<WindowState<Item, R, F>>& st, std::unique_lock<std::mutex>& lock) {
    std::size_t index = st->next++;
    ++st->inFlight;
    auto child = makeChain(st->parent->executor, CancellationToken::childOf(st->group));
    lock.unlock();
    auto call = [st, index]() { return st->fn(st->items[index]); };
    launchCallable(std::move(call), child,
                   std::function<void(Outcome<R>)>([st](Outcome<R> o) { childFinished(st, std::move(o)); }));
}

template <class Item, class R, class F>
struct WindowAwaiter {
    std::shared_ptr<WindowState<Item, R, F>> st;
    bool await_ready() const noexcept { return st->items.empty(); }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> h) {
        st->parent = chainOf(h);
        st->parentHandle = h;
        st->group = CancellationToken::childOf(st->parent->token);
        std::unique_lock lock(st->mutex);
        std::size_t first = std::min(st->limit, st->items.size());
        // Count them all in flight first so that a fast child cannot see an empty window.
        for (std::size_t i = 0; i < first; ++i) {
            startNext(st, lock);
            lock.lock();
        }
        return true;
    }
    void await_resume() const noexcept {}
};
}  // namespace detail

// Runs fn(item) (returning Task<R>) for every item with at most `limit` running at once:
// the first min(limit, count) start together and each finished one starts the next item in
// order. Results come in completion order. The children run on the caller's executor.
//
// An error in a child is rethrown once every started child has finished; with
// `cancelRestOnFirstError` the others are cancelled at the first error and no further item
// starts. A child that wants to skip an item on error catches inside fn.
template <class Item, class F, class R = typename IsTask<std::invoke_result_t<F&, Item&>>::value_type>
Task<std::vector<R>> slidingWindow(std::size_t limit, std::vector<Item> items, F fn, bool cancelRestOnFirstError = false) {
    auto st = std::make_shared<detail::WindowState<Item, R, F>>(std::move(items), std::move(fn),
                                                                 std::max<std::size_t>(limit, 1), cancelRestOnFirstError);
    detail::WindowAwaiter<Item, R, F> awaiter{st};
    co_await awaiter;
    std::lock_guard lock(st->mutex);
    if (st->firstError) std::rethrow_exception(st->firstError);
    co_return std::move(st->results);
}

}  // namespace quill
