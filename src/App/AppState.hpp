#pragma once

// The application state: the one place where the long-lived services are created and
// connected (sign-in, reachability, notifications, the code publisher, the undo centre, and
// once the store is open the REST client and the sync engine), the app-wide error, and the session and account
// operations that keep the sign-in service and the stored accounts in step. Main actor only;
// holds no GTK object.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "API/GmailAPIClient.hpp"
#include "App/BadgeSink.hpp"
#include "Auth/AuthService.hpp"
#include "AutoFill/VerificationCodeAutoFill.hpp"
#include "AutoFill/VerificationCodeUpdate.hpp"
#include "Data/Account.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/SerialTaskQueue.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Concurrency/TaskScope.hpp"
#include "Platform/Observation/Observable.hpp"
#include "Platform/Store/ModelContainer.hpp"
#include "Shared/NetworkMonitor.hpp"
#include "Shared/NotificationCenter.hpp"
#include "Shared/NotificationService.hpp"
#include "Shared/Pasteboard.hpp"
#include "Shared/ThreadUndoSnapshot.hpp"
#include "Shared/UndoActionCenter.hpp"
#include "Sync/SyncEngine.hpp"

namespace quill {

class AppState {
public:
    // The one app-wide error; a new value (new id) each time, so the same text shows again.
    struct ActionError {
        std::string id;
        std::string message;
        bool operator==(const ActionError&) const = default;
    };
    struct SessionRestorationError {
        std::string id;
        std::string message;
        bool operator==(const SessionRestorationError&) const = default;
    };

    // The account to fall back to after the signed-in one is removed.
    struct AccountSnapshot {
        std::string emailAddress;
        std::string displayName;
        bool operator==(const AccountSnapshot&) const = default;
    };

    // What the state is built over. The process passes its own; tests pass fakes where the
    // desktop cannot be reached.
    struct Environment {
        UserDefaults& defaults;
        const AppInfo& appInfo;
        HttpTransport& transport;
        OAuthSignIn& signInLibrary;
        // None: the state makes the process's one sign-in service over the four above.
        AuthService* authService = nullptr;
        NotificationCenter& notificationCenter;
        Pasteboard& pasteboard;
        std::unique_ptr<NetworkMonitor> networkMonitor;
        // None: the badge is not shown anywhere.
        std::unique_ptr<BadgeSink> badgeSink;
        // None: the code store of the configured mode.
        std::optional<VerificationCodeStore> codeStore;
        VerificationCodeAutoFill::Environment codeEnvironment;
        // The undo offers' clock; none: the boot clock.
        Clock* undoClock = nullptr;
    };

    static constexpr const char* kRestoreErrorPrefix = "Quillpost could not restore the saved account. ";
    static constexpr std::chrono::seconds kUndoLifetime{15};

    // Creates the services; nothing is started, read or requested.
    explicit AppState(Environment environment);
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    AuthService& authService() { return *authService_; }
    const AuthService& authService() const { return *authService_; }
    NetworkMonitor& networkMonitor() { return *networkMonitor_; }
    NotificationService& notificationService() { return *notificationService_; }
    VerificationCodeAutoFill& verificationCodeAutoFill() { return *verificationCodeAutoFill_; }
    UndoActionCenter& undoCenter() { return *undoCenter_; }
    const std::shared_ptr<ModelContainer>& modelContainer() const { return modelContainer_; }
    GmailAPIClient* apiClient() const { return apiClient_.get(); }
    // The one sync engine over the one client; none before `configure`. Views observe its
    // pages, sync state and recorded failure, and run thread changes through it.
    SyncEngine* syncEngine() const { return syncEngine_.get(); }
    bool isConfigured() const { return modelContainer_ != nullptr; }

    Observable<bool> isCheckingSession{true};
    AlwaysObservable<std::optional<SessionRestorationError>> sessionRestorationError;
    AlwaysObservable<std::optional<ActionError>> actionError;
    // A thread a notification asked to open; the mailbox clears it once opened.
    Observable<std::optional<std::string>> pendingThreadId;

