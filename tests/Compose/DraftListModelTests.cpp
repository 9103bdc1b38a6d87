// The Drafts destination's behaviour over a real store file and the fake server: which
// stored draft a row opens, loading it whole, and synchronising a draft not stored yet.

#include <gtest/gtest.h>

#include "Compose/ComposeWindowRequest.hpp"
#include "Compose/DraftListModel.hpp"
#include "Data/Account.hpp"
#include "Data/MailStoreSchema.hpp"
#include "Platform/Store/ModelContext.hpp"
#include "RecordingDraftListEnvironment.hpp"
#include "SignedInGmailClient.hpp"

using namespace quill;
using test::ScriptedReply;

namespace {

// Runs a DraftListModel on one thread and checks its effects through a recording environment. Each
// test fills the store through addAccount and addDraft, builds a model over the shared context and
// environment, then calls it through test::runTask with the shared clock. What the model opens
// lands in environment.opened, and the synchronisations it asks for land in environment.calls as
// text. Tests change the environment's client, engine and signed-in address between calls, so both
// lists must be cleared wherever a later check counts from zero.
class DraftListModelTest : public ::testing::Test, protected test::SignedInGmailClient {
protected:
    void SetUp() override {
        alice = signIn("alice");
        environment.client = &client;
        aliceAccount = addAccount(alice);
    }

    // Saves the account before handing back its id, so that drafts added afterwards can refer to a
    // stored account.
    PersistentID<Account> addAccount(const std::string& email) {
        test::runTask(context.beginWriting(), &clock);
        Account account(email, "", std::nullopt, true);
        context.insert(account);
        context.save();
        return account.id;
    }

    // Recipients and body are the same for each draft, with the recipients written as a JSON
    // array; tests tell drafts apart by id, subject, thread and account. The insert is saved at
    // once, so the model's next lookup can find it.
    void addDraft(const std::string& draftId, const std::string& subject, std::optional<std::string> threadId,
                  std::optional<PersistentID<Account>> account) {
        test::runTask(context.beginWriting(), &clock);
        Draft draft(draftId, subject, R"(["bob@example.org"])", "Stored text", std::move(threadId), true);
        draft.account = account;
        context.insert(draft);
        context.save();
    }

    // Runs the opening to its end and returns the model's answer: true when a draft was opened,
    // false when none was found for the thread.
    bool open(DraftListModel& model, const std::string& threadId) {
        return test::runTask(model.openDraftThread(threadId), &clock);
    }

    // Declaration order matters here: the container opens a file inside storeDir and the context
    // refers to the container, so each must be built after the one above it and destroyed before
    // it.
    test::TempDir storeDir;
    std::shared_ptr<ModelContainer> container = ModelContainer::open(storeDir / "mail.store", mailStoreSchema());
    ModelContext context{*container};
    test::RecordingDraftListEnvironment environment;
    std::string alice;
    PersistentID<Account> aliceAccount;
};

}  // namespace

TEST_F(DraftListModelTest, AStoredDraftOpensWholeAsTheServerHoldsIt) {
    // A draft saved with what the store does not keep: Cc, Bcc and a file.
    ComposeWindowRequest request = ComposeWindowRequest::newMessage(alice, "Alice");
    request.toRecipients = {"bob@example.org"};
    request.ccRecipients = {"carol@example.net"};
    request.bccRecipients = {"dan@example.net"};
    request.subject = "Plans";
    request.body = "See you";
    auto saved = request.makeComposeState();
    saved->addAttachment(ComposeAttachment(UUID::random(), "notes.txt", "text/plain", "notes",
                                           ComposeAttachmentDisposition::attachment, std::nullopt));
    DraftDTO draft = test::runTask(saved->saveDraft(client), &clock).value();
    // The row carries the id the server gave the saved draft, which lets the model fetch that same
    // draft. Cc, Bcc and the file are not passed to the store, so finding them below proves they
    // came from the server.
    addDraft(draft.id, "Plans", "t-1", aliceAccount);
    // Saving the draft made requests of its own; dropping them lets the count of one at the end
    // cover the opening alone.
    server.clearRequests();

    DraftListModel model(alice, context, environment);
    EXPECT_EQ(model.accountEmail(), alice);
    ASSERT_TRUE(open(model, "t-1"));
    ASSERT_EQ(environment.opened.size(), 1u);
    const auto& [state, notice] = environment.opened[0];
    EXPECT_FALSE(notice) << *notice;
    EXPECT_EQ(state->mode(), ComposeMode::new_);
    EXPECT_EQ(state->draftId.get(), draft.id);
    EXPECT_EQ(state->toRecipients.get(), std::vector<std::string>{"bob@example.org"});
    EXPECT_EQ(state->ccRecipients.get(), std::vector<std::string>{"carol@example.net"});
    EXPECT_EQ(state->bccRecipients.get(), std::vector<std::string>{"dan@example.net"});
    ASSERT_EQ(state->attachments->size(), 1u);
    EXPECT_EQ(state->attachments->front().bytes(), "notes");
    EXPECT_EQ(state->fromDisplayName(), "Alice");
    // Found in the store: no synchronisation, one request for the draft itself.
    EXPECT_TRUE(environment.calls.empty());
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(DraftListModelTest, WithoutTheServerItOpensWhatTheStoreHoldsAndSaysWhatIsMissing) {
    addDraft("r-1", "Stored subject", "t-1", aliceAccount);
    DraftListModel model(alice, context, environment);

    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* reason;
    };
    // The cases run in order on one model built beforehand. The first takes the client away and
    // the second puts it back before scripting a 403, so the second depends on its own reset. Both
    // must fall back to the same stored fields.
    for (const Case& c : std::vector<Case>{
             {"no client", [&] { environment.client = nullptr; }, "(no connection to the server)"},
             {"server refuses", [&] {
                  environment.client = &client;
                  server.script("GET", "/gmail/v1/users/me/drafts/*", {ScriptedReply{.status = 403}});
              }, nullptr}}) {
        environment.opened.clear();
        c.arrange();
        ASSERT_TRUE(open(model, "t-1")) << c.name;
        ASSERT_EQ(environment.opened.size(), 1u) << c.name;
        const auto& [state, notice] = environment.opened[0];
        EXPECT_EQ(state->subject.get(), "Stored subject") << c.name;
        EXPECT_EQ(state->toRecipients.get(), std::vector<std::string>{"bob@example.org"}) << c.name;
        EXPECT_EQ(state->body.get(), "Stored text") << c.name;
        EXPECT_EQ(state->draftId.get(), "r-1") << c.name;
        ASSERT_TRUE(notice) << c.name;
        EXPECT_NE(notice->find("Cc, Bcc, attachments and formatting are missing"), std::string::npos) << *notice;
        // A null reason means the case checks only the general part of the notice, as with the
        // 403.
        if (c.reason) EXPECT_NE(notice->find(c.reason), std::string::npos) << *notice;
    }
}

