#include <gtest/gtest.h>

#include <algorithm>

#include "Data/MailStoreFixture.hpp"
#include "Inbox/SearchResultsModel.hpp"
#include "Inbox/ThreadListModel.hpp"
#include "Platform/AppInfo/AppInfo.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "RecordingMailbox.hpp"
#include "ScriptedThreadListEngine.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/TempDir.hpp"

namespace quill {

namespace {

constexpr const char* kMe = "me@x.test";

// Labels as the sync stores them: the read state follows UNREAD.
void setLabels(GmailMessage& message, const std::vector<std::string>& labels) {
    message.setLabelIds(labels);
    message.isRead = std::find(labels.begin(), labels.end(), "UNREAD") == labels.end();
}

}  // namespace

// The copy-code side of the rows: a real store file, a real code publisher over its own code
// file, and a scripted engine listing the pages.
class ThreadRowCodesTest : public ::testing::Test, public test::MailStoreFixture {
protected:
    void SetUp() override {
        ModelContext context(*container);
        account = addAccount(context, kMe);
        other = addAccount(context, "other@x.test");
        context.save();
    }

    // A thread in the inbox holding one message with the labels given, plus an older read one.
    void threadWithMessage(const std::string& threadId, const std::string& messageId,
                           const std::vector<std::string>& labels, const Account* owner = nullptr) {
        ModelContext context(*container);
        const Account& a = owner ? *owner : account;
        GmailThread thread = addThread(context, a, threadId, {"INBOX", "UNREAD"});
        for (auto [id, l] : {std::pair{messageId + "-older", std::vector<std::string>{"INBOX"}}, std::pair{messageId, labels}}) {
            GmailMessage message = addMessage(context, a, thread, id, l);
            setLabels(message, l);
            context.update(message);
        }
        context.save();
    }

    void updateMessage(const std::string& messageId, const std::function<void(GmailMessage&)>& change) {
        ModelContext context(*container);
        auto found = context.fetch<GmailMessage>({.predicate = Predicate("\"messageId\" = ?", messageId)});
        ASSERT_EQ(found.size(), 1u);
        change(found[0]);
        context.update(found[0]);
        context.save();
    }

    static VerificationCode code(const std::string& email, const std::string& messageId, const std::string& digits,
                                 double receivedAt = 100.0) {
        return VerificationCode(email + ":" + messageId, digits, email, "Example Bank", "example.com", receivedAt);
    }

    // Codes found in saved mail, handed over as the persistence step does.
    void offer(std::vector<VerificationCode> codes) {
        std::set<std::string> ids;
        for (const auto& c : codes) ids.insert(c.id());
        std::string email = codes.empty() ? kMe : codes.front().accountEmail();
        test::runTask(publisher.receive(VerificationCodeUpdate{email, std::move(codes), std::move(ids), {}}));
    }

    std::unique_ptr<ThreadListModel> makeList() {
        ThreadListServices services{.environment = mailbox, .engine = &engine, .codePublisher = &publisher};
        return std::make_unique<ThreadListModel>(
            container, ThreadListConfiguration{.labelId = "INBOX", .title = "Inbox", .accountEmail = kMe}, services);
    }

    static void settle(ThreadListModel& model) {
        test::drainMainLoop();
        test::runMainLoopUntil([&] { return !model.isResolving(); });
    }

    static const GmailThread* row(const ThreadListModel& model, const std::string& threadId) {
        for (const auto& t : model.displayedThreads())
            if (t.threadId == threadId) return &t;
        return nullptr;
    }

    // What the row's button would offer, from what the list read.
    std::optional<std::string> offeredInList(const ThreadListModel& model, const std::string& threadId) {
        const GmailThread* t = row(model, threadId);
        if (!t) return "(no row)";
        auto c = publisher.code(model.codeSource(*t));
        return c ? std::optional(c->code()) : std::nullopt;
    }

    // What the button would offer from a read of all the thread's messages.
    std::optional<std::string> offeredByFullRead(const GmailThread& thread) {
        ModelContext context(*container);
        auto c = publisher.code(VerificationCodeAutoFill::loadThreadCodeSource(context, thread));
        return c ? std::optional(c->code()) : std::nullopt;
    }

