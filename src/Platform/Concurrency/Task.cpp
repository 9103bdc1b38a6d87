#include "Platform/Concurrency/Task.hpp"

#include <cstdio>

namespace quill::detail {

std::shared_ptr<ChainContext> makeChain(Executor* executor, CancellationToken token) {
    return makeChain(executor ? executor->gate() : nullptr, std::move(token));
}

std::shared_ptr<ChainContext> makeChain(std::shared_ptr<ExecutorGate> gate, CancellationToken token) {
    auto ctx = std::make_shared<ChainContext>();
    ctx->gate = std::move(gate);
    ctx->token = std::move(token);
    return ctx;
}

ChainContext::~ChainContext() {
    if (keepAlive && gate && !gate->isCurrent()) {
        Executor::Job release = [captures = std::move(keepAlive)]() mutable { captures.reset(); };
        // Refused: the executor has gone, and the captures go here with `release`.
        gate->post(release);
    }
}

void ChainContext::releaseCaptures() {
    keepAlive.reset();
    dropped = nullptr;
}

void ChainContext::destroyRoot() {
    if (destroyed.exchange(true)) return;
    auto frame = std::exchange(root, {});
    if (frame) frame.destroy();
    // The starter hears of the drop after the frames are gone, so a parent that it resumes
    // (and that is abandoned too) is destroyed after its child.
    auto report = std::exchange(dropped, nullptr);
    keepAlive.reset();
    if (report) report();
}

void ChainContext::abandon() {
    abandoned = true;
    token.cancel();
    std::vector<std::weak_ptr<ChainContext>> children;
    {
        std::lock_guard lock(childMutex_);
        children.swap(children_);
    }
    for (auto& weak : children)
        if (auto child = weak.lock()) child->abandon();
    // Only a serial executor's own thread can be sure the start job is not running meanwhile.
    if (!started && gate && gate->isCurrentSerial()) destroyRoot();
}

void ChainContext::adopt(const std::shared_ptr<ChainContext>& child) {
    {
        // abandon() sets the flag before it takes the children, so a child is either seen
        // by it or sees the flag here.
        std::lock_guard lock(childMutex_);
        if (!abandoned) {
            if (children_.size() >= pruneAt_) {
                std::erase_if(children_, [](const auto& weak) { return weak.expired(); });
                pruneAt_ = 2 * children_.size() + 8;
            }
            children_.push_back(child);
            return;
        }
    }
    child->abandon();
}

namespace {
Executor::Job resumeJob(const std::shared_ptr<ChainContext>& ctx, std::coroutine_handle<> h) {
    return [ctx, h] {
        if (ctx->destroyed) return;
        if (ctx->abandoned) {
            ctx->destroyRoot();
            return;
        }
        ctx->started = true;
        h.resume();
    };
}
}  // namespace

void resumeChain(const std::shared_ptr<ChainContext>& ctx, std::coroutine_handle<> h) {
    Executor::Job job = resumeJob(ctx, h);
    if (!ctx->gate)
        job();
    else
        ctx->gate->post(job);
}

void startChain(const std::shared_ptr<ChainContext>& ctx, std::coroutine_handle<> h) {
    Executor::Job job = resumeJob(ctx, h);
    if (!ctx->gate) {
        job();
        return;
    }
    if (ctx->gate->admit(ctx, job)) return;
    // Nothing of it has run, and no executor is left to run it on.
    ctx->abandon();
    ctx->destroyRoot();
}

}  // namespace quill::detail

namespace quill {

namespace {

void writeToStandardError(const char*) { std::fputs("task ended with an uncaught error\n", stderr); }

std::atomic<UncaughtErrorHandler> uncaughtErrorHandler{&writeToStandardError};

}  // namespace

void setUncaughtErrorHandler(UncaughtErrorHandler handler) {
    uncaughtErrorHandler = handler ? handler : &writeToStandardError;
}

void reportUncaught(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Cancelled&) {
        // A cancelled task ending is the expected way for it to stop.
    } catch (const std::exception& e) {
        uncaughtErrorHandler.load()(e.what());
    } catch (...) {
        uncaughtErrorHandler.load()(nullptr);
    }
}

}  // namespace quill
