#pragma once

// Coroutine tasks.
//
// A `Task<T>` is lazy: it runs when it is co_awaited (inline, on the awaiting coroutine's
// executor) or when it is launched as the root of a new chain (TaskScope::spawn,
// spawnDetached, or the test harness). A chain remembers the executor it started on, and
// every await of this layer (onWorker, actor.run, sleepFor, …) resumes it there, so code
// between two awaits always runs on one executor.
//
// Cancellation is carried by the chain: the tasks a chain awaits share its token, and work
// started on another executor gets a child token. Awaits that can be interrupted end with
// `Cancelled`; plain code checks with `co_await checkCancellation()`.
//
// Invariants of a chain (ChainContext):
// - Its frames run, and are destroyed, only on its executor: every resumption is posted there
//   (resumeChain), and the root frame goes in FinalAwaiter or destroyRoot, both run there.
//   The one exception is an executor going: once its threads have stopped, its destructor
//   destroys the frames left (see SerialExecutor), and nothing is posted to it any more.
// - The callable a chain was launched from (its captures) is released on that executor too,
//   whichever thread drops the last reference to the chain.
// - A chain started from another chain (runOn with a coroutine, slidingWindow items) is its
//   child: abandoning a chain abandons its children, so no chain a task started runs on
//   after the task's owner is gone.
// - `done` of a launched chain runs exactly once, on its executor: with the outcome, or with
//   Cancelled when the chain was abandoned and destroyed instead (where it was destroyed, when
//   its executor went first).

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "Platform/Concurrency/Cancellation.hpp"
#include "Platform/Concurrency/Executor.hpp"

namespace quill {

template <class T = void>
class Task;

template <class T>
struct IsTask : std::false_type {};
template <class T>
struct IsTask<Task<T>> : std::true_type {
    using value_type = T;
};

// The value or the error a finished task produced.
template <class T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    T get() {
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
    template <class F>
    void capture(F& fn) {
        try {
            value.emplace(fn());
        } catch (...) {
            error = std::current_exception();
        }
    }
};

template <>
struct Outcome<void> {
    std::exception_ptr error;
    void get() {
        if (error) std::rethrow_exception(error);
    }
    template <class F>
    void capture(F& fn) {
        try {
            fn();
        } catch (...) {
            error = std::current_exception();
        }
    }
};

namespace detail {

// One chain: a root task and everything it awaits inline.
struct ChainContext final : BoundWork {
    // Its executor, reached only through the gate, which outlives it.
    std::shared_ptr<ExecutorGate> gate;
    CancellationToken token;
    std::atomic<bool> abandoned{false};
    std::atomic<bool> destroyed{false};
    std::atomic<bool> started{false};
    std::coroutine_handle<> root;
    std::shared_ptr<void> keepAlive;  // the callable whose captures the root frame uses
    std::function<void()> dropped;    // set by launch: reports an abandoned chain to its starter

    ChainContext() = default;
    ChainContext(const ChainContext&) = delete;
    ChainContext& operator=(const ChainContext&) = delete;
    // Sends what is left of the callable to the executor when the last reference goes
    // elsewhere (a worker's closure, a timer, a transfer's done callback); releases it on the
    // spot once the executor has gone.
    ~ChainContext() override;

    // On the executor (or where it went, after its threads stopped): destroys the root frame
    // (and with it every frame the chain holds) without resuming it, then releases the
    // callable and reports the chain as dropped.
    void destroyRoot() override;
    // The owner is gone: cancel, and make sure no frame of this chain or of its children
    // runs again. A chain that has not started yet is destroyed at once when called on its
    // (serial) executor; otherwise its next resumption destroys it instead.
    void abandon() override;
    // Ties `child` (already launched) to this chain: abandoned with it, or at once when this
    // chain is abandoned already.
    void adopt(const std::shared_ptr<ChainContext>& child);
    // On the executor, after the root frame has gone.
    void releaseCaptures();

private:
    std::mutex childMutex_;
    std::vector<std::weak_ptr<ChainContext>> children_;
    std::size_t pruneAt_ = 8;
};

std::shared_ptr<ChainContext> makeChain(Executor* executor, CancellationToken token = {});
std::shared_ptr<ChainContext> makeChain(std::shared_ptr<ExecutorGate> gate, CancellationToken token = {});

// Resumes `h` (a frame of the chain) on the chain's executor in a later turn; an abandoned
// chain is destroyed there instead. Nothing happens once the executor has gone: it destroyed
// the frame itself as it went.
void resumeChain(const std::shared_ptr<ChainContext>& ctx, std::coroutine_handle<> h);
// The first resumption of `h`, the chain's root. On an executor that has gone the chain never
// starts: it is abandoned and destroyed here, and its starter hears Cancelled.
void startChain(const std::shared_ptr<ChainContext>& ctx, std::coroutine_handle<> h);

struct PromiseBase {
    std::shared_ptr<ChainContext> ctx;
    std::coroutine_handle<> continuation;
    std::exception_ptr exception;