    Account account, other;
    test::TempDir codesDir;
    UserDefaults defaults{codesDir / "defaults.ini"};
    AppInfo appInfo;
    VerificationCodeAutoFill publisher{VerificationCodeStore(codesDir / "codes"),
                                       VerificationCodeAutoFill::Environment{&defaults, &appInfo, nullptr}};
    test::ScriptedThreadListEngine engine;
    // Signed in as kMe.
    test::RecordingMailbox mailbox;
};

TEST_F(ThreadRowCodesTest, EachRowOffersTheCodeOfItsUnreadInboxMessageOnly) {
    struct Case {
        std::string threadId;
        std::vector<std::string> labels;  // of the message with the code
        bool foreignCode = false;         // the code was found for another account
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"unread-inbox", {"INBOX", "UNREAD"}, false, "111111"},
        {"read", {"INBOX"}, false, std::nullopt},
        {"archived", {"UNREAD"}, false, std::nullopt},
        {"spam", {"INBOX", "UNREAD", "SPAM"}, false, std::nullopt},
        {"trash", {"INBOX", "UNREAD", "TRASH"}, false, std::nullopt},
        {"other-account", {"INBOX", "UNREAD"}, true, std::nullopt},
        {"no-code", {"INBOX", "UNREAD"}, false, std::nullopt},
    };
    std::vector<std::string> page;
    std::vector<VerificationCode> codes, foreign;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        threadWithMessage(c.threadId, "m-" + c.threadId, c.labels);
        page.push_back(c.threadId);
        if (c.threadId == "no-code") continue;
        auto found = code(c.foreignCode ? "other@x.test" : kMe, "m-" + c.threadId, c.expected.value_or("99999" + std::to_string(i)));
        (c.foreignCode ? foreign : codes).push_back(found);
    }
    // A newer code of a message on no listed row, and a code of the other account's own thread.
    threadWithMessage("unlisted", "m-unlisted", {"INBOX", "UNREAD"});
    codes.push_back(code(kMe, "m-unlisted", "222222", 200.0));
    offer(codes);
    offer(foreign);
    engine.pageMap["INBOX"] = {page};

    auto model = makeList();
    model->appear();
    settle(*model);
    ASSERT_EQ(model->displayedThreads().size(), std::size(cases));
    for (const Case& c : cases) {
        EXPECT_EQ(offeredInList(*model, c.threadId), c.expected) << c.threadId;
        // The few messages read with the rows answer as all the thread's messages would.
        EXPECT_EQ(offeredInList(*model, c.threadId), offeredByFullRead(*row(*model, c.threadId))) << c.threadId;
        // Only the message with a code on offer was read, never the thread's other mail.
        for (const auto& message : model->codeSource(*row(*model, c.threadId)).messages) {
            EXPECT_EQ(message.messageId, "m-" + c.threadId);
            EXPECT_FALSE(message.bodyPlainText.has_value());  // and never its body
        }
    }

    // The user's switch off: no row offers anything, and on again the code is back.
    defaults.set(VerificationCodeAutoFill::kEnabledDefaultsKey, false);
    EXPECT_EQ(offeredInList(*model, "unread-inbox"), std::nullopt);
    defaults.set(VerificationCodeAutoFill::kEnabledDefaultsKey, true);
    EXPECT_EQ(offeredInList(*model, "unread-inbox"), "111111");
}

