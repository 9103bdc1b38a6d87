// Sending and draft saving against the local fake Gmail server over real HTTP.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "API/APIError.hpp"
#include "API/GMimeReader.hpp"
#include "API/GmailAPIClient.hpp"
#include "Auth/KeychainHelper.hpp"
#include "Auth/TokenProvider.hpp"
#include "Compose/ComposeState.hpp"
#include "Compose/ComposeWindowModel.hpp"
#include "Compose/ComposeWindowRequest.hpp"
#include "Compose/LoadedDraft.hpp"
#include "Data/Draft.hpp"
#include "Platform/Concurrency/TaskScope.hpp"
#include "Platform/Http/CurlHttpTransport.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Shared/Base64URL.hpp"
#include "SignedInGmailClient.hpp"
#include "support/FakeGmailServer/FakeGmailServer.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/MainLoopStallMeter.hpp"
#include "support/TempDir.hpp"

using namespace quill;
using namespace std::chrono_literals;
using test::FakeGmailServer;
using test::ScriptedReply;

namespace {

// A POST to this exact path creates a draft; updates go to a path below it.
constexpr const char* kDrafts = "/gmail/v1/users/me/drafts";
// Used with PUT, where the last segment is the draft's id. The send path below would fit the
// pattern too, but it is called with POST.
constexpr const char* kDraftsAny = "/gmail/v1/users/me/drafts/*";
constexpr const char* kDraftSend = "/gmail/v1/users/me/drafts/send";
// The way out for a message that has no draft. One that has a draft goes through kDraftSend
// instead, so counting requests on the two paths shows which way was taken.
constexpr const char* kSend = "/gmail/v1/users/me/messages/send";

// Each test gets its own fake server and a client signed in to it; both, and the clock that the
// waits are run with, come from the base class.
class ComposeSendTest : public ::testing::Test, protected test::SignedInGmailClient {
protected:
    // Signs in before each test. Alice stays the active account until a test signs in somebody
    // else.
    void SetUp() override { alice = signIn("alice"); }

    // Drives the main loop until the task is done and hands back its result. An exception from the
    // task comes out of here, which the EXPECT_THROW checks rely on.
    template <class T>
    T run(Task<T> task) {
        return test::runTask(std::move(task), &clock);
    }

    // A message that can be sent at once and has no draft yet, so its first save has to create
    // one. The body has two lines so that line breaks are part of what is compared.
    std::shared_ptr<ComposeState> newMessage(const std::string& from) {
        ComposeWindowRequest request = ComposeWindowRequest::newMessage(from, "Alice");
        request.toRecipients = {"bob@example.org"};
        request.subject = "Plans";
        request.body = "See you\nat noon";
        return request.makeComposeState();
    }

    // Runs each operation as its own task, all started in the same turn.
    void runTogether(std::vector<std::function<Task<void>()>> operations) {
        // Held by a shared pointer that each task copies, so the count lives as long as the last
        // task that adds to it.
        auto finished = std::make_shared<int>(0);
        // Has to outlive the wait below, as it holds the running tasks.
        TaskScope scope;
        for (auto& operation : operations) {
            scope.spawn([operation, finished]() -> Task<void> {
                // Errors are dropped so that a failed operation still counts as finished and the
                // wait ends. A test that uses this must read the outcome from the server or the
                // state.
                try {
                    co_await operation();
                } catch (...) {
                }
                ++*finished;
            });
        }
        test::runMainLoopUntil([&] { return *finished == static_cast<int>(operations.size()); }, &clock);
    }

    std::string alice;
};

}  // namespace

