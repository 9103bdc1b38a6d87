/*
 * Exercises the publisher of verification codes from end to end. A refresh over the mail database,
 * or a hand-over of freshly saved messages, feeds a store file, a list in memory, an announcement
 * callback and a registry of identities, and the tests compare what reached each of them. The
 * helpers turn the main loop until a task ends. To catch a pass halfway, a test parks it at a gate
 * in the announcement or inside the registry's state query, then calls clear or refresh and checks
 * that no stale result gets through.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>

#include "AutoFill/RegistryCredentialIdentityStore.hpp"
#include "AutoFill/VerificationCodeAutoFill.hpp"
#include "Data/MailStoreFixture.hpp"
#include "Platform/AppInfo/AppInfo.hpp"
#include "Platform/Concurrency/TaskScope.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "support/LogCapture.hpp"
#include "support/MainLoopHarness.hpp"
#include "support/TempDir.hpp"

using namespace quill;
namespace fs = std::filesystem;

namespace {

constexpr const char* kAccount = "me@example.test";
constexpr const char* kOtherAccount = "other@example.test";

// Stands for the registry file: records what the publisher asked of it.
class FakeIdentityStore final : public CredentialIdentityStore {
public:
    // Atomic because the test sets it on the main thread while the publisher's executor reads it.
    std::atomic<bool> enabled{true};
    // When set, the call throws this text after recording the attempt, so failed calls are counted
    // too.
    std::optional<std::string> replaceFailure;
    std::optional<std::string> removeFailure;
    // Runs on the publisher's executor inside the state query.
    std::function<void()> duringStateQuery;

    bool isEnabled() override {
        {
            std::lock_guard lock(mutex_);
            ++stateQueries_;
        }
        // Runs outside the lock: the hook may block for long, and a test reading the counters
        // meanwhile would hang with it. The answer is read afterwards, so it reflects a change
        // made during the hook.
        if (duringStateQuery) duringStateQuery();
        return enabled;
    }
    void replaceCredentialIdentityEntries(const std::vector<CredentialIdentity>& identities) override {
        std::lock_guard lock(mutex_);
        // Recorded before the possible throw, while the registered list changes only on success.
        // After a failure the two therefore differ: one more attempt, the same registration as
        // before.
        replaced_.push_back(identities);
        if (replaceFailure) throw std::runtime_error(*replaceFailure);
        registered_ = identities;
    }
    void removeAllCredentialIdentities() override {
        std::lock_guard lock(mutex_);
        ++removeAllCalls_;
        if (removeFailure) throw std::runtime_error(*removeFailure);
        registered_.clear();
    }

    int stateQueries() const { return locked(stateQueries_); }
    int removeAllCalls() const { return locked(removeAllCalls_); }
    std::vector<std::vector<CredentialIdentity>> replaced() const { return locked(replaced_); }
    std::vector<CredentialIdentity> registered() const { return locked(registered_); }
    // Plants an earlier registration without counting it as a replacement.
    void setRegistered(std::vector<CredentialIdentity> identities) {
        std::lock_guard lock(mutex_);
        registered_ = std::move(identities);
    }

private:
    template <class T>
    T locked(const T& value) const {
        // The argument is a reference, so the member is first read under the lock, and the
        // returned copy is finished before the guard lets go.
        std::lock_guard lock(mutex_);
        return value;
    }
    mutable std::mutex mutex_;
    int stateQueries_ = 0;
    int removeAllCalls_ = 0;
    std::vector<std::vector<CredentialIdentity>> replaced_;
    std::vector<CredentialIdentity> registered_;
};

// Holds an awaiting task on a worker until the test opens it; the main loop keeps turning.
class Gate {
public:
    Task<void> wait() {
        // Set before the task suspends, so a test that sees it knows the pass has got as far as
        // the gate.
        entered_ = true;
        // The worker gets its own copy of the future and does not touch the gate object, nor does
        // the task after it resumes.
        auto opened = opened_;
        co_await onWorker([opened] { opened.wait(); });
    }
    // Works once; a second call would throw. Later waits pass straight through, because the shared
    // future stays ready.
    void open() { promise_.set_value(); }
    bool entered() const { return entered_; }

private:
    std::promise<void> promise_;
    // Must be declared after the promise it is taken from. It is shared so that several waits can
    // use it.
    std::shared_future<void> opened_ = promise_.get_future().share();
    bool entered_ = false;
};

// Keeps the order of the list, so comparisons check the sorting as well as the content.
std::vector<std::string> ids(const std::vector<VerificationCode>& codes) {
    std::vector<std::string> out;
    for (const auto& code : codes) out.push_back(code.id());
    return out;
}

std::vector<std::string> recordIds(const std::vector<CredentialIdentity>& identities) {
    std::vector<std::string> out;
    for (const auto& identity : identities) out.push_back(identity.recordIdentifier);
    return out;
}

VerificationCode makeCode(const std::string& account, const std::string& messageId, const std::string& code, double at) {
    return VerificationCode(account + ":" + messageId, code, account, "Example", "example.com", at);
}

class CodePublisherTest : public ::testing::Test {
protected:
    CodePublisherTest() : defaults(settingsDir / "defaults.ini"), store(codesDir.path() / "codes") {}

    void SetUp() override {
        auto& context = mail.container->mainContext();
        account = mail.addAccount(context, kAccount);
        other = mail.addAccount(context, kOtherAccount);
        context.save();
    }

    void TearDown() override {
        // Clearing goes on after clear() has returned. It is waited out here, before the fixture
        // deletes the folders and objects it works on.
        if (publisher) test::runMainLoopUntil([&] { return !publisher->isClearing(); });
    }

    VerificationCodeAutoFill& makePublisher(std::map<std::string, AppInfo::Value> info = {{"QuillpostNativeAutoFill", true}}) {
        // Filled before the publisher is built, which gets a pointer to this member. On a repeated
        // call the new publisher is built before the old one is released.
        appInfo = AppInfo(std::move(info));
        publisher = std::make_unique<VerificationCodeAutoFill>(
            store, VerificationCodeAutoFill::Environment{&defaults, &appInfo, identities});
        publisher->onNewCodes = [this](std::vector<VerificationCode> codes) -> Task<void> {
            // Recorded before the gate, so a test can see what was announced while the pass is
            // still held.
            announced.push_back(ids(codes));
            if (gate) co_await gate->wait();
        };
        return *publisher;
    }

    // An unread inbox message of `who` whose body names a code (or says nothing of one).
    GmailMessage addMail(const Account& who, const std::string& messageId, std::optional<std::string> code, int day,
                         std::vector<std::string> labels = {"INBOX", "UNREAD"}, bool isRead = false,
                         const std::string& threadId = "") {
        auto& context = mail.container->mainContext();
        // Without a thread id each message gets a thread of its own, \"t-m1\" for m1; giving the
        // same id twice puts both messages in one thread.
        GmailThread thread = threadFor(context, who, threadId.empty() ? "t-" + messageId : threadId);
        GmailMessage message = mail.addMessage(context, who, thread, messageId, labels, day);
        message.senderEmail = "noreply@example.com";
        message.subject = "Sign in";
        message.bodyPlainText = code ? "Your verification code is " + *code + "." : "Nothing to see here.";
        // Set apart from the labels, so a test can make the flag and the UNREAD label disagree.
        message.isRead = isRead;
        context.update(message);
        context.save();
        return message;
    }

    GmailThread threadFor(ModelContext& context, const Account& who, const std::string& threadId) {
        // The account is part of the search because two accounts may hold threads with the same
        // id.
        auto found = context.fetch(FetchDescriptor<GmailThread>{
            Predicate("\"threadId\" = ?", threadId) && Predicate("\"account\" = ?", static_cast<long long>(who.id.rowId)),
            {}});
        if (!found.empty()) return found.front();
        return mail.addThread(context, who, threadId);
    }

    void refresh(std::optional<std::string> address = std::string(kAccount), bool demo = false, bool container = true) {
        // Without a container the publisher gets a null one, which is one of the cases that lead
        // to a clearing pass.
        test::runTask(publisher->refresh(container ? mail.container : nullptr, std::move(address), demo));
    }

    void receive(VerificationCodeUpdate update) { test::runTask(publisher->receive(std::move(update))); }

    test::TempDir settingsDir;
    test::TempDir codesDir;
    test::MailStoreFixture mail;
    UserDefaults defaults;
    AppInfo appInfo;
    VerificationCodeStore store;
    // Shared with the publisher, so the test can look at the registry and steer it during a pass.
    // Replacing the pointer affects only publishers built afterwards.
    std::shared_ptr<FakeIdentityStore> identities = std::make_shared<FakeIdentityStore>();
    // Declared after the settings, app info and store it was given, so it is destroyed before
    // them.
    std::unique_ptr<VerificationCodeAutoFill> publisher;
    std::vector<std::vector<std::string>> announced;
    // Empty by default, which lets announcements run straight through.
    std::unique_ptr<Gate> gate;
    Account account;
    Account other;
};

std::string key(const std::string& messageId) { return std::string(kAccount) + ":" + messageId; }

}  // namespace

// MARK: refresh

TEST_F(CodePublisherTest, RefreshStoresTheCodesOfTheAccountsUnreadInboxMailOnly) {
    auto& p = makePublisher();
    addMail(account, "m-code", "482913", 3);
    // Each message from here on fails a condition: no code in the text, already read, outside the
    // inbox, in spam, in trash, or belonging to the other account.
    addMail(account, "m-plain", std::nullopt, 4);
    addMail(account, "m-read", "111111", 5, {"INBOX"}, true);
    addMail(account, "m-archived", "222222", 5, {"UNREAD"});
    addMail(account, "m-spam", "333333", 5, {"INBOX", "SPAM", "UNREAD"});
    addMail(account, "m-trash", "444444", 5, {"INBOX", "TRASH", "UNREAD"});
    addMail(other, "m-other", "555555", 5);
    // A present but empty plain body is what the detector reads, even beside an HTML body.
    GmailMessage htmlOnly = addMail(account, "m-empty-plain", std::nullopt, 6);
    htmlOnly.bodyPlainText = "";
    htmlOnly.bodyHTML = "<p>Your verification code is 666666</p>";
    mail.container->mainContext().update(htmlOnly);
    mail.container->mainContext().save();

    // A planted failure shows that a successful pass clears the message and does not merely leave
    // it unset.
    p.errorMessage = std::string("old failure");
    refresh();

    // The one remaining code must reach all four places: store file, list in memory, callback and
    // registry.
    EXPECT_EQ(ids(store.available()), std::vector<std::string>{key("m-code")});
    EXPECT_EQ(ids(p.availableCodes.get()), std::vector<std::string>{key("m-code")});
    EXPECT_EQ(p.availableCodes->front().code(), "482913");
    EXPECT_EQ(p.errorMessage.get(), std::nullopt);
    EXPECT_EQ(announced, (std::vector<std::vector<std::string>>{{key("m-code")}}));
    EXPECT_EQ(recordIds(identities->registered()), std::vector<std::string>{key("m-code")});
}

TEST_F(CodePublisherTest, HTMLBodyIsReadWhenThereIsNoPlainBodyAndCodesAreNewestFirst) {
    auto& p = makePublisher();
    GmailMessage html = addMail(account, "m-html", std::nullopt, 2);
    // The missing value matters here: an empty plain body would still be preferred to the HTML
    // one.
    html.bodyPlainText = std::nullopt;
    // The wording and the code sit in separate table cells, so the code is found only if the cells
    // are read as running text.
    html.bodyHTML = "<table><tr><td>Your sign-in code is</td><td>AB12CD</td></tr></table>";
    mail.container->mainContext().update(html);
    mail.container->mainContext().save();
    addMail(account, "m-newer", "123456", 9);
    refresh();
    // Day 9 comes before day 2 although the older message was added first.
    EXPECT_EQ(ids(p.availableCodes.get()), (std::vector<std::string>{key("m-newer"), key("m-html")}));
    EXPECT_EQ(p.availableCodes->back().code(), "AB12CD");
}

TEST_F(CodePublisherTest, EachCodeIsAnnouncedOncePerRunAndUsedCodesNeverComeBack) {
    auto& p = makePublisher();
    addMail(account, "m1", "482913", 1);
    addMail(account, "m2", "918273", 2);
    refresh();
    // Finds the same two codes again; the single announcement below shows that the publisher
    // remembers the ids it has seen.
    refresh();
    EXPECT_EQ(announced, (std::vector<std::vector<std::string>>{{key("m2"), key("m1")}}));

    // The helper uses one; the next refresh does not offer it again although its mail is unread.
    store.consume(key("m1"), 10.0);
    refresh();
    EXPECT_EQ(ids(p.availableCodes.get()), std::vector<std::string>{key("m2")});
    EXPECT_EQ(ids(store.available()), std::vector<std::string>{key("m2")});

    // An id recorded while no callback was set is never announced in this run.
    p.onNewCodes = nullptr;
    addMail(account, "m3", "555123", 3);
    refresh();
    p.onNewCodes = [this](std::vector<VerificationCode> codes) -> Task<void> {
        announced.push_back(ids(codes));
        co_return;
    };
    // Finds m3 again, now with a callback in place, and still announces nothing because the id was
    // noted in the pass before.
    refresh();
    EXPECT_EQ(announced.size(), 1u);
}

TEST_F(CodePublisherTest, ClearingPassRunsInEachOfItsFourCases) {
    struct Case {
        const char* name;
        bool switchOn;
        std::optional<std::string> address;
        bool container;
        bool demo;
    };
    // Each row departs from a normal refresh in one respect, so each condition is shown to trigger
    // the clearing by itself.
    const Case cases[] = {
        {"switch off", false, std::string(kAccount), true, false},
        {"no account", true, std::nullopt, true, false},
        {"no container", true, std::string(kAccount), false, false},
        {"demo mode", true, std::string(kAccount), true, true},
    };
    addMail(account, "m1", "482913", 1);
    // Used up in the first round, to show that the record of used ids survives each clearing.
    addMail(account, "m-used", "777777", 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the key brings back the default, which is on, after a round that switched the
        // feature off.
        defaults.remove(VerificationCodeAutoFill::kEnabledDefaultsKey);
        auto& p = makePublisher();
        identities->setRegistered({makeCode(kAccount, "x", "1234", 1).identity()});
        // The fake registry is shared by all rounds and its counter keeps growing, so the check
        // below is relative to this value.
        const int removalsBefore = identities->removeAllCalls();
        refresh();
        ASSERT_FALSE(p.availableCodes->empty());
        // Only the first round finds two codes. The store outlives each round's publisher and
        // remembers the used id, so later rounds list m1 alone.
        if (p.availableCodes->size() == 2) store.consume(key("m-used"), 5.0);
        p.errorMessage = std::string("old failure");
        if (!c.switchOn) defaults.set(VerificationCodeAutoFill::kEnabledDefaultsKey, false);

        refresh(c.address, c.demo, c.container);

        EXPECT_TRUE(store.available().empty());
        EXPECT_TRUE(p.availableCodes->empty());
        EXPECT_EQ(p.errorMessage.get(), std::nullopt);
        // The clearing pass also asks the registry for its state, and withdraws identities because
        // the answer is yes.
        EXPECT_TRUE(p.isProviderEnabled.get());
        EXPECT_EQ(identities->removeAllCalls(), removalsBefore + 1);
        EXPECT_TRUE(identities->registered().empty());
        // Used ids stay used: a rebuild does not offer the code again.
        defaults.remove(VerificationCodeAutoFill::kEnabledDefaultsKey);
        refresh();
        EXPECT_EQ(ids(store.available()), std::vector<std::string>{key("m1")});
    }
}

TEST_F(CodePublisherTest, ClearingPassWithTheProviderOffWithdrawsNothingAndAFailedWithdrawalIsReported) {
    auto& p = makePublisher();
    // The state is still queried and published, but with the provider off the registry is left
    // alone. The old failure is cleared all the same.
    identities->enabled = false;
    p.errorMessage = std::string("old failure");
    refresh(std::nullopt);
    EXPECT_EQ(identities->removeAllCalls(), 0);
    EXPECT_FALSE(p.isProviderEnabled.get());
    EXPECT_EQ(p.errorMessage.get(), std::nullopt);

    identities->enabled = true;
    identities->removeFailure = "registry refused";
    refresh(std::nullopt);
    // The fake counts the call before it throws, so one attempt is seen although nothing was
    // withdrawn.
    EXPECT_EQ(identities->removeAllCalls(), 1);
    EXPECT_EQ(p.errorMessage.get(), std::optional<std::string>("registry refused"));
}

TEST_F(CodePublisherTest, ThreeRefreshCallsDuringAPassGiveExactlyOneMorePassWithTheLastArguments) {
    auto& p = makePublisher();
    addMail(account, "m-a", "482913", 1);
    addMail(other, "m-b", "918273", 2);
    gate = std::make_unique<Gate>();

    bool firstDone = false;
    spawnDetached([&]() -> Task<void> {
        co_await p.refresh(mail.container, std::string(kAccount), false);
        firstDone = true;
    });
    // From here on the first pass is parked in its announcement, with m-a already recorded.
    test::runMainLoopUntil([&] { return gate->entered(); });

    int returned = 0;
    auto call = [&](std::optional<std::string> address, bool demo) {
        // The arguments are captured by value because they are locals of the outer call, which may
        // return before the task is finished with them.
        spawnDetached([&, address, demo]() -> Task<void> {
            co_await p.refresh(mail.container, address, demo);
            ++returned;
        });
    };
    call(std::nullopt, false);
    call(std::string(kAccount), true);
    call(std::string(kOtherAccount), false);
    // All three calls return while the first pass is still held: they leave their arguments behind
    // and do not wait for the result.
    test::runMainLoopUntil([&] { return returned == 3; });
    EXPECT_FALSE(firstDone);
    // Taken out of the fixture so that the callback of the following pass finds no gate. The
    // object must live until the held task has resumed, hence the delete after the wait.
    auto* held = gate.release();
    held->open();
    // The first caller returns only after the additional pass has ended too, so the checks below
    // can follow directly.
    test::runMainLoopUntil([&] { return firstDone; });
    delete held;

    // One more pass, for the other account: neither the clearing nor the demo request ran.
    EXPECT_EQ(announced, (std::vector<std::vector<std::string>>{{key("m-a")}, {std::string(kOtherAccount) + ":m-b"}}));
    // The pass for the other account replaced the stored list, so m-a is no longer in it.
    EXPECT_EQ(ids(store.available()), std::vector<std::string>{std::string(kOtherAccount) + ":m-b"});
    EXPECT_EQ(identities->removeAllCalls(), 0);
}

// The window that asked for a refresh closes while the pass announces its codes: the pass
// is the publisher's and goes on, and the next refresh rebuilds the codes again.
TEST_F(CodePublisherTest, ACallerGoneMidPassLeavesLaterRefreshesWorking) {
    auto& p = makePublisher();
    addMail(account, "m1", "482913", 1);
    gate = std::make_unique<Gate>();
    {
        // Leaving this block ends the scope while its refresh call is still held at the gate.
        TaskScope settingsWindow;
        settingsWindow.spawn([&]() -> Task<void> { co_await p.refresh(mail.container, std::string(kAccount), false); });
        test::runMainLoopUntil([&] { return gate->entered(); });
    }
    // Moved out so that the next pass announces without waiting, while the gate itself stays alive
    // for the held one.
    std::unique_ptr<Gate> held = std::move(gate);
    held->open();

    // Added after the first pass had read the mail, so only a further pass can find it.
    addMail(account, "m2", "918273", 2);
    test::runTask(p.refresh(mail.container, std::string(kAccount), false));
    test::runMainLoopUntil([&] { return announced.size() == 2; });
    EXPECT_EQ(ids(store.available()), (std::vector<std::string>{key("m2"), key("m1")}));
    EXPECT_EQ(ids(p.availableCodes.get()), (std::vector<std::string>{key("m2"), key("m1")}));
    // The second announcement names m2 alone, because m1 was already announced by the pass whose
    // caller went away.
    EXPECT_EQ(announced, (std::vector<std::vector<std::string>>{{key("m1")}, {key("m2")}}));
    // Registration comes after the announcement, so it may still be under way when the second
    // announcement is seen.
    test::runMainLoopUntil([&] { return recordIds(identities->registered()).size() == 2; });
}

TEST_F(CodePublisherTest, ClearDuringTheAnnouncementLeavesNoIdentityAndAnEmptyStore) {
    auto& p = makePublisher();
    addMail(account, "m1", "482913", 1);
    gate = std::make_unique<Gate>();
    bool done = false;
    spawnDetached([&]() -> Task<void> {
        co_await p.refresh(mail.container, std::string(kAccount), false);
        done = true;
    });
    test::runMainLoopUntil([&] { return gate->entered(); });
    // The pass has stored and announced its code but not yet registered it. When it resumes it
    // must notice the clear, or it would register a code that the store no longer has.
    p.clear();
    gate->open();
    // The pass and the clearing end independently, so both are awaited before anything is checked.
    test::runMainLoopUntil([&] { return done && !p.isClearing(); });

    EXPECT_TRUE(store.available().empty());
    EXPECT_TRUE(p.availableCodes->empty());
    // Looks at the attempts as well as the final state: a registration that was withdrawn later
    // would show up here.
    EXPECT_TRUE(identities->replaced().empty());
    EXPECT_TRUE(identities->registered().empty());
}

TEST_F(CodePublisherTest, ClearEmptiesTheStoreKeepsUsedIdsAndLeavesIdentitiesToTheNextPass) {
    auto& p = makePublisher();
    addMail(account, "m1", "482913", 1);
    addMail(account, "m2", "918273", 2);
    refresh();
    store.consume(key("m2"), 4.0);
    p.clear();
    test::runMainLoopUntil([&] { return !p.isClearing(); });
    EXPECT_TRUE(store.available().empty());
    EXPECT_TRUE(p.availableCodes->empty());
    // Still the list from the last refresh, even with the used m2 in it: neither consuming a code
    // nor clear() touches the registry.
    EXPECT_EQ(recordIds(identities->registered()), (std::vector<std::string>{key("m2"), key("m1")}));
    refresh();
    // m2 stays away although its mail is still unread, because the store kept its id as used when
    // it was emptied.
    EXPECT_EQ(ids(store.available()), std::vector<std::string>{key("m1")});
    EXPECT_EQ(recordIds(identities->registered()), std::vector<std::string>{key("m1")});
    // Announced in this run already: nothing new after the clear.
    EXPECT_EQ(announced.size(), 1u);
}

// MARK: hand-over

TEST_F(CodePublisherTest, HandOverMergesAnnouncesOnceLogsArrivalAndReRegisters) {
    auto& p = makePublisher();
    test::LogCapture log;
    VerificationCode a = makeCode(kAccount, "m1", "482913", 10);
    VerificationCode b = makeCode(kAccount, "m2", "918273", 20);
    // The ids in the third field name all saved messages, with or without a code; m-plain stands
    // for one without.
    VerificationCodeUpdate update{kAccount, {a, b}, {a.id(), b.id(), key("m-plain")}, std::chrono::system_clock::now()};
    receive(update);
    // Time 20 comes before time 10, so the merged list is newest first whatever the order of the
    // hand-over.
    EXPECT_EQ(ids(p.availableCodes.get()), (std::vector<std::string>{b.id(), a.id()}));
    EXPECT_EQ(announced, (std::vector<std::vector<std::string>>{{b.id(), a.id()}}));
    ASSERT_EQ(log.lines("CodeDelivery").size(), 1u);
    // Only the beginning and the end of the line are compared, since the milliseconds between them
    // vary.
    EXPECT_TRUE(log.lines("CodeDelivery")[0].starts_with("CodeDelivery/info: Incoming code cache ready "));
    EXPECT_TRUE(log.lines("CodeDelivery")[0].ends_with(" ms after mail save"));
    EXPECT_EQ(recordIds(identities->registered()), (std::vector<std::string>{b.id(), a.id()}));

    // The same codes again: nothing announced, the arrival logged, the identities replaced again.
    receive(update);
    EXPECT_EQ(announced.size(), 1u);
    EXPECT_EQ(log.lines("CodeDelivery").size(), 2u);
    // The registry is rewritten with each hand-over, even when the list has not changed.
    EXPECT_EQ(identities->replaced().size(), 2u);

    // A batch without codes drops the codes of its saved messages, silently.
    receive(VerificationCodeUpdate{kAccount, {}, {a.id()}, std::chrono::system_clock::now()});
    EXPECT_EQ(ids(p.availableCodes.get()), std::vector<std::string>{b.id()});
    EXPECT_EQ(ids(store.available()), std::vector<std::string>{b.id()});
    // Still two lines: the arrival is logged only for a batch that brings codes.
    EXPECT_EQ(log.lines("CodeDelivery").size(), 2u);
    EXPECT_EQ(announced.size(), 1u);
    EXPECT_EQ(recordIds(identities->registered()), std::vector<std::string>{b.id()});
}

TEST_F(CodePublisherTest, HandOverWithTheSwitchOffChangesNothing) {
    auto& p = makePublisher();
    defaults.set(VerificationCodeAutoFill::kEnabledDefaultsKey, false);
    test::LogCapture log;
    VerificationCode a = makeCode(kAccount, "m1", "482913", 10);
    receive(VerificationCodeUpdate{kAccount, {a}, {a.id()}, std::chrono::system_clock::now()});
    // The file does not even exist, so the hand-over stopped before it wrote to the store.
    EXPECT_FALSE(fs::exists(store.fileURL()));
    EXPECT_TRUE(p.availableCodes->empty());
    EXPECT_TRUE(announced.empty());
    EXPECT_TRUE(log.lines("CodeDelivery").empty());
    // The registry is not asked for its state either, unlike in a refresh with the switch off.
    EXPECT_EQ(identities->stateQueries(), 0);
}

TEST_F(CodePublisherTest, AFileThatDoesNotDecodeIsReportedAndKeepsTheListInMemory) {
    auto& p = makePublisher();
    addMail(account, "m1", "482913", 1);
    refresh();
    ASSERT_EQ(p.availableCodes->size(), 1u);
    { std::ofstream(store.fileURL()) << R"({"codes": []})"; }
    // The file just written has a list of codes but lacks the record of used ids, so decoding
    // fails and the message names the missing key. The pass must not mistake this for an empty
    // store.
    refresh();
    ASSERT_TRUE(p.errorMessage->has_value());
    EXPECT_NE(p.errorMessage->value().find("consumed"), std::string::npos);
    EXPECT_EQ(p.availableCodes->size(), 1u);
    // Reset so that the failure seen next must come from the hand-over.
    p.errorMessage = std::nullopt;
    receive(VerificationCodeUpdate{kAccount, {makeCode(kAccount, "m9", "1234", 1)}, {key("m9")}, {}});
    EXPECT_TRUE(p.errorMessage->has_value());
    EXPECT_EQ(p.availableCodes->size(), 1u);
}

// MARK: identities

TEST_F(CodePublisherTest, NativeModeDecidesWhetherTheRegistryIsUsed) {
    struct Case {
        const char* name;
        std::optional<AppInfo::Value> value;
        bool native;
    };
    // Only Boolean true and the exact text YES count; lower case, \"1\" and a missing key leave
    // the registry unused.
    const Case cases[] = {{"Boolean true", AppInfo::Value(true), true},  {"text YES", AppInfo::Value(std::string("YES")), true},
                          {"Boolean false", AppInfo::Value(false), false}, {"text yes", AppInfo::Value(std::string("yes")), false},
                          {"text 1", AppInfo::Value(std::string("1")), false}, {"missing", std::nullopt, false}};
    addMail(account, "m1", "482913", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake for each case starts the counters at zero.
        identities = std::make_shared<FakeIdentityStore>();
        std::map<std::string, AppInfo::Value> info;
        if (c.value) info["QuillpostNativeAutoFill"] = *c.value;
        auto& p = makePublisher(info);
        refresh();
        // Without an account this is a clearing pass. Together with the refresh before it, native
        // mode gives one replacement and one withdrawal, other modes none of either.
        refresh(std::nullopt);
        EXPECT_EQ(identities->stateQueries() > 0, c.native);
        EXPECT_EQ(identities->replaced().size(), c.native ? 1u : 0u);
        EXPECT_EQ(identities->removeAllCalls(), c.native ? 1 : 0);
        // Outside native mode the provider is reported as off, although the fake itself would
        // answer yes.
        EXPECT_EQ(p.isProviderEnabled.get(), c.native);
    }
}

TEST_F(CodePublisherTest, TheStoreOpenerFollowsTheGivenStoreOrThePublishersOwnConfiguration) {
    const auto dataHome = VerificationCodeStore::userDataHome();
    ASSERT_TRUE(dataHome);
    struct Case {
        const char* name;
        bool native;
        bool given;
        fs::path folder;
    };
    // Without a given store the mode picks the folder: the application group's in native mode, the
    // private one otherwise. In the last row native mode is on as well, which shows that a given
    // store takes precedence.
    const Case cases[] = {
        {"native mode", true, false, VerificationCodeStore::applicationGroupDirectory(*dataHome)},
        {"private mode", false, false, VerificationCodeStore::privateDirectory(*dataHome)},
        {"a given store", true, true, codesDir.path() / "codes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        appInfo = AppInfo({{"QuillpostNativeAutoFill", c.native}});
        publisher = std::make_unique<VerificationCodeAutoFill>(
            c.given ? std::optional(store) : std::nullopt,
            VerificationCodeAutoFill::Environment{&defaults, &appInfo, identities});
        auto open = publisher->storeOpener();
        publisher.reset();  // the opener holds nothing of the publisher
        EXPECT_EQ(open().fileURL().parent_path(), c.folder);
    }
}

TEST_F(CodePublisherTest, IdentitiesMirrorTheWholeStoredListWhenTheProviderIsOn) {
    auto& p = makePublisher();
    // Provider off: nothing registered, earlier identities stay.
    identities->enabled = false;
    identities->setRegistered({makeCode(kAccount, "old", "1234", 1).identity()});
    addMail(account, "m1", "482913", 1);
    refresh();
    EXPECT_FALSE(p.isProviderEnabled.get());
    EXPECT_TRUE(identities->replaced().empty());
    EXPECT_EQ(recordIds(identities->registered()), std::vector<std::string>{key("old")});

    // Provider on and no code found: the whole list, empty, replaces what was registered.
    identities->enabled = true;
    auto& context = mail.container->mainContext();
    // Marking the only message as read leaves the next pass with no code to find.
    auto read = context.fetch(FetchDescriptor<GmailMessage>{Predicate("\"messageId\" = ?", std::string("m1")), {}});
    read.front().isRead = true;
    context.update(read.front());
    context.save();
    refresh();
    EXPECT_TRUE(p.isProviderEnabled.get());
    // One replacement in all: the earlier pass, with the provider off, made none.
    ASSERT_EQ(identities->replaced().size(), 1u);
    EXPECT_TRUE(identities->replaced().front().empty());

    // A failing registry is reported after the list was stored and announced.
    addMail(account, "m2", "918273", 2);
    identities->replaceFailure = "registry refused";
    // Storing and announcing come before registration, so the failure costs only the registry
    // entry and the code stays usable in the application.
    refresh();
    EXPECT_EQ(ids(p.availableCodes.get()), std::vector<std::string>{key("m2")});
    EXPECT_EQ(announced.back(), std::vector<std::string>{key("m2")});
    EXPECT_EQ(p.errorMessage.get(), std::optional<std::string>("registry refused"));
}

TEST_F(CodePublisherTest, IdentityCarriesDomainLabelAndRecordId) {
    makePublisher();
    addMail(account, "m1", "482913", 1);
    refresh();
    ASSERT_EQ(identities->registered().size(), 1u);
    const auto identity = identities->registered().front();
    // The domain matches the part after the @ in the address that addMail gives the sender.
    EXPECT_EQ(identity.serviceIdentifier.identifier, "example.com");
    EXPECT_EQ(identity.serviceIdentifier.type, CredentialServiceIdentifier::IdentifierType::domain);
    EXPECT_EQ(identity.label, "Sender \u00B7 me@example.test");
    EXPECT_EQ(identity.recordIdentifier, key("m1"));
}

TEST_F(CodePublisherTest, ACodeUsedByAnotherProcessBeforeRegistrationIsNotRegistered) {
    auto& p = makePublisher();
    addMail(account, "m1", "482913", 1);
    addMail(account, "m2", "918273", 2);
    // Between the store update and the registration the helper, a process of its own, uses m2.
    const fs::path folder = store.fileURL().parent_path();
    // The state query falls between storing and registering, which makes it the place to slip in a
    // change by another process. The folder is captured by value because the hook runs on another
    // thread.
    identities->duringStateQuery = [folder] {
        // Program, store folder and id of the code to use, ended by a null as GLib requires. The
        // casts only satisfy the signature.
        gchar* argv[] = {const_cast<gchar*>(QUILL_CODE_CONSUMER), const_cast<gchar*>(folder.c_str()),
                         const_cast<gchar*>("me@example.test:m2"), nullptr};
        gint status = -1;
        // Blocks until the helper process has ended, so m2 is certainly marked as used before
        // registration goes on.
        g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr, &status, nullptr);
        if (!g_spawn_check_wait_status(status, nullptr)) throw std::runtime_error("the consumer failed");
    };
    refresh();
    // The list in memory dates from before the helper ran and still has both codes; the
    // registration reads the store again and leaves out m2.
    EXPECT_EQ(ids(p.availableCodes.get()), (std::vector<std::string>{key("m2"), key("m1")}));
    EXPECT_EQ(recordIds(identities->registered()), std::vector<std::string>{key("m1")});
}

TEST_F(CodePublisherTest, RegistrationWhoseStateQueryReturnsAfterAClearRegistersNothing) {
    auto& p = makePublisher();
    addMail(account, "m1", "482913", 1);
    // Both sides of the hand-shake are held through shared pointers and copies, because the hook
    // stays in the fake beyond the scope of this test's locals.
    auto entered = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    identities->enabled = true;
    identities->duringStateQuery = [entered, released] {
        *entered = true;
        released.wait();
    };
    bool done = false;
    spawnDetached([&]() -> Task<void> {
        co_await p.refresh(mail.container, std::string(kAccount), false);
        done = true;
    });
    test::runMainLoopUntil([&] { return entered->load(); });
    // The query is blocked on the publisher's executor while the main thread clears. When the
    // answer comes, the pass it belongs to is out of date.
    p.clear();
    release->set_value();
    test::runMainLoopUntil([&] { return done && !p.isClearing(); });
    // The answer to the query is still published; only the registration that would have followed
    // is dropped.
    EXPECT_TRUE(p.isProviderEnabled.get());
    EXPECT_TRUE(identities->replaced().empty());
    EXPECT_TRUE(store.available().empty());
}

// MARK: lookup

TEST_F(CodePublisherTest, CodeForThreadIsTheNewestCodeOfAnUnreadInboxMessageOfItsAccount) {
    auto& p = makePublisher();
    addMail(account, "m-old", "482913", 1, {"INBOX", "UNREAD"}, false, "t1");
    // Shares thread t1 with the older message, so the lookup has to choose: day 2 wins over day 1.
    addMail(account, "m-new", "918273", 2, {"INBOX", "UNREAD"}, false, "t1");
    addMail(account, "m-solo", "555123", 3, {"INBOX", "UNREAD"}, false, "t2");
    refresh();
    auto& context = mail.container->mainContext();
    auto thread = [&](const std::string& id) { return threadFor(context, account, id); };
    // Reads the thread anew from the database on each call, so a change made to one result does
    // not carry over to the next.
    auto source = [&](const std::string& id) { return VerificationCodeAutoFill::loadThreadCodeSource(context, thread(id)); };

    auto t1 = source("t1");
    ASSERT_TRUE(p.code(t1));
    EXPECT_EQ(p.code(t1)->id(), key("m-new"));

    // Read, archived, spam or trash: the code stays in memory but the thread shows none.
    for (auto change : std::vector<std::function<void(GmailMessage&)>>{
             [](GmailMessage& m) { m.isRead = true; }, [](GmailMessage& m) { m.setLabelIds({"UNREAD"}); },
             [](GmailMessage& m) { m.setLabelIds({"INBOX", "SPAM"}); },
             [](GmailMessage& m) { m.setLabelIds({"INBOX", "TRASH"}); }}) {
        // Only this loaded copy is changed. The database and the publisher's list stay as they
        // were, so the message state given to the lookup decides the outcome.
        ThreadCodeSource changed = source("t2");
        ASSERT_EQ(changed.messages.size(), 1u);
        change(changed.messages.front());
        EXPECT_EQ(p.code(changed), std::nullopt);
    }
    EXPECT_EQ(p.availableCodes->size(), 3u);

    // Another account's thread, a thread without an account, the switch off.
    ThreadCodeSource foreign = source("t2");
    // The messages are unchanged, but the address no longer matches the account the code was
    // stored for.
    foreign.accountEmail = kOtherAccount;
    EXPECT_EQ(p.code(foreign), std::nullopt);
    ThreadCodeSource orphan = source("t2");
    orphan.thread.account.reset();
    EXPECT_EQ(p.code(orphan), std::nullopt);
    // The codes are still in memory at this point; the lookup checks the switch itself and does
    // not depend on a clearing pass.
    defaults.set(VerificationCodeAutoFill::kEnabledDefaultsKey, false);
    EXPECT_EQ(p.code(source("t2")), std::nullopt);
}

TEST_F(CodePublisherTest, RemoveConsumedCodeTouchesMemoryOnly) {
    auto& p = makePublisher();
    addMail(account, "m1", "482913", 1);
    addMail(account, "m2", "918273", 2);
    refresh();
    int notices = 0;
    // Counts change notices, so that removing an unknown id can be told apart from a write of the
    // same list.
    auto watch = p.availableCodes.observe([&](const auto&) { ++notices; });
    p.removeConsumedCode("nope");
    EXPECT_EQ(notices, 0);
    p.removeConsumedCode(key("m2"));
    EXPECT_EQ(ids(p.availableCodes.get()), std::vector<std::string>{key("m1")});
    // Store and registry keep both codes: recording the use is left to whoever copied the code.
    EXPECT_EQ(store.available().size(), 2u);
    EXPECT_EQ(identities->registered().size(), 2u);
}

TEST_F(CodePublisherTest, SwitchDefaultsToOnAndReadsOnlyABoolean) {
    auto& p = makePublisher();
    EXPECT_TRUE(p.isEnabled());
    // A text value does not turn the switch off, whatever it says; only Boolean false does.
    defaults.set(VerificationCodeAutoFill::kEnabledDefaultsKey, "NO");
    EXPECT_TRUE(p.isEnabled());
    defaults.set(VerificationCodeAutoFill::kEnabledDefaultsKey, false);
    EXPECT_FALSE(p.isEnabled());
}

TEST_F(CodePublisherTest, StoreFolderAndFileAreOwnerOnly) {
    makePublisher();
    addMail(account, "m1", "482913", 1);
    refresh();
    struct stat st {};
    ASSERT_EQ(::stat(store.fileURL().c_str(), &st), 0);
    // The mask removes the file type and keeps the permission, set-id and sticky bits, so the
    // comparison allows no extra bit.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(store.fileURL().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// MARK: the shared registry

TEST_F(CodePublisherTest, TheSharedRegistryFollowsTheStoreAndTheProviderIsSwitchedOnByTheApplication) {
    // Store and registry use the same folder here, with the real registry in place of the fake.
    const fs::path shared = codesDir.path() / "shared";
    store = VerificationCodeStore(shared);
    identities.reset();
    appInfo = AppInfo({{"QuillpostNativeAutoFill", true}});
    publisher = std::make_unique<VerificationCodeAutoFill>(
        store, VerificationCodeAutoFill::Environment{&defaults, &appInfo, std::make_shared<RegistryCredentialIdentityStore>(shared)});
    auto& p = *publisher;
    addMail(account, "m1", "482913", 1);
    refresh();

    // A second object on the same folder, so the checks read what the publisher wrote to the file
    // and not its state in memory.
    const CredentialIdentityRegistry registry(shared);
    EXPECT_TRUE(p.isProviderEnabled.get());
    // The test did not switch it on itself, so the refresh must have done so.
    EXPECT_TRUE(registry.isEnabled());
    EXPECT_EQ(registry.identities(), std::vector<CredentialIdentity>{p.availableCodes->front().identity()});
    struct stat st {};
    ASSERT_EQ(::stat(registry.fileURL().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(shared.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // The feature switched off: the identities go, the provider stays on.
    defaults.set(VerificationCodeAutoFill::kEnabledDefaultsKey, false);
    // With the feature off this is a clearing pass, which withdraws the identities but leaves the
    // provider's own switch alone.
    refresh();
    EXPECT_TRUE(registry.identities().empty());
    EXPECT_TRUE(registry.isEnabled());

    // Switched off in the registry during the run: honoured, nothing registered.
    defaults.remove(VerificationCodeAutoFill::kEnabledDefaultsKey);
    registry.setEnabled(false);
    // Switching on must not be repeated by each pass, or this refresh would undo the choice just
    // made in the registry.
    refresh();
    EXPECT_FALSE(p.isProviderEnabled.get());
    EXPECT_TRUE(registry.identities().empty());
    // The code is found again and offered in the application; only its registration is left out.
    EXPECT_EQ(ids(p.availableCodes.get()), std::vector<std::string>{key("m1")});
}
