/*
 * Gives each test a mail store file of its own and short builders for the rows in it. The
 * constructor opens the container; a test then makes a ModelContext on it and hands that to the
 * builders. Parents must be inserted before their children, since a builder links a row by copying
 * the id its parent got from insert. The builders do not save, so the test calls save on the
 * context itself. rawExec works on the same file over a separate connection.
 */
#pragma once

#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "Data/Account.hpp"
#include "Data/Draft.hpp"
#include "Data/GmailLabel.hpp"
#include "Data/GmailMessage.hpp"
#include "Data/GmailThread.hpp"
#include "Data/MailStoreSchema.hpp"
#include "Data/MessageAttachment.hpp"
#include "Data/ThreadQueries.hpp"
#include "Platform/Store/ModelContainer.hpp"
#include "Platform/Store/ModelContext.hpp"
#include "support/RawSQL.hpp"
#include "support/TempDir.hpp"

namespace quill::test {

// A real mail store file in a temporary folder, with builders for its rows.
class MailStoreFixture {
public:
    MailStoreFixture() : container(ModelContainer::open(path(), mailStoreSchema())) {}

    std::filesystem::path path() const { return dir / "mail.sqlite"; }

    // The address serves as the display name too. The object is returned after the insert, so it
    // carries the id that the other builders need.
    Account addAccount(ModelContext& context, const std::string& email) {
        Account account(email, email, std::nullopt, true);
        context.insert(account);
        return account;
    }

    GmailThread addThread(ModelContext& context, const Account& account, const std::string& threadId,
                          const std::vector<std::string>& labels = {"INBOX"}, int day = 0) {
        // The date is a number of whole days after the clock's epoch: day 2 gives 48 hours. The
        // labels start as "[]" and are set below through setLabelIds, which writes the text and
        // the flags together.
        GmailThread thread(threadId, "snippet", Date(std::chrono::hours(24 * day)), false, false, "[]");
        thread.account = account.id;
        thread.setLabelIds(labels);
        context.insert(thread);
        return thread;
    }

    GmailMessage addMessage(ModelContext& context, const Account& account, const GmailThread& thread,
                            const std::string& messageId, const std::vector<std::string>& labels = {"INBOX"},
                            int day = 0, std::optional<std::string> senderName = "Sender") {
        GmailMessage message(messageId, thread.threadId, "Subject " + messageId, std::move(senderName),
                             "sender@example.test", "[]", std::nullopt, Date(std::chrono::hours(24 * day)), "body",
                             std::nullopt, false, false, "[]", std::nullopt, std::nullopt, std::nullopt);
        message.setLabelIds(labels);
        message.account = account.id;
        // A message names its thread twice: threadId holds the thread's text id and this field the
        // row id. This link is the one a cascading delete follows.
        message.thread = thread.id;
        context.insert(message);
        return message;
    }

    MessageAttachment addAttachment(ModelContext& context, const GmailMessage& message, const std::string& id) {
        MessageAttachment attachment(id, id + ".pdf", "application/pdf", 10, std::nullopt, std::nullopt);
        attachment.message = message.id;
        context.insert(attachment);
        return attachment;
    }

    GmailLabel addLabel(ModelContext& context, const Account& account, const std::string& labelId) {
        GmailLabel label(labelId, "Work", "user", 0, 0, "labelShow");
        label.account = account.id;
        context.insert(label);
        return label;
    }

    Draft addDraft(ModelContext& context, const Account& account, const std::string& draftId) {
        Draft draft(draftId, "s", "[]", "b", std::nullopt, true);
        draft.account = account.id;
        context.insert(draft);
        return draft;
    }

    // SQL run on a connection of the test's own, outside the layer.
    void rawExec(const std::string& sql) const { runRawSQL(path(), sql); }

    // Must stay above the container: members are initialised in declaration order, and opening the
    // container calls path(), which reads dir.
    TempDir dir;
    std::shared_ptr<ModelContainer> container;
};

}  // namespace quill::test