// Follows one message through its whole life: the first save creates the draft, the second updates
// it, and sending updates it once more before asking the server to send it.
TEST_F(ComposeSendTest, FirstSaveCreatesThenSavesUpdateAndSendGoesThroughTheDraft) {
    auto state = newMessage(alice);
    // saveDraft may give no draft; value() then throws and the test fails here.
    DraftDTO first = run(state->saveDraft(client)).value();
    EXPECT_EQ(state->draftId.get(), first.id);
    EXPECT_FALSE(state->isSaving.get());
    // Changed between the saves, so that the text sent at the end can be told from the text first
    // stored.
    state->body = "See you\nat one";
    DraftDTO second = run(state->saveDraft(client)).value();
    EXPECT_EQ(second.id, first.id);
    EXPECT_EQ(server.requestCount("POST", kDrafts), 1u);
    ASSERT_EQ(server.requestCount("PUT", kDraftsAny), 1u);
    EXPECT_EQ(server.requests("PUT", kDraftsAny)[0].path, std::string(kDrafts) + "/" + first.id);
    EXPECT_EQ(server.draftIds(alice), std::vector<std::string>{first.id});

    // Leaves the log with the requests of the send alone, which are then checked by position.
    server.clearRequests();
    run(state->send(client));
    std::vector<test::RecordedRequest> log = server.requests();
    // Stops here on any other count, since both entries are read below.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].method, "PUT");
    EXPECT_EQ(log[0].path, std::string(kDrafts) + "/" + first.id);
    EXPECT_EQ(log[1].method, "POST");
    EXPECT_EQ(log[1].path, kDraftSend);
    // The send request holds just the draft's id. The text has to reach the server before it,
    // which is why the update must come first.
    EXPECT_EQ(log[1].jsonBody(), (nlohmann::json{{"id", first.id}}));
    test::ParsedMessage sent = rawMessage(log[0]);
    EXPECT_EQ(sent.body.outline(), "text/plain");
    EXPECT_EQ(sent.body.content, "See you\nat one");
    EXPECT_FALSE(state->isSending.get());
    EXPECT_FALSE(state->sendError.get());
    // The state keeps the id after the send although the server has dropped the draft, as the next
    // check shows.
    EXPECT_EQ(state->draftId.get(), first.id);
    EXPECT_TRUE(server.draftIds(alice).empty());
}

TEST_F(ComposeSendTest, SendWithoutDraftPostsTheRawMessageWithItsThread) {
    // Puts a message into thread "t1" on the server before the reply names that thread.
    server.addMessage(alice, {{"id", "m1"},
                              {"threadId", "t1"},
                              {"labelIds", {"INBOX"}},
                              {"internalDate", "1700000000000"},
                              {"payload", {{"mimeType", "text/plain"}, {"headers", nlohmann::json::array()}, {"body", {{"size", 0}}}}}});
    ComposeWindowRequest request = ComposeWindowRequest::newMessage(alice, std::nullopt);
    request.mode = ComposeMode::reply;
    request.toRecipients = {"bob@example.org"};
    request.threadId = "t1";
    request.inReplyTo = "<m1@x>";
    request.references = "<m0@x> <m1@x>";
    auto state = request.makeComposeState();
    run(state->send(client));
    auto sends = server.requests("POST", kSend);
    ASSERT_EQ(sends.size(), 1u);
    // The thread travels in the JSON beside the raw message, while In-Reply-To and References are
    // headers inside it. A reply needs both, so both are checked.
    EXPECT_EQ(sends[0].jsonBody()["threadId"], "t1");
    EXPECT_EQ(sends[0].account, alice);
    test::ParsedMessage sent = rawMessage(sends[0]);
    // Gives the value of the first header with exactly this name, or an empty string, which makes
    // the searches below fail.
    auto header = [&](const std::string& name) {
        for (const auto& [n, v] : sent.headers)
            if (n == name) return std::string(v);
        return std::string();
    };
    // Looks for the id inside the value, so that white space around it makes no difference.
    EXPECT_NE(header("In-Reply-To").find("<m1@x>"), std::string::npos);
    EXPECT_NE(header("References").find("<m0@x> <m1@x>"), std::string::npos);
}

TEST_F(ComposeSendTest, FailingUpdateStopsTheDraftSendAndTheNextAttemptClearsTheError) {
    auto state = newMessage(alice);
    run(state->saveDraft(client));
    server.clearRequests();
    // One scripted reply, used up by the first send. The second send below gets the server's
    // normal answer.
    server.script("PUT", kDraftsAny, {{.status = 400}});
    EXPECT_THROW(run(state->send(client)), APIError);
    // The one request is the refused update. Sending the draft after it would have sent the older
    // text stored on the server.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_FALSE(state->isSending.get());
    ASSERT_TRUE(state->sendError.get());
    EXPECT_FALSE(state->sendError.get()->empty());

    std::vector<std::optional<std::string>> errors;
    // Subscribed while the error is still shown. The first value heard must be the empty one,
    // which shows that the old message goes away when the next attempt begins.
    Subscription s = state->sendError.observe([&](const auto& e) { errors.push_back(e); });
    run(state->send(client));
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front(), std::nullopt);
    EXPECT_FALSE(state->sendError.get());
}

