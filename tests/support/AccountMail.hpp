#pragma once

// An account's mail as a sync leaves it in the store: threads with their messages, an
// attachment per message, the account's labels and a draft. Ids carry the account's address,
// so that two accounts' mail never share one.

#include <string>

#include "Data/Account.hpp"
#include "Data/Draft.hpp"
#include "Data/GmailLabel.hpp"
#include "Data/GmailMessage.hpp"
#include "Data/GmailThread.hpp"
#include "Data/MessageAttachment.hpp"
#include "Platform/Store/ModelContext.hpp"

namespace quill::test {

// Stores the mail and saves; `context` must be free to write (on the main actor, after
// beginWriting).
inline void storeAccountMail(ModelContext& context, const Account& account, int threads, int messagesPerThread = 2) {
    const std::string& owner = account.emailAddress;
    for (const char* labelId : {"INBOX", "Label_1"}) {
        GmailLabel label(labelId, labelId, "user", 0, 0, "labelShow");
        label.account = account.id;
        context.insert(label);
    }
    Draft draft("draft-" + owner, "Draft", "[]", "Body", std::nullopt, true);
    draft.account = account.id;
    context.insert(draft);
    for (int t = 0; t < threads; ++t) {
        std::string threadId = owner + "/thread-" + std::to_string(t);
        GmailThread thread(threadId, "snippet", Date(std::chrono::seconds(t)), false, false, R"(["INBOX"])");
        thread.account = account.id;
        context.insert(thread);
        for (int m = 0; m < messagesPerThread; ++m) {
            std::string messageId = threadId + "/message-" + std::to_string(m);
            GmailMessage message(messageId, threadId, "Subject", "Sender", "sender@example.com", "[]", std::nullopt,
                                 Date(std::chrono::seconds(t)), std::string(200, 'b'), std::nullopt, m == 0, false,
                                 R"(["INBOX"])", std::nullopt, std::nullopt, std::nullopt);
            message.account = account.id;
            message.thread = thread.id;
            context.insert(message);
            MessageAttachment attachment("attachment-" + messageId, "file.pdf", "application/pdf", 1000, std::nullopt,
                                         std::nullopt);
            attachment.message = message.id;
            context.insert(attachment);
        }
    }
    context.save();
}

}  // namespace quill::test
