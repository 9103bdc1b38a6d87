/*
 * Runs AttachmentDownloads against a fake mail server, with the folder panel replaced by a
 * callback that the test answers. A single download fetches the bytes first and then asks for a
 * folder, while a download of several asks once before its first request. Saved paths come back
 * through a second callback into savedPaths, and failures are read from error(). The last test
 * holds one server answer back with a gate, to fix the order in which two downloads started
 * together reach the panel.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <fstream>

#include "API/GmailAPIClient.hpp"
#include "Auth/KeychainHelper.hpp"
#include "Auth/TokenProvider.hpp"
#include "Platform/Http/CurlHttpTransport.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Shared/Base64URL.hpp"
#include "Platform/Concurrency/TaskScope.hpp"
#include "ThreadDetail/Attachments/AttachmentDownloads.hpp"
#include "support/FakeGmailServer/FakeGmailServer.hpp"
#include "support/FileContents.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/TempDir.hpp"

namespace quill {
namespace {

// The trailing wildcard covers each attachment of m1, so one pattern serves both for scripting an
// answer and for counting the requests made.
constexpr const char* kAttachments = "/gmail/v1/users/me/messages/m1/attachments/*";

// A signed-in REST client against the local fake server, one message "m1" whose three
// attachments hold "bytes of <id>", and a save folder the test picks.
class AttachmentDownloadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The stored tokens are keyed by this address. The test name and process id keep tests
        // that run at the same time from overwriting or removing each other's entries.
        email = std::string("reader.") + info->name() + "." + std::to_string(::getpid()) + "@example.com";
        server.addAccount(email, "Reader");
        auto tokens = server.issueTokens(email);
        test::runTask(provider.storeTokens(tokens.accessToken, tokens.refreshToken, 3600, email), &clock);
        nlohmann::json parts = nlohmann::json::array();
        // All three parts carry the same filename on the server. The name a file is saved under
        // comes from the MessageAttachment passed to the download instead, which is why tests can
        // ask for "one.pdf" or "photo.jpg" here.
        for (const char* id : {"a1", "a2", "a3"}) {
            parts.push_back({{"mimeType", "application/pdf"},
                             {"filename", "report.pdf"},
                             {"body", {{"attachmentId", id}, {"data", base64URLEncodedString(std::string("bytes of ") + id)}}}});
        }
        server.addMessage(email, {{"id", "m1"}, {"threadId", "t1"}, {"payload", {{"mimeType", "multipart/mixed"}, {"parts", parts}}}});
        downloads.setDownload([this](std::string messageId, std::string attachmentId) -> Task<std::string> {
            co_return co_await client.downloadAttachment(messageId, attachmentId, email);
        });
    }
    void TearDown() override {
        for (const auto& key : {TokenProvider::Keys::accessToken(email), TokenProvider::Keys::refreshToken(email),
                                TokenProvider::Keys::tokenExpiry(email)}) {
            // Each key has its own try block, so a removal that throws neither skips the remaining
            // keys nor escapes from TearDown.
            try {
                KeychainHelper::remove(key);
            } catch (...) {
            }
        }
    }

    static MessageAttachment attachment(const std::string& id, const std::string& name = "report.pdf") {
        return MessageAttachment(id, name, "application/pdf", 10, std::nullopt, std::nullopt);
    }

    // Drives the task with the same fake clock the client was given, and returns once the task has
    // finished.
    void run(Task<void> task) { test::runTask(std::move(task), &clock); }

    // Members are initialised in the order they are declared, and several are built from earlier
    // ones: defaults from dir, provider from defaults, appInfo and transport, and client from
    // provider and clock. Moving one below its user would pass on an object that is not
    // constructed yet.
    test::FakeGmailServer server;
    AppInfo appInfo = server.appInfo();
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.ini"};
    CurlHttpTransport transport;
    FakeClock clock;
    TokenProvider provider{defaults, appInfo, transport};
    GmailAPIClient client{provider, transport, appInfo, &clock};
    std::string email;

    // What the panel callback answers; no value stands for a cancelled panel. The folder is only
    // named here, so a test that expects a save to succeed creates it first.
    std::optional<std::filesystem::path> folderAnswer = dir / "Downloads";
    std::vector<std::string> panelMessages;
    std::map<std::string, std::string> savedPaths;
    AttachmentDownloads downloads{
        "m1",
        [this](std::string title, std::string message) -> Task<std::optional<std::filesystem::path>> {
            EXPECT_EQ(title, "Select Download Location");
            panelMessages.push_back(message);
            co_return folderAnswer;
        },
        [this](MessageAttachment a, std::string path) -> Task<void> {
            savedPaths[a.attachmentId] = path;
            co_return;
        }};
};

// The first free number is taken on each save: report.pdf exists, so a1 becomes report-1.pdf, and
// a2 then finds both taken and becomes report-2.pdf. The recorded path has to be the numbered one,
// not the name asked for.
TEST_F(AttachmentDownloadsTest, SavesNeverReplaceAFileAndRecordTheirPaths) {
    std::filesystem::create_directories(*folderAnswer);
    std::ofstream(*folderAnswer / "report.pdf") << "already here";

    run(downloads.downloadAttachment(attachment("a1")));
    run(downloads.downloadAttachment(attachment("a2")));
    EXPECT_EQ(downloads.error(), std::nullopt);
    EXPECT_EQ(panelMessages, (std::vector<std::string>{"Choose a folder to save the attachment.",
                                                       "Choose a folder to save the attachment."}));
    EXPECT_EQ(test::fileContents(*folderAnswer / "report.pdf"), "already here");
    EXPECT_EQ(test::fileContents(*folderAnswer / "report-1.pdf"), "bytes of a1");
    EXPECT_EQ(test::fileContents(*folderAnswer / "report-2.pdf"), "bytes of a2");
    EXPECT_EQ(savedPaths["a1"], (*folderAnswer / "report-1.pdf").string());
    EXPECT_TRUE(downloads.canStartAttachmentDownload());
    EXPECT_FALSE(downloads.isDownloading("a1"));
}

TEST_F(AttachmentDownloadsTest, ReadOnlyFolderAndFailedDownloadTexts) {
    namespace fs = std::filesystem;
    fs::create_directories(*folderAnswer);
    // Search permission for others lets the ordinary user used below pass through the temporary
    // folder. Without it the save would already fail here, and not at the read-only folder inside.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(*folderAnswer, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
    {
        // The superuser writes anywhere: save as an ordinary user.
        bool dropped = ::geteuid() == 0;
        // Only the effective user id changes, so the process can switch back afterwards. It has to
        // switch back before the permissions are restored below, since that user does not own the
        // folder.
        if (dropped) ASSERT_EQ(::seteuid(65534), 0);
        run(downloads.downloadAttachment(attachment("a1")));
        if (dropped) ASSERT_EQ(::seteuid(0), 0);
    }
    EXPECT_EQ(downloads.error(), std::optional<std::string>("Folder access is required to save attachments. Choose a "
                                                            "location you can write to and try again."));
    EXPECT_FALSE(downloads.isDownloading("a1"));
    fs::permissions(*folderAnswer, fs::perms::owner_all);

    // A folder that cannot be written for another reason (here: a plain file) reports the
    // system's text and leaves the card idle.
    downloads.clearError();
    folderAnswer = dir / "not-a-folder";
    std::ofstream(*folderAnswer) << "x";
    run(downloads.downloadAttachment(attachment("a1")));
    // Only the presence of a text is checked, because its wording comes from the system. The
    // permission case above has a fixed text of its own.
    ASSERT_TRUE(downloads.error());
    EXPECT_FALSE(downloads.isDownloading("a1"));
    EXPECT_TRUE(savedPaths.empty());

    downloads.clearError();
    server.script("GET", kAttachments, {{.status = 404}});
    folderAnswer = dir / "Downloads";
    // The two attempts above each asked for a folder. Clearing their messages lets the check below
    // speak for the failed download alone.
    panelMessages.clear();
    run(downloads.downloadAttachment(attachment("a1")));
    ASSERT_TRUE(downloads.error());
    EXPECT_TRUE(panelMessages.empty()) << "no folder is asked for after a failed download";

    // No download function is set on this object, so it stands for a signed-out session and gets
    // no callbacks either.
    AttachmentDownloads signedOut{"m1", nullptr, nullptr};
    run(signedOut.downloadAttachment(attachment("a1")));
    EXPECT_EQ(signedOut.error(), std::optional<std::string>("No authenticated Gmail session is available."));
    run(signedOut.downloadAllAttachments({attachment("a1")}));
    EXPECT_EQ(signedOut.error(), std::optional<std::string>("No authenticated Gmail session is available."));
}

TEST_F(AttachmentDownloadsTest, DownloadAllReportsTheFailedNamesAndKeepsTheOthers) {
    std::filesystem::create_directories(*folderAnswer);
    // Scripted for every request to a2, so asking again would fail as well. The path has no
    // wildcard, which leaves a1 and a3 to be served normally.
    server.scriptEvery("GET", "/gmail/v1/users/me/messages/m1/attachments/a2", {.status = 500});
    run(downloads.downloadAllAttachments({attachment("a1", "one.pdf"), attachment("a2", "scan.pdf"),
                                          attachment("a3", "photo.jpg")}));
    EXPECT_EQ(panelMessages, (std::vector<std::string>{"Choose a folder to save all attachments."}));
    // The text lists attachments by filename, not by id, and a failure in the middle of the list
    // does not stop the ones after it: a3 is still saved below.
    EXPECT_EQ(downloads.error(), std::optional<std::string>("Some attachments could not be downloaded: scan.pdf"));
    EXPECT_EQ(test::fileContents(*folderAnswer / "one.pdf"), "bytes of a1");
    EXPECT_EQ(test::fileContents(*folderAnswer / "photo.jpg"), "bytes of a3");
    EXPECT_EQ(savedPaths.size(), 2u);
    EXPECT_FALSE(downloads.isDownloadingAllAttachments());
    EXPECT_TRUE(downloads.canStartAttachmentDownload());
}

// Shows the two orders of work. Downloading all asks for the folder first, so a cancel costs no
// request; a single download asks afterwards, so its one request has already been made when the
// panel is cancelled. Neither counts as an error.
TEST_F(AttachmentDownloadsTest, CancellingThePanel) {
    folderAnswer.reset();
    server.clearRequests();
    run(downloads.downloadAllAttachments({attachment("a1"), attachment("a2")}));
    EXPECT_EQ(server.requestCount("GET", kAttachments), 0u) << "cancel before any request";
    EXPECT_EQ(downloads.error(), std::nullopt);

    run(downloads.downloadAttachment(attachment("a1")));
    EXPECT_EQ(server.requestCount("GET", kAttachments), 1u);
    EXPECT_EQ(downloads.error(), std::nullopt);
    EXPECT_TRUE(savedPaths.empty());
    EXPECT_TRUE(downloads.canStartAttachmentDownload()) << "the bytes are dropped and the card is idle";

    // Nothing listed: no panel.
    panelMessages.clear();
    run(downloads.downloadAllAttachments({}));
    EXPECT_TRUE(panelMessages.empty());
}

// Two single downloads share one AttachmentDownloads, and the second has its bytes while the first
// still waits for a folder. The panels must come one after the other, and each answer must go with
// its own bytes. Running it again with the first panel cancelled shows that a cancel also passes
// the turn on.
TEST_F(AttachmentDownloadsTest, TwoSingleDownloadsAtOnceAskOneFolderAfterTheOtherAndSaveTheirOwnBytes) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::optional<fs::path> firstAnswer;  // none: the first panel is cancelled
    };
    for (const Case& c : {Case{"both saved", dir / "first"}, Case{"first cancelled", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        // Each round has its own second folder. In a shared one the later round would find two.pdf
        // taken and save under a numbered name, and the check on two.pdf would then read the
        // earlier round's file.
        fs::path second = dir / (std::string("second-") + (c.firstAnswer ? "a" : "b"));
        if (c.firstAnswer) fs::create_directories(*c.firstAnswer);
        fs::create_directories(second);

        // A folder panel stays up until the test answers it.
        int asked = 0;
        // Answers are taken from the front, one for each panel. While the queue is empty a panel
        // stays open, so the test decides when each one closes by pushing an answer.
        std::deque<std::optional<fs::path>> answers;
        int downloaded = 0;
        savedPaths.clear();
        AttachmentDownloads two{
            "m1",
            [&](std::string, std::string) -> Task<std::optional<fs::path>> {
                // Counted before the wait, so asked tells how many panels have been opened, not
                // how many were answered.
                ++asked;
                while (answers.empty()) co_await sleepFor(std::chrono::milliseconds(10), clock);
                auto answer = answers.front();
                answers.pop_front();
                co_return answer;
            },
            [this](MessageAttachment a, std::string path) -> Task<void> {
                savedPaths[a.attachmentId] = path;
                co_return;
            }};
        two.setDownload([&](std::string messageId, std::string attachmentId) -> Task<std::string> {
            auto bytes = co_await client.downloadAttachment(messageId, attachmentId, email);
            // Reached only when the bytes have arrived. This lets the test wait for both downloads
            // without looking at their cards, which stay busy until the save.
            ++downloaded;
            co_return bytes;
        });

        // The second download ends while the first one's panel is up.
        auto gate = server.gate("GET", "/gmail/v1/users/me/messages/m1/attachments/a2");
        // Declared after the queue, the counters and the object its tasks refer to, so it is
        // destroyed before them.
        TaskScope tasks;
        tasks.spawn([&]() -> Task<void> { co_await two.downloadAttachment(attachment("a1", "one.pdf")); });
        tasks.spawn([&]() -> Task<void> { co_await two.downloadAttachment(attachment("a2", "two.pdf")); });
        // With a2 held at the gate, the panel that opens first can only be a1's. Releasing the
        // gate any earlier would leave the order of the two to chance.
        test::runMainLoopUntil([&] { return asked == 1; }, &clock);
        gate->release();
        test::runMainLoopUntil([&] { return downloaded == 2; }, &clock);
        // Gives a wrongly opened second panel the chance to appear. Checking straight after the
        // bytes arrived could pass before the second download had got as far as asking.
        test::drainMainLoop();
        EXPECT_EQ(asked, 1) << "one folder panel at a time";
        EXPECT_FALSE(two.canStartAttachmentDownload());

        // A new download while saves wait for their folder is refused, as before.
        run(two.downloadAttachment(attachment("a3")));
        EXPECT_EQ(two.error(), std::optional<std::string>(AttachmentDownloads::kFinishFolderChoice));
        EXPECT_FALSE(two.isDownloading("a3"));
        // The refusal above left its text behind. Clearing it makes the final check on error()
        // tell about the two saves alone.
        two.clearError();

        // Closes a1's panel, with a folder or with a cancel. The second panel opening is the sign
        // that a1 is done, which is why its card is already idle at the next check.
        answers.push_back(c.firstAnswer);
        test::runMainLoopUntil([&] { return asked == 2; }, &clock);
        EXPECT_FALSE(two.isDownloading("a1"));
        EXPECT_TRUE(two.isDownloading("a2")) << "the second card spins until its own folder is chosen";
        if (c.firstAnswer) EXPECT_EQ(test::fileContents(*c.firstAnswer / "one.pdf"), "bytes of a1");
        answers.push_back(second);
        test::runMainLoopUntil([&] { return !two.isDownloading("a2"); }, &clock);

        EXPECT_EQ(test::fileContents(second / "two.pdf"), "bytes of a2");
        // Had the answers been mixed up, a1's file would have landed in the folder chosen for a2.
        EXPECT_EQ(fs::exists(second / "one.pdf"), false);
        EXPECT_EQ(savedPaths.size(), c.firstAnswer ? 2u : 1u);
        EXPECT_EQ(two.error(), std::nullopt);
        EXPECT_TRUE(two.canStartAttachmentDownload()) << "\"Download All\" is offered again";
    }
}

}  // namespace
}  // namespace quill