// A 502 leaves open whether the message went out, so repeating the request by itself could deliver
// it twice. The error is shown instead and the user decides.
TEST_F(ComposeSendTest, ServerErrorOnSendIsNotResentAndIsShown) {
    auto state = newMessage(alice);
    server.script("POST", kSend, {{.status = 502}});
    try {
        run(state->send(client));
        // Reached when the send does not throw; without it a send that wrongly succeeds would skip
        // the checks in the handler.
        ADD_FAILURE() << "no error";
    } catch (const APIError& e) {
        EXPECT_EQ(e.kind(), APIError::Kind::serverError);
        EXPECT_EQ(state->sendError.get(), e.errorDescription());
    }
    EXPECT_EQ(server.requestCount("POST", kSend), 1u);
    EXPECT_FALSE(state->isSending.get());
    // The window must be ready for another attempt, with the message as it was.
    EXPECT_TRUE(state->canSend());
}

TEST_F(ComposeSendTest, FailedFirstSaveLeavesNoDraftIdAndTheNextSaveCreates) {
    auto state = newMessage(alice);
    server.script("POST", kDrafts, {{.status = 500}});
    // The failure has to reach the caller as well as the state: the exception is checked here, the
    // shown text below.
    EXPECT_THROW(run(state->saveDraft(client)), APIError);
    EXPECT_EQ(server.requestCount("POST", kDrafts), 1u);  // creating a draft is not resent
    EXPECT_FALSE(state->draftId.get());
    EXPECT_TRUE(state->saveError.get());
    EXPECT_FALSE(state->isSaving.get());
    // Without a draft id the save takes the creating path again. The server ends with one draft,
    // as the failed request left none behind.
    run(state->saveDraft(client));
    EXPECT_FALSE(state->saveError.get());
    EXPECT_TRUE(state->draftId.get());
    EXPECT_EQ(server.draftIds(alice).size(), 1u);
}

TEST_F(ComposeSendTest, OverlappingSavesAndSendsNeverCreateTwoDrafts) {
    // Two saves at once: the second waits for the first and updates its draft.
    auto state = newMessage(alice);
    // Holds the creating request at the server, so that the second save starts while the first has
    // no draft id yet.
    auto gate = server.gate("POST", kDrafts);
    // A thread of its own, because waitForHeld blocks and the main thread has to keep turning the
    // loop for the request to be made at all.
    std::thread releaser([&] {
        gate->waitForHeld(1);
        gate->release();
    });
    // The inner coroutine takes the state and the client as parameters, which are kept in its
    // frame; captures would be gone with the temporary lambda. It also drops the saved draft,
    // since runTogether takes tasks without a result.
    runTogether({[&] { return [](auto s, GmailAPIClient& c) -> Task<void> { co_await s->saveDraft(c); }(state, client); },
                 [&] { return [](auto s, GmailAPIClient& c) -> Task<void> { co_await s->saveDraft(c); }(state, client); }});
    releaser.join();
    // One create and one update: the second save waited, found the id left by the first and used
    // it.
    EXPECT_EQ(server.requestCount("POST", kDrafts), 1u);
    EXPECT_EQ(server.requestCount("PUT", kDraftsAny), 1u);
    EXPECT_EQ(server.draftIds(alice).size(), 1u);
    EXPECT_FALSE(state->isSaving.get());

    // A save and a send at once: the send goes through the draft the save created.
    auto other = newMessage(alice);
    // The log and the request counts start again, but the drafts on the server stay. That is why
    // one is still there at the end of this part.
    server.clearRequests();
    // The save is started first, so the send has to wait for it and then find its draft.
    runTogether({[&] { return [](auto s, GmailAPIClient& c) -> Task<void> { co_await s->saveDraft(c); }(other, client); },
                 [&] { return other->send(client); }});
    std::vector<std::string> calls;
    for (const auto& r : server.requests()) calls.push_back(r.method + " " + r.path);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], std::string("POST ") + kDrafts);
    EXPECT_EQ(calls[1], std::string("PUT ") + kDrafts + "/" + *other->draftId.get());
    EXPECT_EQ(calls[2], std::string("POST ") + kDraftSend);
    EXPECT_EQ(server.draftIds(alice).size(), 1u);  // the first state's draft only

    // Two sends at once: one message.
    auto third = newMessage(alice);
    server.clearRequests();
    // Neither has a draft, so a message that went would show on the plain send path. How the
    // second call ends is not looked at here, just that it makes no second request.
    runTogether({[&] { return third->send(client); }, [&] { return third->send(client); }});
    EXPECT_EQ(server.requestCount("POST", kSend), 1u);
}

