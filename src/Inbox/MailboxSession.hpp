#pragma once

// What the mailbox reads and follows of the signed-in session: the address, the sender name
// a new message goes out under, the thread a notification asked to open, and the refresh of
// the verification codes its poll runs. The application adapts its state to this
// (AppMailboxSession); tests give a recording one.

#include <optional>
#include <string>

#include "Platform/Concurrency/Task.hpp"
#include "Platform/Observation/Observable.hpp"

namespace quill {

class MailboxSession {
public:
    virtual ~MailboxSession() = default;

    // None while nobody is signed in; the mailbox follows its changes.
    virtual Observable<std::optional<std::string>>& signedInEmail() = 0;
    virtual std::optional<std::string> currentSenderDisplayName() const = 0;
    // A thread a notification asked to open; the mailbox clears it once shown.
    virtual Observable<std::optional<std::string>>& pendingThreadId() = 0;
    virtual Task<void> refreshVerificationCodes() = 0;
};

}  // namespace quill