TEST_F(ThreadRowCodesTest, ACodeArrivingLaterAndItsMessageReadOrArchivedReachTheRowThroughNotices) {
    threadWithMessage("t1", "m1", {"INBOX", "UNREAD"});
    threadWithMessage("t2", "m2", {"INBOX", "UNREAD"});
    engine.pageMap["INBOX"] = {{"t1", "t2"}};
    auto model = makeList();
    std::vector<ThreadListModel::RowsUpdate> updates;
    auto sub = model->observeRows([&](const ThreadListModel::RowsUpdate& u) { updates.push_back(u); });
    model->appear();
    settle(*model);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(offeredInList(*model, "t1"), std::nullopt);

    // A code found after the page was read: the rows are read again and t2's row bound again.
    offer({code(kMe, "m2", "424242")});
    settle(*model);
    EXPECT_EQ(offeredInList(*model, "t2"), "424242");
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_FALSE(updates[1].structural);
    EXPECT_EQ(updates[1].changed, (std::vector<std::size_t>{1}));

    // The message read elsewhere; the thread's own summary stays as it was, yet the row goes.
    updateMessage("m2", [](GmailMessage& m) { setLabels(m, {"INBOX"}); });
    test::runMainLoopUntil([&] { return updates.size() == 3 && !model->isResolving(); });
    EXPECT_EQ(updates[2].changed, (std::vector<std::size_t>{1}));
    EXPECT_EQ(offeredInList(*model, "t2"), std::nullopt);

    // Unread again, then archived.
    updateMessage("m2", [](GmailMessage& m) { setLabels(m, {"INBOX", "UNREAD"}); });
    test::runMainLoopUntil([&] { return updates.size() == 4 && !model->isResolving(); });
    EXPECT_EQ(offeredInList(*model, "t2"), "424242");
    updateMessage("m2", [](GmailMessage& m) { setLabels(m, {"UNREAD"}); });
    test::runMainLoopUntil([&] { return updates.size() == 5 && !model->isResolving(); });
    EXPECT_EQ(offeredInList(*model, "t2"), std::nullopt);

    // A code consumed elsewhere goes without a read of the rows.
    offer({code(kMe, "m1", "515151")});
    settle(*model);
    ASSERT_EQ(offeredInList(*model, "t1"), "515151");
    auto reads = model->resolveCount();
    publisher.removeConsumedCode(code(kMe, "m1", "515151").id());
    settle(*model);
    EXPECT_EQ(offeredInList(*model, "t1"), std::nullopt);
    EXPECT_EQ(model->resolveCount(), reads);
}

TEST_F(ThreadRowCodesTest, ListsWithoutAPublisherReadNoMessages) {
    threadWithMessage("t1", "m1", {"INBOX", "UNREAD"});
    offer({code(kMe, "m1", "123456")});
    engine.pageMap["INBOX"] = {{"t1"}};
    test::RecordingThreadListEnvironment nobody;
    nobody.user.reset();
    ThreadListServices services{.environment = nobody, .engine = &engine};
    ThreadListModel model(container, ThreadListConfiguration{.labelId = "INBOX", .title = "Inbox", .accountEmail = kMe},
                          services);
    model.appear();
    settle(model);
    ASSERT_EQ(model.displayedThreads().size(), 1u);
    EXPECT_TRUE(model.codeSource(model.displayedThreads()[0]).messages.empty());
}

TEST_F(ThreadRowCodesTest, SearchRowsOfferCodesAndFollowNewOnes) {
    threadWithMessage("t1", "m1", {"INBOX", "UNREAD"});
    threadWithMessage("t2", "m2", {"INBOX", "UNREAD"});
    offer({code(kMe, "m1", "777777")});
    engine.search = [](std::string, bool, std::optional<std::string>) -> Task<ThreadSearchPage> {
        co_return ThreadSearchPage{{"t2", "t1"}, std::nullopt};
    };
    MailboxServices services = mailbox.services();
    services.container = container;
    services.engine = &engine;
    services.codePublisher = &publisher;
    SearchResultsModel results(services, "bank");
    int notices = 0;
    auto sub = results.observeChanged([&] { ++notices; });
    results.appear();
    test::runMainLoopUntil([&] { return !results.isSearching() && results.threads().size() == 2; });

    auto offered = [&](std::size_t i) -> std::optional<std::string> {
        auto c = publisher.code(results.codeSource(results.displayedThreads()[i]));
        return c ? std::optional(c->code()) : std::nullopt;
    };
    EXPECT_EQ(offered(0), std::nullopt);
    EXPECT_EQ(offered(1), "777777");

    int before = notices;
    offer({code(kMe, "m2", "888888")});
    test::runMainLoopUntil([&] { return notices > before && offered(0).has_value(); });
    EXPECT_EQ(offered(0), "888888");

    // Read: a message change alone reaches the row.
    updateMessage("m2", [](GmailMessage& m) { setLabels(m, {"INBOX"}); });
    test::runMainLoopUntil([&] { return !offered(0).has_value(); });
    EXPECT_EQ(offered(1), "777777");
}

}  // namespace quill