// The save waits for the send to end. If the message went, saving would bring back a draft of
// something already sent; if it failed, the text must still be kept, as the user asked.
TEST_F(ComposeSendTest, SaveDraftAskedWhileASendIsOnItsWayRunsOnlyWhenTheSendFails) {
    struct Case {
        const char* name;
        bool storedDraft;  // the window edits a draft the server holds
        int sendStatus;    // 0: the send goes
        std::size_t draftsAfter;
        // Counts what follows the send request in the log, so the update that a send makes before
        // it is left out.
        std::size_t draftWritesAfterTheSend;
    };
    // A send that goes leaves no draft, whether there was one before or not. After a refused one
    // there is exactly one: created by the save in the third case, updated in the fourth.
    std::vector<Case> cases = {{"send ok", false, 0, 0, 0},
                               {"send ok through the draft", true, 0, 0, 0},
                               {"send failed", false, 400, 1, 1},
                               {"send failed through the draft", true, 400, 1, 1}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // An account for each case, so that drafts left by an earlier case do not count in this
        // one.
        std::string account = signIn("case" + std::to_string(i));
        auto state = newMessage(account);
        if (c.storedDraft) run(state->saveDraft(client));
        ComposeWindowModel model(state, ComposeEnvironment{.apiClient = [this] { return &client; }, .clock = &clock});
        int dismissals = 0;
        model.dismiss = [&] { ++dismissals; };
        // The request that decides the send: for a stored draft it is the one after the update. It
        // is both the one answered with an error and the one held.
        const char* sendPath = c.storedDraft ? kDraftSend : kSend;
        if (c.sendStatus) server.script("POST", sendPath, {{.status = c.sendStatus}});
        auto gate = server.gate("POST", sendPath);
        // Drops the requests of the first save, so the log begins with the send.
        server.clearRequests();

        // Send, then close the window while the message is on its way and choose "Save Draft".
        TaskScope scope;
        bool sendDone = false, saveDone = false;
        scope.spawn([&]() -> Task<void> {
            co_await model.sendMessage();
            sendDone = true;
        });
        // From here on the message is with the server and unanswered, which is the moment the
        // window is closed in.
        test::runMainLoopUntil([&] { return gate->heldCount() == 1; }, &clock);
        // Closing is refused while the message is on its way, and the question about the draft is
        // shown instead.
        EXPECT_FALSE(model.shouldClose());
        ASSERT_TRUE(model.showDiscardConfirmation.get());
        scope.spawn([&]() -> Task<void> {
            co_await model.confirmSaveDraft();
            saveDone = true;
        });
        // The save must have been asked for before the send is let go, or the two would simply run
        // one after the other and the test would show nothing.
        test::runMainLoopUntil([&] { return state->isSaving.get(); }, &clock);
        gate->release();
        // Both have to finish, also where the save has nothing left to write.
        test::runMainLoopUntil([&] { return sendDone && saveDone; }, &clock);

        // Draft writes after the send's last request.
        std::vector<test::RecordedRequest> log = server.requests();
        auto sent = std::find_if(log.begin(), log.end(), [&](const auto& r) { return r.path == sendPath; });
        // The count below starts one past this entry, so it must exist.
        ASSERT_NE(sent, log.end());
        // A create is a POST to the drafts path itself and an update a PUT below it. Sending a
        // draft is a POST below it and so counts as neither.
        std::size_t draftWrites = std::count_if(sent + 1, log.end(), [](const auto& r) {
            return (r.method == "POST" && r.path == kDrafts) || (r.method == "PUT" && r.path.starts_with(std::string(kDrafts) + "/"));
        });
        EXPECT_EQ(draftWrites, c.draftWritesAfterTheSend);
        EXPECT_EQ(server.draftIds(account).size(), c.draftsAfter);
        // The finished send and the finished save could each close the window; it must happen
        // once.
        EXPECT_EQ(dismissals, 1);
        EXPECT_FALSE(state->isSaving.get());
        // The send's error stays shown even though the save after it went well, and a skipped save
        // is not reported as an error.
        EXPECT_EQ(state->sendError.get().has_value(), c.sendStatus != 0);
        EXPECT_FALSE(state->saveError.get()) << state->saveError.get().value_or("");
    }
}