    std::suspend_always initial_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { exception = std::current_exception(); }
};

template <class P>
struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
        auto& promise = h.promise();
        if (promise.continuation) return promise.continuation;
        // A root: hand the outcome over, then the frame goes.
        std::shared_ptr<ChainContext> ctx = promise.ctx;
        auto done = std::move(promise.rootDone);
        ctx->destroyed = true;
        if (done) done(promise.takeOutcome());
        ctx->root = {};
        h.destroy();
        ctx->releaseCaptures();
        return std::noop_coroutine();
    }
    void await_resume() noexcept {}
};

template <class T>
struct Promise : PromiseBase {
    std::optional<T> value;
    std::function<void(Outcome<T>)> rootDone;

    Task<T> get_return_object() noexcept;
    FinalAwaiter<Promise> final_suspend() noexcept { return {}; }
    template <class U>
    void return_value(U&& v) {
        value.emplace(std::forward<U>(v));
    }
    Outcome<T> takeOutcome() {
        Outcome<T> outcome;
        if (exception)
            outcome.error = exception;
        else
            outcome.value = std::move(value);
        return outcome;
    }
};

template <>
struct Promise<void> : PromiseBase {
    std::function<void(Outcome<void>)> rootDone;

    Task<void> get_return_object() noexcept;
    FinalAwaiter<Promise> final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    Outcome<void> takeOutcome() {
        Outcome<void> outcome;
        outcome.error = exception;
        return outcome;
    }
};

template <class P>
const std::shared_ptr<ChainContext>& chainOf(std::coroutine_handle<P> h) {
    static_assert(std::is_base_of_v<PromiseBase, P>, "only Task coroutines can await this");
    return h.promise().ctx;
}

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
public:
    using promise_type = detail::Promise<T>;
    using value_type = T;
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    explicit Task(Handle h) : h_(h) {}
    Task(Task&& other) noexcept : h_(std::exchange(other.h_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            if (h_) h_.destroy();
            h_ = std::exchange(other.h_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() {
        if (h_) h_.destroy();
    }

    bool valid() const { return static_cast<bool>(h_); }
    Handle release() { return std::exchange(h_, {}); }

    struct Awaiter {
        Handle h;
        bool await_ready() const noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
            h.promise().ctx = detail::chainOf(parent);
            h.promise().continuation = parent;
            return h;
        }
        T await_resume() {
            auto& promise = h.promise();
            if (promise.exception) std::rethrow_exception(promise.exception);
            if constexpr (!std::is_void_v<T>) return std::move(*promise.value);
        }
    };
    Awaiter operator co_await() const& noexcept { return Awaiter{h_}; }

private:
    Handle h_;
};

namespace detail {
template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
    return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() noexcept {
    return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

// Starts `task` as the root of `ctx` in a later turn of ctx's executor. `done` runs once on
// that executor: when the task finishes, or with Cancelled when the abandoned chain is
// destroyed instead (on the calling thread when the executor has gone already).
template <class T>
void launch(Task<T> task, const std::shared_ptr<ChainContext>& ctx, std::function<void(Outcome<T>)> done) {
    auto h = task.release();
    // Either the root finishes (rootDone) or the chain is dropped; whichever comes first
    // takes `done`.
    auto once = std::make_shared<std::function<void(Outcome<T>)>>(std::move(done));
    h.promise().ctx = ctx;
    h.promise().rootDone = [once](Outcome<T> o) {
        if (auto fn = std::exchange(*once, nullptr)) fn(std::move(o));
    };
    ctx->dropped = [once] {
        if (auto fn = std::exchange(*once, nullptr)) {
            Outcome<T> o;
            o.error = std::make_exception_ptr(Cancelled());
            fn(std::move(o));
        }
    };
    ctx->root = h;
    startChain(ctx, h);
}

// Like launch, for a callable returning a Task; the callable lives as long as the chain,
// so a coroutine lambda may use its captures after its first suspension.
template <class F, class T = typename IsTask<std::invoke_result_t<F&>>::value_type>
void launchCallable(F fn, const std::shared_ptr<ChainContext>& ctx, std::function<void(Outcome<T>)> done) {
    auto holder = std::make_shared<F>(std::move(fn));
    ctx->keepAlive = holder;
    launch<T>((*holder)(), ctx, std::move(done));
}

struct CurrentTokenAwaiter {
    CancellationToken token;
    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> h) noexcept {
        token = chainOf(h)->token;
        return false;
    }
    CancellationToken await_resume() { return token; }
};

// Runs a plain function on another executor and comes back.
template <class R, class F>
struct OffloadState {
    explicit OffloadState(F f) : fn(std::move(f)) {}
    F fn;
    Outcome<R> outcome;
};

template <class R, class F>
struct OffloadAwaiter {
    Executor& target;
    std::shared_ptr<OffloadState<R, F>> state;
    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> h) {
        std::shared_ptr<ChainContext> ctx = chainOf(h);
        if (ctx->token.isCancelled()) {
            state->outcome.error = std::make_exception_ptr(Cancelled());
            return false;
        }
        Executor::Job job = [state = state, ctx, h, pending = PendingWork()]() mutable {
            state->outcome.capture(state->fn);
            // The result and fn's captures are released where the caller resumes, not here.
            state.reset();
            resumeChain(ctx, h);
            pending.finish();  // the result is queued where the caller runs
        };
        if (!target.gate()->post(job)) {
            // The target is going: fn never runs.
            state->outcome.error = std::make_exception_ptr(Cancelled());
            return false;
        }
        return true;
    }
    void await_resume() const noexcept {}
};

// Runs a coroutine function as a new chain on another executor and comes back.
template <class R, class F>
struct CrossAwaiter {
    Executor& target;
    F fn;
    std::shared_ptr<Outcome<R>> outcome;
    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> h) {
        std::shared_ptr<ChainContext> parent = chainOf(h);
        if (parent->token.isCancelled()) {
            outcome->error = std::make_exception_ptr(Cancelled());
            return false;
        }
        auto child = makeChain(&target, CancellationToken::childOf(parent->token));
        launchCallable(std::move(fn), child, std::function<void(Outcome<R>)>([out = outcome, parent, h](Outcome<R> o) {
                           *out = std::move(o);
                           resumeChain(parent, h);
                       }));
        // The parent may already run (and this awaiter be gone) on another thread: only
        // locals from here on.
        parent->adopt(child);
        return true;
    }
    void await_resume() const noexcept {}
};
}  // namespace detail

