/*
 * Tests the notification service against a fake center, a fake pasteboard and a real code store in
 * a temporary folder. Most tests call the service's own methods and run the returned task to its
 * end, then look at what the fakes recorded, at the error messages and at the store's file. The
 * largest part follows one pressed Copy Code button through opening the store, using up the code,
 * writing the pasteboard and calling back, with a failure at each step. Only the last test sends
 * responses through the center, which needs becomeDelegate first.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "Shared/NotificationService.hpp"
#include "support/LogCapture.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/TempDir.hpp"
#include "NotificationFakes.hpp"

using namespace quill;
using test::FakePasteboard;

namespace {

// Records what the service asks of the notification center.
class FakeCenter final : public NotificationCenter {
public:
    std::vector<NotificationCategory> categories;
    std::vector<NotificationRequest> added;
    std::vector<std::vector<std::string>> removed;
    std::set<std::string> refused;
    // Without a value the request throws instead of answering, which is a different case from an
    // answer of false.
    std::optional<bool> authorization = true;
    // How many notification log lines existed when each request was added.
    std::vector<std::size_t> logLinesAtAdd;
    // Optional: while it is null, add skips the line count. A test that sets it must keep the
    // capture alive for as long as requests are added.
    const test::LogCapture* log = nullptr;

    void setNotificationCategories(std::vector<NotificationCategory> c) override { categories = std::move(c); }
    Task<bool> requestAuthorization() override {
        if (!authorization) throw std::runtime_error("no bus");
        co_return *authorization;
    }
    Task<void> add(NotificationRequest request) override {
        // Counted before the coroutine suspends, so the number shows what had been logged at the
        // moment the request was handed over.
        if (log) logLinesAtAdd.push_back(log->lines("CodeNotification").size());
        added.push_back(request);
        // The outcome comes back later, as the desktop's would.
        co_await onWorker([] {});
        // Thrown after the request was recorded, so refused requests also appear in added.
        if (refused.contains(request.identifier)) throw std::runtime_error("refused for " + request.identifier);
    }
    void removeDeliveredNotifications(const std::vector<std::string>& identifiers) override { removed.push_back(identifiers); }
    void respond(NotificationResponse response) const { deliverResponse(std::move(response)); }
};

VerificationCode makeCode(const std::string& messageId, const std::string& code, const std::string& sender = "Example") {
    return VerificationCode("me@example.test:" + messageId, code, "me@example.test", sender, "example.com", 100.0);
}

// The service is declared after the center, the pasteboard and the store, so it is destroyed
// before them.
class NotificationServiceTest : public ::testing::Test {
protected:
    NotificationServiceTest() : store(dir.path() / "codes") {
        service = std::make_unique<NotificationService>(center, pasteboard, [this] {
            // The flag is read when the service asks for the store, not when the service is built,
            // so a test can make opening fail at any later point.
            if (openFailure) throw VerificationCodeStore::StoreError(VerificationCodeStore::StoreError::Case::unavailable);
            return store;
        });
        service->onCodeCopyError = [this](const std::string& message) { copyErrors.push_back(message); };
    }

    // Calls the delegate method directly and runs its task to the end, so the effects can be
    // checked as soon as this returns and becomeDelegate is not needed.
    void respond(const std::string& action, NotificationUserInfo userInfo, const std::string& request = "code-x") {
        test::runTask(service->userNotificationCenterDidReceive(NotificationResponse{action, request, std::move(userInfo)}));
    }

    // Reads the raw file so that a test can tell whether a failed copy changed it. A missing file
    // gives an empty string.
    std::string fileText() const {
        std::ifstream in(store.fileURL());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    test::TempDir dir;
    FakeCenter center;
    FakePasteboard pasteboard;
    VerificationCodeStore store;
    bool openFailure = false;
    std::unique_ptr<NotificationService> service;
    std::vector<std::string> copyErrors;
};

}  // namespace

// No test code registers categories, so they must come from the service's constructor. Their order
// is checked too.
TEST_F(NotificationServiceTest, CategoriesAreTheTwoButtonSets) {
    ASSERT_EQ(center.categories.size(), 2u);
    EXPECT_EQ(center.categories[0], (NotificationCategory{"NEW_EMAIL", {{"MARK_READ", "Mark as Read", false}, {"ARCHIVE", "Archive", true}}}));
    EXPECT_EQ(center.categories[1], (NotificationCategory{"VERIFICATION_CODE", {{"COPY_CODE", "Copy Code", false}}}));
}

TEST_F(NotificationServiceTest, CodeNotificationTextsIdentifierAndUserInfo) {
    // The trailing spaces in the sender must reach the title unchanged. The identifier is the
    // code's id with "code-" in front, while userInfo carries the id without that prefix, since it
    // is used to look the code up in the store.
    const auto request = NotificationService::codeNotification(makeCode("m1", "482913", "Example Bank  "));
    EXPECT_EQ(request.identifier, "code-me@example.test:m1");
    EXPECT_EQ(request.content.title, "Verification code from Example Bank  ");
    EXPECT_EQ(request.content.body, "482913 \xE2\x80\x94 me@example.test");
    EXPECT_EQ(request.content.categoryIdentifier, "VERIFICATION_CODE");
    EXPECT_TRUE(request.content.defaultSound);
    EXPECT_EQ(request.content.userInfo, (NotificationUserInfo{{"verificationCodeID", std::string("me@example.test:m1")}}));
}

TEST_F(NotificationServiceTest, PostingIsStrictlyOneAfterAnotherAndARefusalIsLoggedPrivately) {
    test::LogCapture log;
    center.log = &log;
    // An empty batch must neither send a request nor log a line.
    test::runTask(service->postCodeNotifications({}));
    EXPECT_TRUE(center.added.empty());
    EXPECT_TRUE(log.lines("CodeNotification").empty());

    center.refused = {"code-me@example.test:a"};
    test::runTask(service->postCodeNotifications({makeCode("a", "111111"), makeCode("b", "222222")}));
    ASSERT_EQ(center.added.size(), 2u);
    EXPECT_EQ(center.added[0].identifier, "code-me@example.test:a");
    EXPECT_EQ(center.added[1].identifier, "code-me@example.test:b");
    const auto lines = log.lines("CodeNotification");
    // Two lines for each code, one on submitting and one for the outcome. The refusal of the first
    // code must not stop the second, and its reason appears only as "<private>" because it
    // contains the code's identifier.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "CodeNotification/info: Submitting verification-code notification to the notification server");
    EXPECT_EQ(lines[1], "CodeNotification/error: the notification server rejected verification-code notification: <private>");
    EXPECT_EQ(lines[2], lines[0]);
    EXPECT_TRUE(lines[3].starts_with("CodeNotification/info: the notification server accepted verification-code notification in "));
    EXPECT_TRUE(lines[3].ends_with(" ms"));
    // A's request went out after its submitting line; B's only after A's outcome was logged.
    EXPECT_EQ(center.logLinesAtAdd, (std::vector<std::size_t>{1, 3}));
}

TEST_F(NotificationServiceTest, ForegroundPresentationOnlyForCodeNotifications) {
    test::LogCapture log;
    NotificationRequest request = NotificationService::codeNotification(makeCode("a", "111111"));
    EXPECT_EQ(service->userNotificationCenterWillPresent(request),
              NotificationService::banner | NotificationService::list | NotificationService::sound);
    EXPECT_EQ(log.lines("CodeNotification"),
              std::vector<std::string>{"CodeNotification/info: the notification server requested foreground presentation of verification-code notification"});
    // The same request with another category must not be shown, even though its identifier and
    // texts are still those of a code. The log count below stays at 1, so these requests are not
    // logged as code notifications either.
    for (const char* category : {"NEW_EMAIL", "", "OTHER"}) {
        request.content.categoryIdentifier = category;
        EXPECT_EQ(service->userNotificationCenterWillPresent(request), NotificationService::none) << category;
    }
    EXPECT_EQ(log.lines("CodeNotification").size(), 1u);
}

TEST_F(NotificationServiceTest, PermissionIsTheLastAnswer) {
    test::runTask(service->requestPermission());
    EXPECT_TRUE(service->isPermissionGranted.get());
    // Makes the next request throw. The service must treat that as not granted and replace the
    // earlier true rather than keep it or let the exception out.
    center.authorization.reset();
    test::runTask(service->requestPermission());
    EXPECT_FALSE(service->isPermissionGranted.get());
}

// Rows pair an action and its userInfo with the callback expected. COPY_CODE without a string code
// id falls back to opening the thread, so an integer id of 4 beside "thread-1" gives "open
// thread-1". A threadId that is missing or is not a string leads to no call.
TEST_F(NotificationServiceTest, ResponsesReachTheirThreadCallbacks) {
    std::vector<std::string> calls;
    service->onMarkRead = [&](const std::string& t) { calls.push_back("read " + t); };
    service->onArchive = [&](const std::string& t) { calls.push_back("archive " + t); };
    service->onOpenThread = [&](const std::string& t) { calls.push_back("open " + t); };
    struct Case {
        const char* action;
        NotificationUserInfo userInfo;
        std::vector<std::string> expected;
    };
    const std::string t = "thread-1";
    const Case cases[] = {
        {"MARK_READ", {{"threadId", t}}, {"read thread-1"}},
        {"ARCHIVE", {{"threadId", t}}, {"archive thread-1"}},
        {NotificationResponse::kDefaultActionIdentifier, {{"threadId", t}}, {"open thread-1"}},
        {"COPY_CODE", {{"threadId", t}}, {"open thread-1"}},
        {"COPY_CODE", {{"verificationCodeID", std::int64_t(4)}, {"threadId", t}}, {"open thread-1"}},
        {"COPY_CODE", {}, {}},
        {NotificationResponse::kDefaultActionIdentifier, {{"verificationCodeID", std::string("me@example.test:a")}}, {}},
        {"MARK_READ", {{"threadId", std::int64_t(7)}}, {}},
    };
    for (const auto& c : cases) {
        calls.clear();
        respond(c.action, c.userInfo);
        EXPECT_EQ(calls, c.expected) << c.action;
    }
    // None of these responses withdraws a notification or reports a copy error; that belongs to
    // the copy path.
    EXPECT_TRUE(center.removed.empty());
    EXPECT_TRUE(copyErrors.empty());
}

// Follows one copy through its steps and stops it at a different one in each row. A failure before
// the code is taken leaves the store and the pasteboard as they were; a later one leaves the code
// used up, and the message says what became of its email.
TEST_F(NotificationServiceTest, CopyOutcomeTable) {
    enum class Setup { cannotOpen, notOnOffer, undecodable, pasteboardRefuses, noCallback, callbackFails, success };
    struct Case {
        const char* name;
        Setup setup;
        std::optional<std::string> error;
        bool consumed;
        // Empty when the pasteboard refuses: the old contents are cleared before the write is
        // tried, so neither the old text nor the code is left.
        std::optional<std::string> pasteboardAfter;
        bool callbackRan;
    };
    const std::string other = "what was there";
    const Case cases[] = {
        {"store cannot be opened", Setup::cannotOpen,
         "The shared AutoFill cache is unavailable. Check the app's signing and shared folder configuration.", false, other, false},
        {"code not on offer", Setup::notOnOffer, "This code was already used or is no longer available.", false, other, false},
        {"file does not decode", Setup::undecodable, "The verification code file could not be read: missing \"consumed\" in the file.",
         false, other, false},
        {"pasteboard refuses", Setup::pasteboardRefuses, "The verification code couldn't be copied. Its email was kept.", true,
         std::nullopt, false},
        {"no callback", Setup::noCallback,
         "Code copied, but its email couldn't be moved to Trash. Received an invalid response from the server.", true, "482913", false},
        {"callback fails", Setup::callbackFails, "Code copied, but its email couldn't be moved to Trash. trash refused", true,
         "482913", true},
        {"success", Setup::success, std::nullopt, true, "482913", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows share one store, and several use up the same code. Removing the file keeps a used
        // code from one row out of the next.
        std::filesystem::remove(store.fileURL());
        const VerificationCode code = makeCode("m1", "482913");
        // The second code must survive the copy, which shows that only the requested one is taken.
        if (c.setup != Setup::notOnOffer) store.replace({code, makeCode("m2", "918273")});
        // Valid JSON without the "consumed" key, so it is decoding that fails and not parsing. It
        // is written before the text is saved below, so the comparison is with this broken file.
        if (c.setup == Setup::undecodable) std::ofstream(store.fileURL()) << R"({"codes": []})";
        const std::string before = fileText();
        openFailure = c.setup == Setup::cannotOpen;
        pasteboard = FakePasteboard();
        pasteboard.contents = other;
        pasteboard.refuseWrites = c.setup == Setup::pasteboardRefuses;
        center.removed.clear();
        copyErrors.clear();
        std::vector<VerificationCode> copied;
        // Cleared in each row because the service lives through the whole table and would
        // otherwise keep the callback of the row before.
        service->onCodeCopied = nullptr;
        if (c.setup != Setup::noCallback)
            service->onCodeCopied = [&, fail = c.setup == Setup::callbackFails](VerificationCode v) -> Task<void> {
                copied.push_back(v);
                // The exception leaves through the task, and its text ends up after the fixed part
                // of the error message. The code was recorded first, so callbackRan is true in
                // this row as well.
                if (fail) throw std::runtime_error("trash refused");
                co_return;
            };

        // The response names the code's own notification, so a withdrawal by the copy and the one
        // for the response carry the same identifier and are told apart only by their number.
        respond("COPY_CODE", {{"verificationCodeID", code.id()}}, "code-" + code.id());

        EXPECT_EQ(copyErrors, c.error ? std::vector<std::string>{*c.error} : std::vector<std::string>{});
        EXPECT_EQ(pasteboard.contents, c.pasteboardAfter);
        // The pasteboard is replaced in each row, so this counts the writes of one copy only.
        if (c.pasteboardAfter && c.consumed) EXPECT_EQ(pasteboard.writes, 1);
        EXPECT_EQ(copied.size(), c.callbackRan ? 1u : 0u);
        if (c.callbackRan) EXPECT_EQ(copied.front(), code);
        // The responded notification always goes; the copy withdraws the code's own once the
        // pasteboard holds it.
        const bool copyWithdrew = c.consumed && c.setup != Setup::pasteboardRefuses;
        std::vector<std::vector<std::string>> expectedRemovals;
        if (copyWithdrew) expectedRemovals.push_back({"code-" + code.id()});
        expectedRemovals.push_back({"code-" + code.id()});
        EXPECT_EQ(center.removed, expectedRemovals);
        // A used code moves from the "codes" list to a key under "consumed", which leaves one of
        // the two codes on offer. This holds even where the pasteboard refused or the callback
        // failed.
        if (c.consumed) {
            auto file = nlohmann::json::parse(fileText());
            EXPECT_EQ(file["codes"].size(), 1u);
            EXPECT_TRUE(file["consumed"].contains(code.id()));
        } else if (c.setup != Setup::notOnOffer) {
            // A copy that never took the code must leave the file's text exactly as it was. The
            // row that starts without a file is left out of this check.
            EXPECT_EQ(fileText(), before);
        }
    }
}

TEST_F(NotificationServiceTest, ASecondCopyOfTheSameCodeFindsItUsedAndKeepsThePasteboard) {
    const VerificationCode code = makeCode("m1", "482913");
    store.replace({code});
    int copies = 0;
    service->onCodeCopied = [&](VerificationCode) -> Task<void> {
        ++copies;
        co_return;
    };
    respond("COPY_CODE", {{"verificationCodeID", code.id()}}, "code-" + code.id());
    // Changed between the two presses so that a second write, or a clear, would be noticed.
    pasteboard.contents = "something else";
    respond("COPY_CODE", {{"verificationCodeID", code.id()}}, "code-" + code.id());
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(copyErrors, std::vector<std::string>{"This code was already used or is no longer available."});
    EXPECT_EQ(pasteboard.contents, std::optional<std::string>("something else"));
    // The notification that was pressed is withdrawn even though its code was already used, so it
    // does not stay on screen with a button that can do nothing.
    EXPECT_EQ(center.removed.back(), std::vector<std::string>{"code-" + code.id()});
}

TEST_F(NotificationServiceTest, WithoutAnyCallbackTheCopyStillConsumesCopiesAndWithdraws) {
    // With onCodeCopied unset as well, the copy has an error to report and nobody to report it to;
    // it must still finish.
    service->onCodeCopyError = nullptr;
    const VerificationCode code = makeCode("m1", "482913");
    store.replace({code});
    respond("COPY_CODE", {{"verificationCodeID", code.id()}}, "code-" + code.id());
    EXPECT_TRUE(store.available().empty());
    EXPECT_EQ(pasteboard.contents, std::optional<std::string>("482913"));
    // One removal comes from the copy and one from the handled response.
    EXPECT_EQ(center.removed.size(), 2u);
}

TEST_F(NotificationServiceTest, ResponsesReachTheServiceOnceItIsTheDelegate) {
    std::vector<std::string> opened;
    service->onOpenThread = [&](const std::string& t) { opened.push_back(t); };
    center.respond({NotificationResponse::kDefaultActionIdentifier, "r", {{"threadId", std::string("t1")}}});
    // Gives work that might have been queued a chance to run, so the empty list means the response
    // was dropped and not merely late.
    test::drainMainLoop();
    EXPECT_TRUE(opened.empty());
    service->becomeDelegate();
    center.respond({NotificationResponse::kDefaultActionIdentifier, "r", {{"threadId", std::string("t1")}}});
    // The response is handled as the main loop runs, so the test has to wait for it. A single "t1"
    // shows that the earlier response was not kept and replayed.
    test::runMainLoopUntil([&] { return !opened.empty(); });
    EXPECT_EQ(opened, std::vector<std::string>{"t1"});
}
