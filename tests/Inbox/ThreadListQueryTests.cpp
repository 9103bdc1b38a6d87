#include <gtest/gtest.h>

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
        add(mine, "underscore", {"LabelX1"}, true);
        add(mine, "percent", {"50%_off"}, true);
        add(mine, "quote", {"say \"hi\""}, true);
        add(mine, "upper", {"WORK"}, true);
        add(other, "other-inbox", {"INBOX", "Label_1"});
        // A thread without an account never matches.
        GmailThread loose("loose", "s", Date{}, false, false, "[]");
        loose.setLabelIds({"INBOX"});
        context.insert(loose);
        context.save();
    }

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
    EXPECT_EQ(matching("INBOX", ""), Ids{});
    EXPECT_EQ(matching("Label_1", "other@x.test"), Ids{"other-inbox"});
}

TEST_F(ThreadListQueryTest, ThePageKeyIsTheLabelOrAllMail) {
    EXPECT_EQ(ThreadListQuery::pageKey("Label_1"), "Label_1");
    EXPECT_EQ(ThreadListQuery::pageKey(std::nullopt), "ALL_MAIL");
}

}  // namespace quill
