/*
 * Checks which stored threads the query's predicate selects for a mailbox label and an account
 * email. SetUp fills a store with two accounts' threads, one label situation each, and matching()
 * runs the predicate through a real fetch and returns the ids found. The tests compare those ids
 * with tables of expected sets, where a null label stands for All Mail. The trash and spam test
 * adds a third account with stored messages, so its results stay apart from the shared threads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "Data/MailStoreFixture.hpp"
#include "Inbox/ThreadListQuery.hpp"

namespace quill {

class ThreadListQueryTest : public ::testing::Test, public test::MailStoreFixture {
protected:
    void SetUp() override {
        ModelContext context(*container);
        Account mine = addAccount(context, "me@x.test");
        Account other = addAccount(context, "other@x.test");
        // The read and starred flags are separate arguments and are not derived from the labels; a
        // starred thread needs both set by hand, as "starred" below has.
        auto add = [&](const Account& account, const std::string& id, std::vector<std::string> labels,
                       bool read = false, bool starred = false) {
            GmailThread thread(id, "s", Date{}, read, starred, "[]");
            thread.account = account.id;
            thread.setLabelIds(labels);
            context.insert(thread);
        };
        add(mine, "inbox", {"INBOX", "UNREAD"});
        add(mine, "read-inbox", {"INBOX"}, true);
        add(mine, "trash", {"TRASH"}, true);
        add(mine, "spam", {"SPAM"}, true);
        add(mine, "starred", {"STARRED"}, true, true);
        add(mine, "label1", {"Label_1"}, true);
        add(mine, "label12", {"Label_12"}, true);
        // LabelX1 would match Label_1 if the underscore stood for any character, so this thread
        // must stay out of that list.
        add(mine, "underscore", {"LabelX1"}, true);
        add(mine, "percent", {"50%_off"}, true);
        add(mine, "quote", {"say \"hi\""}, true);
        add(mine, "upper", {"WORK"}, true);
        add(other, "other-inbox", {"INBOX", "Label_1"});
        // A thread without an account never matches.
        GmailThread loose("loose", "s", Date{}, false, false, "[]");
        // It carries INBOX, so only the missing account can keep it out of the results.
        loose.setLabelIds({"INBOX"});
        context.insert(loose);
        context.save();
    }

    // Returning a set makes the comparisons independent of fetch order; it also folds repeated
    // rows into one.
    std::set<std::string> matching(const std::optional<std::string>& label, const std::string& email = "me@x.test") {
        ModelContext context(*container);
        std::set<std::string> ids;
        for (const auto& t : context.fetch<GmailThread>({.predicate = ThreadListQuery::threads(label, email)}))
            ids.insert(t.threadId);
        return ids;
    }
};

TEST_F(ThreadListQueryTest, EachListSelectsTheAccountsThreadsOfItsMailbox) {
    using Ids = std::set<std::string>;
    struct Case {
        std::optional<std::string> label;
        Ids expected;
    };
    const Case cases[] = {
        {"INBOX", {"inbox", "read-inbox"}},
        {"TRASH", {"trash"}},
        {"SPAM", {"spam"}},
        {"UNREAD", {"inbox"}},
        {"STARRED", {"starred"}},
        {"Label_1", {"label1"}},            // the quotes keep Label_12 out
        {"Label%1", {}},                     // no wildcards: "%" and "_" are plain characters
        {"Label_", {}},
        {"50%_off", {"percent"}},
        {"say \"hi\"", {"quote"}},           // quotes inside an id are escaped in its token
        {"inbox", {}},                       // not a system id: a token that nothing carries
        {"work", {}},                        // label ids are compared exactly
        {std::nullopt, {"inbox", "read-inbox", "starred", "label1", "label12", "underscore", "percent", "quote",
                        "upper"}},           // All Mail: everything but spam and trash
    };
    for (const auto& c : cases) EXPECT_EQ(matching(c.label), c.expected) << c.label.value_or("All Mail");
    // An empty email selects nothing, not even the INBOX thread that has no account.
    EXPECT_EQ(matching("INBOX", ""), Ids{});
    // Both accounts have a Label_1 thread, so this shows that the email decides between them.
    EXPECT_EQ(matching("Label_1", "other@x.test"), Ids{"other-inbox"});
}

// A conversation in the trash or the spam is in Trash or Spam alone; one with only some messages
// there is listed by the others, as the server lists it. A conversation whose messages are not
// stored counts by its own labels.
TEST_F(ThreadListQueryTest, TrashAndSpamAreListedInTrashAndSpamAloneAndAPartlyTrashedConversationByItsOtherMessages) {
    const std::string address = "lists@x.test";
    {
        ModelContext context(*container);
        Account account = addAccount(context, address);
        auto labelled = [](const std::vector<std::string>& labels, const char* label) {
            return std::find(labels.begin(), labels.end(), label) != labels.end();
        };
        // Stores a thread and one message per inner label list. With an empty list no message is
        // stored and threadLabels alone describes the thread.
        auto add = [&](const std::string& id, const std::vector<std::vector<std::string>>& messages,
                       std::vector<std::string> threadLabels = {}) {
            // The thread gets the union of its messages' labels. "part-trashed" thus carries INBOX
            // and TRASH together, and only its messages tell which label sits where.
            for (const auto& labels : messages) threadLabels.insert(threadLabels.end(), labels.begin(), labels.end());
            std::set<std::string> all(threadLabels.begin(), threadLabels.end());
            // One unread or starred message is enough to mark the whole thread, even when that
            // message is in the trash.
            GmailThread thread(id, "s", Date{}, !all.contains("UNREAD"), all.contains("STARRED"), "[]");
            thread.account = account.id;
            thread.setLabelIds({all.begin(), all.end()});
            context.insert(thread);
            for (std::size_t i = 0; i < messages.size(); ++i) {
                GmailMessage message(id + "-" + std::to_string(i), id, "s", std::nullopt, "a@x.test", "[]",
                                     std::nullopt, Date{}, std::nullopt, std::nullopt,
                                     !labelled(messages[i], "UNREAD"), labelled(messages[i], "STARRED"), "[]",
                                     std::nullopt, std::nullopt, std::nullopt);
                message.setLabelIds(messages[i]);
                message.account = account.id;
                message.thread = thread.id;
                context.insert(message);
            }
        };
        add("trashed", {{"SENT", "STARRED", "UNREAD", "Label_1", "DRAFT", "TRASH"}});
        add("spam", {{"INBOX", "STARRED", "UNREAD", "Label_1", "SPAM"}});
        // Its UNREAD, Label_1 and DRAFT sit only on the trashed message, so those lists expect
        // nothing, while INBOX, SENT and STARRED come from the other message and still list it.
        add("part-trashed", {{"INBOX", "SENT", "STARRED"}, {"UNREAD", "Label_1", "DRAFT", "TRASH"}});
        add("part-spam", {{"INBOX"}, {"SENT", "UNREAD", "SPAM"}});
        add("unstored-trashed", {}, {"INBOX", "SENT", "TRASH"});
        add("unstored", {}, {"INBOX", "SENT"});
        context.save();
    }
    using Ids = std::set<std::string>;
    struct Case {
        std::optional<std::string> label;
        Ids expected;
    };
    const Case cases[] = {
        {"INBOX", {"part-trashed", "part-spam", "unstored"}},
        {"SENT", {"part-trashed", "unstored"}},
        {"STARRED", {"part-trashed"}},
        {"UNREAD", {}},
        {"Label_1", {}},
        {"DRAFT", {}},
        {std::nullopt, {"part-trashed", "part-spam", "unstored"}},
        {"TRASH", {"trashed", "part-trashed", "unstored-trashed"}},
        {"SPAM", {"spam", "part-spam"}},
    };
    for (const auto& c : cases) EXPECT_EQ(matching(c.label, address), c.expected) << c.label.value_or("All Mail");
}

// A label serves as its own key unchanged, while the null label, having no text, gets a fixed one.
TEST_F(ThreadListQueryTest, ThePageKeyIsTheLabelOrAllMail) {
    EXPECT_EQ(ThreadListQuery::pageKey("Label_1"), "Label_1");
    EXPECT_EQ(ThreadListQuery::pageKey(std::nullopt), "ALL_MAIL");
}

}  // namespace quill
