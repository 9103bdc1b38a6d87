/*
 * Runs two cancellable tasks, a first full sync and an endless poll loop, whose work is done by
 * the hooks. start launches both, restart swaps only the loop, and stop cancels both. start
 * cancels nothing itself, so a running loop has to be stopped before the next start.
 */
#include "Inbox/MailboxPollLoop.hpp"

#include "Platform/Concurrency/Cancellation.hpp"

namespace quill {

MailboxPollLoop::MailboxPollLoop(Hooks hooks) : hooks_(std::move(hooks)) {}

MailboxPollLoop::~MailboxPollLoop() { stop(); }

std::string MailboxPollLoop::identity(const std::optional<std::string>& email, bool autoFillEnabled) {
    return email.value_or("") + "-" + (autoFillEnabled ? "true" : "false");
}

void MailboxPollLoop::start(std::string identity) {
    firstSync_.spawn([this]() -> Task<void> {
        if (hooks_.fullSync) co_await hooks_.fullSync();
        if (hooks_.refreshCodes) co_await hooks_.refreshCodes();
    });
    running_ = true;
    identity_ = std::move(identity);
    ++loopsStarted_;
    loopScope_.spawn([this]() -> Task<void> { co_await loop(); });
}

void MailboxPollLoop::restart(std::string identity) {
    // After stop, a new identity starts no loop; that waits for the next start.
    if (!running_ || identity == identity_) return;
    loopScope_.cancelAll();
    identity_ = std::move(identity);
    ++loopsStarted_;
    loopScope_.spawn([this]() -> Task<void> { co_await loop(); });
}

void MailboxPollLoop::stop() {
    running_ = false;
    firstSync_.cancelAll();
    loopScope_.cancelAll();
}

Task<void> MailboxPollLoop::loop() {
    Clock& clock = hooks_.clock ? *hooks_.clock : bootClock();
    if (hooks_.refreshCodes) co_await hooks_.refreshCodes();
    for (;;) {
        // A cancelled sleep ends the loop before any work.
        co_await sleepFor(kInterval, clock);
        co_await checkCancellation();
        auto email = hooks_.signedInEmail ? hooks_.signedInEmail() : std::nullopt;
        bool connected = !hooks_.isConnected || hooks_.isConnected();
        // Address and network are read after the wait. A round that lacks either is dropped whole,
        // and the next try comes a full interval later, even if the network returns sooner.
        if (!email || !connected) continue;
        if (hooks_.partialSync) co_await hooks_.partialSync(*email);
        if (hooks_.refreshCodes) co_await hooks_.refreshCodes();
    }
}

}  // namespace quill