TEST_F(DraftListModelTest, ADraftNotStoredYetIsSynchronisedFirst) {
    environment.client = nullptr;
    // The hook stands in for the synchronisation bringing the draft in. The first lookup of t-2
    // misses, the hook stores r-2 while open() is still running, and the lookup after it succeeds.
    environment.whileSyncingDrafts = [&] { addDraft("r-2", "Arrived", "t-2", aliceAccount); };
    DraftListModel model(alice, context, environment);
    EXPECT_TRUE(open(model, "t-2"));
    EXPECT_EQ(environment.calls, std::vector<std::string>{"drafts " + alice});
    ASSERT_EQ(environment.opened.size(), 1u);
    EXPECT_EQ(environment.opened[0].state->subject.get(), "Arrived");

    // Still missing after the synchronisation: nothing happens.
    environment.whileSyncingDrafts = nullptr;
    // The result is false and the opened count stays at one, so a miss after synchronising leaves
    // no empty compose window.
    EXPECT_FALSE(open(model, "t-missing"));
    EXPECT_EQ(environment.opened.size(), 1u);

    // Without a sync engine only stored drafts open.
    environment.engine = false;
    // The failed opening above recorded a synchronisation too, so the list is emptied before
    // checking that none is asked for without an engine.
    environment.calls.clear();
    EXPECT_FALSE(open(model, "t-missing"));
    EXPECT_TRUE(open(model, "t-2"));
    EXPECT_TRUE(environment.calls.empty());
}

TEST_F(DraftListModelTest, WhichDraftARowOpens) {
    environment.client = nullptr;
    // With no engine a miss ends at once, so the false results below come from the store lookup
    // alone.
    environment.engine = false;
    PersistentID<Account> other = addAccount("other@example.com");
    // The two drafts share thread t-1, and beta goes in first: picking by insertion order would
    // open r-b, while ordering by subject puts Alpha first and opens r-a.
    addDraft("r-b", "beta", "t-1", aliceAccount);
    addDraft("r-a", "Alpha", "t-1", aliceAccount);
    addDraft("r-o", "Another account", "t-9", other);
    addDraft("r-n", "No account", "t-8", std::nullopt);
    addDraft("r-x", "No thread", std::nullopt, aliceAccount);
    DraftListModel model(alice, context, environment);

    // The first by subject wins, in the locale's order.
    ASSERT_TRUE(open(model, "t-1"));
    EXPECT_EQ(environment.opened.back().state->draftId.get(), "r-a");
    // Another account's draft, one without an account, and a thread nobody has: nothing.
    EXPECT_FALSE(open(model, "t-9"));
    EXPECT_FALSE(open(model, "t-8"));
    // An empty thread id must not match r-x, which belongs to this account but has no thread.
    EXPECT_FALSE(open(model, ""));
    EXPECT_EQ(environment.opened.size(), 1u);
}

TEST_F(DraftListModelTest, AddressesAndSynchronisation) {
    // Created without an address: the list's own address is empty, actions use the
    // signed-in one, and without either nothing happens.
    DraftListModel unnamed(std::nullopt, context, environment);
    EXPECT_EQ(unnamed.accountEmail(), "");
    EXPECT_FALSE(unnamed.activeAccountEmail());
    test::runTask(unnamed.appeared(), &clock);
    test::runTask(unnamed.refresh(), &clock);
    EXPECT_FALSE(open(unnamed, "t-1"));
    EXPECT_TRUE(environment.calls.empty());

    // The model already exists when the address changes, so it has to ask the environment on each
    // call instead of keeping what it saw when built.
    environment.signedIn = alice;
    EXPECT_EQ(unnamed.activeAccountEmail(), alice);
    test::runTask(unnamed.appeared(), &clock);
    test::runTask(unnamed.refresh(), &clock);
    // The first entry comes from appeared(), which synchronises the drafts only. The other two
    // come from refresh(), which forces a new listing of the label before synchronising the
    // drafts.
    EXPECT_EQ(environment.calls,
              (std::vector<std::string>{"drafts " + alice, "label DRAFT " + alice + " force", "drafts " + alice}));

    // The address is still signed in, so the empty list below is due to the missing engine alone.
    environment.engine = false;
    environment.calls.clear();
    test::runTask(unnamed.appeared(), &clock);
    test::runTask(unnamed.refresh(), &clock);
    EXPECT_TRUE(environment.calls.empty());
}
