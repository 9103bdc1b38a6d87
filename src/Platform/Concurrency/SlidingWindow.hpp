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

// Starts item `index` as a child chain of the caller. Called without the lock, once the slot
// has been counted in `inFlight`.
template <class Item, class R, class F>
void launchItem(const std::shared_ptr<WindowState<Item, R, F>>& st, std::size_t index);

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
        std::size_t index = st->next++;
        ++st->inFlight;
        lock.unlock();
        launchItem(st, index);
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
void launchItem(const std::shared_ptr<WindowState<Item, R, F>>& st, std::size_t index) {
    auto child = makeChain(st->parent->gate, CancellationToken::childOf(st->group));
    auto call = [st, index]() { return st->fn(st->items[index]); };
    launchCallable(std::move(call), child,
                   std::function<void(Outcome<R>)>([st](Outcome<R> o) { childFinished(st, std::move(o)); }));
    st->parent->adopt(child);
}

// On a multi-threaded executor the first children may finish, refill the window and even
// resume the caller (destroying this awaiter with its frame) before the start loop is done.
// So the first slots are reserved under the lock, launched after it, and the loop uses only
// its own copy of the state.
template <class Item, class R, class F>
struct WindowAwaiter {
    std::shared_ptr<WindowState<Item, R, F>> st;
    bool await_ready() const noexcept { return st->items.empty(); }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> h) {
        std::shared_ptr<WindowState<Item, R, F>> state = st;
        std::size_t first = 0;
        {
            std::lock_guard lock(state->mutex);
            state->parent = chainOf(h);
            state->parentHandle = h;
            state->group = CancellationToken::childOf(state->parent->token);
            first = std::min(state->limit, state->items.size());
            state->next = first;
            state->inFlight = first;
        }
        for (std::size_t i = 0; i < first; ++i) launchItem(state, i);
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
