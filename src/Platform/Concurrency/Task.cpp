#include "Platform/Concurrency/Task.hpp"

#include <cstdio>

namespace quill::detail {

std::shared_ptr<ChainContext> makeChain(Executor* executor, CancellationToken token) {
    auto ctx = std::make_shared<ChainContext>();
    ctx->executor = executor;
    ctx->token = std::move(token);
    return ctx;
}

void ChainContext::destroyRoot() {
    if (destroyed.exchange(true)) return;
    auto frame = std::exchange(root, {});
    if (frame) frame.destroy();
}

void ChainContext::abandon() {
    abandoned = true;
    token.cancel();
    if (!started && executor && executor->isCurrent()) destroyRoot();
}

void resumeChain(const std::shared_ptr<ChainContext>& ctx, std::coroutine_handle<> h) {
    auto job = [ctx, h] {
        if (ctx->destroyed) return;
        if (ctx->abandoned) {
            ctx->destroyRoot();
            return;
        }
        ctx->started = true;
        h.resume();
    };
    if (ctx->executor)
        ctx->executor->post(std::move(job));
    else
        job();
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
