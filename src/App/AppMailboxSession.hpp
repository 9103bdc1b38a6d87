#pragma once

// The mailbox's session from the application state: the sign-in's address, the sender name,
// the thread a notification asked to open and the verification codes' refresh.

#include "Inbox/MailboxSession.hpp"

namespace quill {

class AppState;

class AppMailboxSession final : public MailboxSession {
public:
    // `state` outlives this.
    explicit AppMailboxSession(AppState& state) : state_(state) {}

    Observable<std::optional<std::string>>& signedInEmail() override;
    std::optional<std::string> currentSenderDisplayName() const override;
    Observable<std::optional<std::string>>& pendingThreadId() override;
    Task<void> refreshVerificationCodes() override;

private:
    AppState& state_;
};

}  // namespace quill
