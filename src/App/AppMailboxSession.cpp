/*
 * Hands out references to the application's own observables, not copies, so a value written
 * through pendingThreadId changes the application state itself. The other calls are passed
 * straight on.
 */
#include "App/AppMailboxSession.hpp"

#include "App/AppState.hpp"

namespace quill {

Observable<std::optional<std::string>>& AppMailboxSession::signedInEmail() {
    return state_.authService().currentUserEmail;
}

std::optional<std::string> AppMailboxSession::currentSenderDisplayName() const {
    return state_.currentSenderDisplayName();
}

Observable<std::optional<std::string>>& AppMailboxSession::pendingThreadId() { return state_.pendingThreadId; }

Task<void> AppMailboxSession::refreshVerificationCodes() { return state_.refreshVerificationCodes(); }

}  // namespace quill
