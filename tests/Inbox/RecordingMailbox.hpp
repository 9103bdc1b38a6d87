#pragma once

// The application's side of a mailbox for tests: the signed-in address, sender name and
// pending thread as values the test sets, and the code refreshes and new messages asked for
// as logs. Its lists record as RecordingThreadListEnvironment does, for the signed-in address.

#include <optional>
#include <string>
#include <vector>

#include "Inbox/MailboxServices.hpp"
#include "RecordingThreadListEnvironment.hpp"

namespace quill::test {

class RecordingMailbox : public MailboxSession, public MailboxComposer, public RecordingThreadListEnvironment {
public:
    Observable<std::optional<std::string>> email{std::optional<std::string>("me@x.test")};
    std::optional<std::string> senderName = "Me Example";
    Observable<std::optional<std::string>> pending;
    int codeRefreshes = 0;
    // "address|name", "-" for no name.
    std::vector<std::string> composed;

    // What a mailbox over this is lent; the test adds the store, the engine and the rest.
    MailboxServices services() { return MailboxServices{.session = *this, .composer = *this, .lists = *this}; }

    Observable<std::optional<std::string>>& signedInEmail() override { return email; }
    std::optional<std::string> currentSenderDisplayName() const override { return senderName; }
    Observable<std::optional<std::string>>& pendingThreadId() override { return pending; }
    Task<void> refreshVerificationCodes() override {
        ++codeRefreshes;
        co_return;
    }
    void openNewMessage(std::string fromEmail, std::optional<std::string> fromDisplayName) override {
        composed.push_back(fromEmail + "|" + fromDisplayName.value_or("-"));
    }
    std::optional<std::string> currentUserEmail() const override { return email.get(); }
};

}  // namespace quill::test