// The chain's cancellation token.
inline detail::CurrentTokenAwaiter currentToken() { return {}; }

// Throws `Cancelled` when the chain has been cancelled.
inline Task<void> checkCancellation() {
    CancellationToken token = co_await currentToken();
    token.throwIfCancelled();
}

namespace detail {
template <class R, class F>
Task<R> crossTo(Executor& ex, F f) {
    auto outcome = std::make_shared<Outcome<R>>();
    CrossAwaiter<R, F> awaiter{ex, std::move(f), outcome};
    co_await awaiter;
    co_return outcome->get();
}

template <class R, class F>
Task<R> offloadTo(Executor& ex, F f) {
    auto state = std::make_shared<OffloadState<R, F>>(std::move(f));
    OffloadAwaiter<R, F> awaiter{ex, state};
    co_await awaiter;
    co_return state->outcome.get();
}
}  // namespace detail

// Runs fn on `executor` and resumes the caller on its own executor. fn is either a plain
// function (its result or exception comes back) or returns a Task, which then runs as a
// chain of its own on `executor` with a child token of the caller's.
template <class F>
auto runOn(Executor& executor, F fn) {
    using Result = std::invoke_result_t<F&>;
    if constexpr (IsTask<Result>::value) {
        return detail::crossTo<typename IsTask<Result>::value_type, F>(executor, std::move(fn));
    } else {
        return detail::offloadTo<Result, F>(executor, std::move(fn));
    }
}

// Blocking work on the shared worker pool.
template <class F>
auto onWorker(F fn) {
    return runOn(workerPool(), std::move(fn));
}

// Work that must run on the main actor, awaited from elsewhere.
template <class F>
auto onMain(F fn) {
    return runOn(mainActor(), std::move(fn));
}

template <class F>
auto SerialExecutor::run(F fn) {
    return runOn(*this, std::move(fn));
}

// Reports the error a chain owned by nobody ended with (a cancellation is no error).
void reportUncaught(std::exception_ptr error);
// Where those reports go: the error's text, or null for an error that is no std::exception.
// The log sits above this layer and installs itself here; until then a report goes to the
// standard error without the text, which may be private.
using UncaughtErrorHandler = void (*)(const char* what);
void setUncaughtErrorHandler(UncaughtErrorHandler handler);

// Starts fn() (returning Task<void>) as a chain of its own on the current executor (the
// main actor when called from a plain thread), owned by nobody. Prefer TaskScope::spawn,
// whose tasks end with their owner.

template <class F>
void spawnDetached(F fn) {
    Executor* ex = currentExecutor();
    auto ctx = detail::makeChain(ex ? ex : &mainActor());
    detail::launchCallable(std::move(fn), ctx, std::function<void(Outcome<void>)>([](Outcome<void> o) {
                               if (o.error) reportUncaught(o.error);
                           }));
}

}  // namespace quill