// The application hears of a message that went, with the draft it went through (if any), its
// conversation and account, so that the store follows at once; also when the window was closed
// while the message was on its way. A refused send tells nothing.
TEST_F(ComposeSendTest, ASentMessageIsToldToTheApplication) {
    struct Case {
        const char* name;
        bool throughDraft;
        int sendStatus;     // 0: the send goes
        bool closedMeanwhile;
        bool told;
    };
    const std::vector<Case> cases{
        {"through its draft", true, 0, false, true},
        {"window closed while it went", true, 0, true, true},
        {"without a draft", false, 0, false, true},
        {"refused", true, 400, false, false},
    };
    server.addMessage(alice, {{"id", "m1"},
                              {"threadId", "t1"},
                              {"labelIds", {"INBOX"}},
                              {"internalDate", "1700000000000"},
                              {"payload", {{"mimeType", "text/plain"}, {"headers", nlohmann::json::array()}, {"body", {{"size", 0}}}}}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComposeWindowRequest request = ComposeWindowRequest::newMessage(alice, std::nullopt);
        request.mode = ComposeMode::reply;
        request.toRecipients = {"bob@example.org"};
        request.threadId = "t1";
        auto state = request.makeComposeState();
        std::optional<DraftDTO> draft;
        if (c.throughDraft) draft = run(state->saveDraft(client));
        std::vector<std::string> told;
        ComposeEnvironment environment{.apiClient = [this] { return &client; }, .clock = &clock};
        // Each call is written down as one string, such as "none t1" and the account for a message
        // without a draft, so the comparison below covers the three values and the number of calls
        // at once.
        environment.messageSent = [&told](std::optional<std::string> draftId, std::string threadId,
                                          std::string account) -> Task<void> {
            told.push_back(draftId.value_or("none") + " " + threadId + " " + account);
            co_return;
        };
        // Held by a pointer so that the window's model can be destroyed in the middle of a send.
        auto model = std::make_unique<ComposeWindowModel>(state, environment);
        const char* sendPath = c.throughDraft ? kDraftSend : kSend;
        if (c.sendStatus) server.script("POST", sendPath, {{.status = c.sendStatus}});
        auto gate = server.gate("POST", sendPath);

        TaskScope scope;
        bool done = false;
        // The task gets a plain pointer and does not keep the model alive, so the reset below
        // really destroys it while sendMessage is waiting.
        scope.spawn([&, model = model.get()]() -> Task<void> {
            co_await model->sendMessage();
            done = true;
        });
        test::runMainLoopUntil([&] { return gate->heldCount() == 1; }, &clock);
        if (c.closedMeanwhile) model.reset();
        gate->release();
        // Has to come true after the model is gone too: the send goes on to its end without the
        // window.
        test::runMainLoopUntil([&] { return done; }, &clock);
        if (c.told)
            EXPECT_EQ(told, std::vector<std::string>{(draft ? draft->id : "none") + " t1 " + alice});
        else
            EXPECT_TRUE(told.empty());
    }
}

// A 404 to the update means that the draft no longer exists, for instance because it was deleted
// elsewhere. The send stops with its own message rather than sending anew without a word.
TEST_F(ComposeSendTest, DraftGoneIsSaidAndTheNextSendSendsAsNewMessage) {
    auto state = newMessage(alice);
    run(state->saveDraft(client));
    server.script("PUT", kDraftsAny, {{.status = 404}});
    EXPECT_THROW(run(state->send(client)), APIError);
    EXPECT_EQ(state->sendError.get(), ComposeState::kDraftGone);
    // Forgetting the id is what makes the next attempt work; with it kept, each further send would
    // try to update the missing draft.
    EXPECT_FALSE(state->draftId.get());
    server.clearRequests();
    run(state->send(client));
    EXPECT_EQ(server.requestCount("POST", kSend), 1u);
}

// The window's account decides, not the active one. Carol is signed in last, so a call that fell
// back to the active account would show up under her.
TEST_F(ComposeSendTest, SendsAndSavesAsTheWindowsAccount) {
    std::string carol = signIn("carol");  // now the active account
    auto state = newMessage(alice);
    run(state->saveDraft(client));
    run(state->send(client));
    std::vector<test::RecordedRequest> log = server.requests();
    std::size_t gmailCalls = 0;
    for (const auto& r : log) {
        // Passes over requests outside the Gmail paths, which are not made for a window.
        if (!r.path.starts_with("/gmail/")) continue;
        ++gmailCalls;
        EXPECT_EQ(r.account, alice) << r.method << " " << r.path;
    }
    // The create, the update before the send, and the send itself. The exact number makes sure
    // that the loop above had something to check.
    EXPECT_EQ(gmailCalls, 3u);
    EXPECT_TRUE(server.draftIds(carol).empty());
}

TEST_F(ComposeSendTest, StoredDraftReopensWithCopiesAttachmentsHTMLAndReplyHeaders) {
    ComposeWindowRequest request = ComposeWindowRequest::newMessage(alice, "Alice");
    request.mode = ComposeMode::reply;
    request.toRecipients = {"bob@example.org"};
    // One address has a capital letter, which must come back as it was typed.
    request.ccRecipients = {"carl@example.net", "Dora@example.net"};
    request.bccRecipients = {"eve@example.com"};
    request.subject = "Re: Grüße";
    request.inReplyTo = "<m1@x>";
    request.references = "<m0@x> <m1@x>";
    auto state = request.makeComposeState();
    state->addAttachment(ComposeAttachment(UUID::random(), "notes.txt", "text/plain", "line one\nline two\n",
                                           ComposeAttachmentDisposition::attachment, std::nullopt));
    // The length is given because the bytes hold a zero, at which a plain literal would end: 0x89,
    // P, N, G, 0, 1 and 2 make seven.
    state->addAttachment(ComposeAttachment(UUID::random(), "dot.png", "image/png", std::string("\x89PNG\0\x01\x02", 7),
                                           ComposeAttachmentDisposition::inline_, "C1@quillpost.local"));
    // The text names the picture, the HTML refers to it by content ID, and the list names the
    // attachment the editor shows, the second one added.
    state->updateRichBody("Hello [Image: dot.png]", "Hello <img src=\"cid:C1@quillpost.local\">",
                          {state->attachments.get()[1].id});
    DraftDTO saved = run(state->saveDraft(client)).value();

    // What the drafts list has: the stored row, which keeps To, subject and text only.
    Draft row(saved.id, "Re: Grüße", R"(["bob@example.org"])", "Hello [Image: dot.png]", std::nullopt, true);
    auto fromRow = ComposeState::fromDraft(row, alice, "Alice");
    // The row has no Cc, so saving a state made from it alone would lose the copies. This is why
    // the whole draft is loaded before the window opens.
    EXPECT_TRUE(fromRow->ccRecipients->empty());

    LoadedDraft loaded = run(LoadedDraft::load(client, *fromRow->draftId.get(), alice));
    auto reopened = ComposeState::fromDraft(loaded, alice, "Alice");
    EXPECT_EQ(reopened->draftId.get(), saved.id);
    EXPECT_EQ(reopened->toRecipients.get(), state->toRecipients.get());
    EXPECT_EQ(reopened->ccRecipients.get(), state->ccRecipients.get());
    EXPECT_EQ(reopened->bccRecipients.get(), state->bccRecipients.get());
    EXPECT_EQ(reopened->subject.get(), "Re: Grüße");
    EXPECT_EQ(reopened->body.get(), "Hello [Image: dot.png]");
    EXPECT_EQ(reopened->richHTMLBody.get(), "Hello <img src=\"cid:C1@quillpost.local\">");
    EXPECT_EQ(reopened->inReplyTo(), "<m1@x>");
    EXPECT_EQ(reopened->references(), "<m0@x> <m1@x>");
    ASSERT_EQ(reopened->attachments->size(), 2u);
    // Looked up by name, because the parts are read back in the order of the MIME tree, where the
    // inline image comes before the file although it was added second.
    std::map<std::string, ComposeAttachment> byName;
    for (const auto& a : reopened->attachments.get()) byName.emplace(a.filename, a);
    EXPECT_EQ(byName.at("notes.txt").bytes(), "line one\nline two\n");
    EXPECT_FALSE(byName.at("notes.txt").isInline());
    EXPECT_EQ(byName.at("dot.png").bytes(), std::string("\x89PNG\0\x01\x02", 7));
    EXPECT_TRUE(byName.at("dot.png").isInline());
    // The content ID must survive exactly, capital letter included, or the HTML's cid: reference
    // would point at nothing.
    EXPECT_EQ(byName.at("dot.png").contentID, "C1@quillpost.local");

    // Saved again unchanged, the draft keeps all of it.
    server.clearRequests();
    // The reopened state carries the draft's id, so this is an update, and its request is the one
    // read below.
    run(reopened->saveDraft(client));
    test::ParsedMessage again = rawMessage(server.requests("PUT", kDraftsAny).at(0));
    EXPECT_EQ(again.cc.size(), 2u);
    EXPECT_EQ(again.bcc.size(), 1u);
    // The file sits in mixed, the image in related, and the two texts in alternative: the tree
    // shows that the image came back as inline and the file as an attachment.
    EXPECT_EQ(again.body.outline(), "multipart/mixed(multipart/related(multipart/alternative(text/plain,text/html),image/png),text/plain)");
}

namespace {

// 25 MB; the sanitizer build encodes many times slower, and a fifth shows a stall as well.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::size_t kLargeAttachmentBytes = 5 * 1024 * 1024;
#else
constexpr std::size_t kLargeAttachmentBytes = 25 * 1024 * 1024;
#endif
#else
// Compilers without __has_feature cannot evaluate a call to it, so that test sits in an inner #if
// and they take the full size here.
constexpr std::size_t kLargeAttachmentBytes = 25 * 1024 * 1024;
#endif

}  // namespace

// Measures how long the main thread is busy in one go while a large message is encoded, compared
// with the time the whole encoding takes.
TEST_F(ComposeSendTest, LargeAttachmentEncodesWhileTheMainLoopTurns) {
    auto state = newMessage(alice);
    std::string bytes(kLargeAttachmentBytes, '\0');
    // Varied bytes rather than one long run of the same value, so the content is more like a real
    // file's.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    state->addAttachment(ComposeAttachment(UUID::random(), "big.bin", "application/octet-stream", std::move(bytes),
                                           ComposeAttachmentDisposition::attachment, std::nullopt));
    // The worker pool's threads are started by its first job, as at the application's start;
    // that is not the encoding's cost.
    run([]() -> Task<void> { co_await onWorker([] { return 0; }); }());
    // Finishes what the first job left on the loop, so that it is not counted in the measurement.
    test::drainMainLoop();

    // The stall counted is the main thread's own CPU time between two turns, so that time a busy
    // machine gives to other processes is not counted as ours.
    test::MainLoopStallMeter probe;
    auto started = std::chrono::steady_clock::now();
    std::string raw = run(state->buildEncodedMessage());
    double encoding = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    // Stopped before its figures are read, so the printing and the checks are not part of them.
    probe.stop();
    std::printf("encoding %zu MB in %.0f ms: longest main-thread stall %.1f ms (wall-clock gap %.1f ms) over %d turns\n",
                kLargeAttachmentBytes >> 20, encoding, probe.longestStallMilliseconds(), probe.longestMilliseconds(),
                probe.ticks());
    // Against the encoding's own time in this run, not a fixed figure, so that a busy machine or
    // a sanitizer build does not fail it: encoded in one piece on the main thread, the longest
    // stall would be nearly all of it.
    EXPECT_GT(probe.ticks(), 5);
    EXPECT_LT(probe.longestStallMilliseconds(), encoding / 4);
    // Base64 turns three bytes into four characters, so 25 MB (26,214,400 bytes) needs at least
    // 34,952,533. A shorter result would mean that part of the attachment is missing.
    EXPECT_GT(raw.size(), kLargeAttachmentBytes * 4 / 3);
}