    bool isAuthenticated() const { return authService_->isAuthenticated.get(); }
    // The signed-in user's name when it says more than the address; none otherwise.
    std::optional<std::string> currentSenderDisplayName() const;

    // Once the store is open: the REST client, the sync engine, the notification delegate and
    // the callbacks between the services. Later calls, with any container, change nothing.
    void configure(std::shared_ptr<ModelContainer> container);

    void presentActionError(std::string message);
    // The caller's sentence, then the sync engine's recorded failure when there is one.
    void presentSyncError(std::string message);
    void updateBadgeCount(std::int64_t count);

    // Codes found in saved mail: passed on only when they belong to the signed-in address.
    Task<void> receivePersistedCodes(VerificationCodeUpdate update);
    // The copy button of a thread row; failures refresh the codes, then become the action error.
    Task<void> copyVerificationCode(VerificationCode code);
    Task<void> refreshVerificationCodes();

    // One 15-second offer to put the threads back; nothing for an empty list. Undoing asks the
    // sync engine to restore each snapshot; failures become the action error.
    void registerUndo(std::string title, std::string undoFailureMessage, std::vector<ThreadUndoSnapshot> snapshots);
    // What a partly failed undo says: the caller's sentence and the cause for one thread, the
    // counts for several.
    static std::string undoFailureText(const BulkOperationResult& result, const std::string& undoFailureMessage);

    // The saved sign-in, checked again; never throws (a failure is sessionRestorationError).
    Task<void> restoreSession();
    Task<void> signIn();
    Task<void> addAccount();
    Task<void> switchAccount(Account account);
    // Removes the account: its sign-in and its stored mail. The first part happens at once,
    // the rest in a task of the state's; failures become the action error.
    void signOut(std::string email);
    // The same, for callers that wait for the end; failures are thrown instead.
    Task<void> removeAccount(std::string email);

    // Marks the account with this address active (creating its row when missing) and every
    // other account inactive, then saves; empties the code publisher first.
    Task<void> setActiveAccount(std::string email, std::string displayName);
    // The first other stored account, in address order ignoring case, that still has a saved
    // sign-in; none when there is no such account or no store.
    Task<std::optional<AccountSnapshot>> fallbackAccountSnapshot(std::string excluding);

private:
    // What happens at once when an account is removed.
    void beginRemoval(const std::string& email);
    Task<void> runRemoval(std::string email);
    Task<void> removeAccountData(std::string email);
    // The session of the old account is over: the engine's caches and the undo offer go.
    void accountDidChange();
    // A notification's thread action, run through the engine in a task of the state's.
    void spawnNotificationThreadAction(std::string threadId, Task<bool> (SyncEngine::*action)(std::string));
    void installCallbacks();

    UserDefaults& defaults_;
    const AppInfo& appInfo_;
    HttpTransport& transport_;
    Pasteboard& pasteboard_;
    std::unique_ptr<AuthService> ownAuthService_;
    AuthService* authService_;
    std::unique_ptr<NetworkMonitor> networkMonitor_;
    std::unique_ptr<NotificationService> notificationService_;
    std::unique_ptr<VerificationCodeAutoFill> verificationCodeAutoFill_;
    std::unique_ptr<UndoActionCenter> undoCenter_;
    std::unique_ptr<BadgeSink> badgeSink_;
    Subscription signOutFailureWatch_;

    std::shared_ptr<ModelContainer> modelContainer_;
    std::unique_ptr<GmailAPIClient> apiClient_;
    std::unique_ptr<SyncEngine> syncEngine_;
    // The engine's failures, for a saved sign-in refused for good.
    Subscription refusalWatch_;

    // Removals one at a time: the second picks its fallback after the first has ended.
    SerialTaskQueue removals_;
    // Callbacks installed in other objects reach the state only through this.
    std::shared_ptr<AppState*> self_ = std::make_shared<AppState*>(this);
    TaskScope tasks_;  // last: its tasks use the members above
};

}  // namespace quill
