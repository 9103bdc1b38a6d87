#pragma once

// The code publisher: keeps the shared code file in step with the unread inbox mail of the
// signed-in account, keeps the codes on offer in memory for the thread rows, hands every new
// code to the notification service once per run, and keeps the credential identity registry
// in step with the file. Main actor only; the file, the mail store and the detector are used
// on the publisher's own serial executor, so its store operations run in the order they were
// asked for and a clear() asked after a write always lands after it.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AutoFill/CredentialIdentityStore.hpp"
#include "AutoFill/VerificationCodeUpdate.hpp"
#include "AutoFillShared/VerificationCode.hpp"
#include "AutoFillShared/VerificationCodeStore.hpp"
#include "Data/GmailMessage.hpp"
#include "Data/GmailThread.hpp"
#include "Platform/Concurrency/Executor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Concurrency/TaskScope.hpp"
#include "Platform/Observation/Observable.hpp"
#include "Platform/Store/ModelContainer.hpp"

namespace quill {

class AppInfo;
class ModelContext;
class UserDefaults;

// What the per-thread lookup reads of one thread: the thread, its account's address and its
// messages. Load it off the main actor with VerificationCodeAutoFill::loadThreadCodeSource.
struct ThreadCodeSource {
    GmailThread thread;
    std::optional<std::string> accountEmail;
    std::vector<GmailMessage> messages;
};

class VerificationCodeAutoFill {
public:
    static constexpr const char* kEnabledDefaultsKey = "verificationCodeAutoFillEnabled";
    static constexpr const char* kNativeAutoFillKey = "QuillpostNativeAutoFill";

    // What the publisher reads and talks to; every member left empty takes the process's own.
    struct Environment {
        UserDefaults* defaults = nullptr;
        const AppInfo* appInfo = nullptr;
        // The registry the helper reads; by default the one in the shared folder (used only in
        // the native AutoFill mode).
        std::shared_ptr<CredentialIdentityStore> identityStore;
    };

    explicit VerificationCodeAutoFill(std::optional<VerificationCodeStore> store = std::nullopt);
    VerificationCodeAutoFill(std::optional<VerificationCodeStore> store, Environment environment);
    ~VerificationCodeAutoFill();
    VerificationCodeAutoFill(const VerificationCodeAutoFill&) = delete;
    VerificationCodeAutoFill& operator=(const VerificationCodeAutoFill&) = delete;

    // Opens the store this publisher fills: the one it was given, else the store of the
    // configured mode (the shared folder in the native AutoFill mode, else the application's
    // private folder). Opening does file I/O: call it off the main actor. It holds nothing of
    // the publisher and may outlive it.
    std::function<VerificationCodeStore()> storeOpener() const;
    // Whether the application configuration turns the native AutoFill mode on.
    static bool supportsNativeAutoFill(const AppInfo& appInfo);
    // The user's switch ("verificationCodeAutoFillEnabled", true when unset).
    bool isEnabled() const;
    // Calls `fn` on the main actor whenever the switch changes.
    [[nodiscard]] Subscription observeSwitch(std::function<void()> fn) const;

    // Observed state for the settings screen and the thread rows.
    Observable<bool> isProviderEnabled{false};
    Observable<std::vector<VerificationCode>> availableCodes;
    Observable<std::optional<std::string>> errorMessage;

    // Set once by the owner: receives each batch of codes not announced before in this run.
    std::function<Task<void>(std::vector<VerificationCode>)> onNewCodes;

    // Rebuilds the stored list from the account's unread inbox mail. Requests that arrive
    // while a pass runs collapse into the latest, which the running loop takes; the caller
    // that started the loop returns when no request waits. The loop is the publisher's own
    // task: a caller that is cancelled or goes away stops waiting, and the loop goes on.
    // Never throws.
    Task<void> refresh(std::shared_ptr<ModelContainer> container, std::optional<std::string> accountEmail,
                       bool isDemoMode);
    // Merges the codes of one saved batch without a fetch. Never throws.
    Task<void> receive(VerificationCodeUpdate update);
    // Memory only: drops the code with this id from `availableCodes`.
    void removeConsumedCode(const std::string& id);
    // Empties the stored list (used codes stay used) and stops work in flight. Returns at
    // once; the file is cleared on the publisher's executor after every store operation
    // asked for before, and `availableCodes` empties when that is done.
    void clear();
    // True while a clear() has not finished its file work.
    bool isClearing() const { return clearsInFlight_ > 0; }

    // The newest code on offer that belongs to one of the thread's unread inbox messages.
    std::optional<VerificationCode> code(const ThreadCodeSource& source) const;
    // Reads what code() needs of a thread. Blocks on the store: off the main actor.
    static ThreadCodeSource loadThreadCodeSource(ModelContext& context, const GmailThread& thread);
    // The ids of the messages whose codes are on offer now.
    std::set<std::string> offeredMessageIds() const;
    // What code() needs of each of a list's threads, reading only the messages named in
    // `offeredMessageIds` that could offer a code, and of them only the id, owner and state
    // fields code() reads: while the offered codes are among those ids, code() answers for
    // such a source as for one with all the thread's messages. Keyed by thread id; a thread
    // without such a message is left out (it has no code). Blocks on the store: off the main
    // actor.
    static std::map<std::string, ThreadCodeSource> loadOfferedCodeSources(
        ModelContext& context, const std::vector<GmailThread>& threads, const std::set<std::string>& offeredMessageIds);
    // The messages whose codes are offered: the account's unread inbox mail outside spam and trash.
    static bool isEligible(const GmailMessage& message, const std::optional<PersistentID<Account>>& account);

private:
    struct RefreshRequest {
        std::shared_ptr<ModelContainer> container;
        std::optional<std::string> accountEmail;
        bool isDemoMode = false;
    };

    bool nativeMode() const;
    Task<void> refreshLoop();
    Task<void> refreshPass(RefreshRequest request);
    Task<void> runRefreshPass(RefreshRequest request);
    Task<void> receiveUpdate(VerificationCodeUpdate update);
    Task<void> notifyNewCodes(std::vector<VerificationCode> codes);
    Task<void> registerIdentities(int generation);
    Task<void> registerIdentitiesReportingFailure(int generation);
    Task<void> withdrawIdentities(int generation);
    void finishClear(std::optional<std::string> failure);

    std::optional<VerificationCodeStore> storeOverride_;
    UserDefaults* defaults_;
    const AppInfo* appInfo_;
    std::shared_ptr<CredentialIdentityStore> identityStore_;

    bool isRefreshing_ = false;
    std::optional<RefreshRequest> pendingRefresh_;
    int generation_ = 0;
    std::set<std::string> notifiedCodes_;
    std::size_t clearsInFlight_ = 0;

    // Lets work finishing on the executor find out whether the publisher is still there.
    std::shared_ptr<VerificationCodeAutoFill*> self_;
    SerialExecutor storeActor_{"VerificationCodes"};
    TaskScope refreshLoop_;  // last: the loop uses the members above
};

}  // namespace quill