// A draft whose recipients carry names (quoted, encoded, in a group) reopens with them on its
// chips and keeps them through each save and the send, as does a name picked from a suggestion.
TEST_F(ComposeSendTest, ReopenedDraftKeepsItsRecipientsNames) {
    using Mailboxes = std::vector<test::Mailbox>;
    // Written by hand so that it holds forms a mail program may use: a plain name, a bare address,
    // an encoded name, a quoted name with a comma that must not split the list, and a group whose
    // member has escaped quotes in the name.
    std::string raw =
        "From: Alice <" + alice + ">\r\n"
        "To: Carol Danvers <carol@example.com>, dave@example.com\r\n"
        "Cc: =?UTF-8?B?Wm/DqyBMZWU=?= <zoe@example.com>, \"Lee, Ann\" <ann@example.com>\r\n"
        "Bcc: Friends: \"Eve \\\"E\\\" Moss\" <eve@example.com>;\r\n"
        "Subject: Names\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nHello\r\n";
    // Stored through the client directly, so the draft's headers are the ones above and not those
    // the application would write.
    DraftDTO stored = run(client.createDraft(DraftRequest{DraftMessageBody{base64URLEncodedString(raw), std::nullopt}}, alice));
    auto state = ComposeState::fromDraft(run(LoadedDraft::load(client, stored.id, alice)), alice, "Alice");
    // The recipient lists hold bare addresses. The names are kept beside them and are asked for
    // through the window's fields below.
    EXPECT_EQ(state->toRecipients.get(), (std::vector<std::string>{"carol@example.com", "dave@example.com"}));
    ComposeWindowModel model(state, ComposeEnvironment{.apiClient = [this] { return &client; }, .clock = &clock});
    EXPECT_EQ(model.to().displayName("carol@example.com"), "Carol Danvers");
    // A bare address has no name at all, which is different from an empty one.
    EXPECT_EQ(model.to().displayName("dave@example.com"), std::nullopt);
    EXPECT_EQ(model.cc().displayName("zoe@example.com"), "Zoë Lee");
    EXPECT_EQ(model.cc().displayName("ann@example.com"), "Lee, Ann");
    EXPECT_EQ(model.bcc().displayName("eve@example.com"), "Eve \"E\" Moss");
    // Adds a third recipient the way the user would, with the name coming from the suggestion.
    model.to().selectSuggestion(ContactSuggestion{"Frank Castle", "frank@example.com"});

    // What each written message must hold when parsed again. An empty name stands for a bare
    // address, and the group around Eve is gone, leaving her as an ordinary recipient.
    const Mailboxes to = {{"Carol Danvers", "carol@example.com"}, {"", "dave@example.com"}, {"Frank Castle", "frank@example.com"}};
    const Mailboxes cc = {{"Zoë Lee", "zoe@example.com"}, {"Lee, Ann", "ann@example.com"}};
    const Mailboxes bcc = {{"Eve \"E\" Moss", "eve@example.com"}};
    auto expectNames = [&](const test::ParsedMessage& message) {
        EXPECT_EQ(message.to, to);
        EXPECT_EQ(message.cc, cc);
        EXPECT_EQ(message.bcc, bcc);
    };
    server.clearRequests();
    ASSERT_TRUE(run(model.saveDraft()));
    expectNames(rawMessage(server.requests("PUT", kDraftsAny).at(0)));

    // Reopened again: the picked name came back with the others.
    auto again = ComposeState::fromDraft(run(LoadedDraft::load(client, stored.id, alice)), alice, "Alice");
    ComposeWindowModel window(again, ComposeEnvironment{.apiClient = [this] { return &client; }, .clock = &clock});
    EXPECT_EQ(window.to().displayName("frank@example.com"), "Frank Castle");
    server.clearRequests();
    ASSERT_TRUE(run(window.sendMessage()));
    ASSERT_EQ(server.requestCount("POST", kDraftSend), 1u);
    // The send request itself holds just the draft's id, so the names that go out are those in the
    // update made right before it.
    expectNames(rawMessage(server.requests("PUT", kDraftsAny).at(0)));
}
