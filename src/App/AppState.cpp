#include "App/AppState.hpp"

#include <algorithm>

#include "API/APIError.hpp"
#include "Auth/TokenError.hpp"
#include "AutoFillShared/VerificationCode.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/Store/ModelContext.hpp"
#include "Platform/Text/ErrorDescription.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Platform/Time/Date.hpp"
#include "Shared/UUID.hpp"

namespace quill {

namespace {

const Logger logger("AppState");

double referenceNow() {
    return secondsSinceReferenceDate(std::chrono::system_clock::now());
}

bool isSignInRefusal(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const TokenError& tokenError) {
        return tokenError.isRefusal();
    } catch (...) {
        return false;
    }
}

}  // namespace

AppState::AppState(Environment environment)
    : defaults_(environment.defaults),
      appInfo_(environment.appInfo),
      transport_(environment.transport),
      pasteboard_(environment.pasteboard),
      authService_(nullptr) {
    if (environment.authService) {
        authService_ = environment.authService;
    } else {
        ownAuthService_ = std::make_unique<AuthService>(defaults_, appInfo_, transport_, environment.signInLibrary);
        authService_ = ownAuthService_.get();
    }
    networkMonitor_ = std::move(environment.networkMonitor);
    // The code publisher, the notification's "Copy Code" and the copy action read one store,
    // chosen by this state's configuration.
    if (!environment.codeEnvironment.appInfo) environment.codeEnvironment.appInfo = &appInfo_;
    verificationCodeAutoFill_ = std::make_unique<VerificationCodeAutoFill>(std::move(environment.codeStore),
                                                                           std::move(environment.codeEnvironment));
    notificationService_ = std::make_unique<NotificationService>(environment.notificationCenter, pasteboard_,
                                                                 verificationCodeAutoFill_->storeOpener());
    undoCenter_ = environment.undoClock ? std::make_unique<UndoActionCenter>(*environment.undoClock)
                                        : std::make_unique<UndoActionCenter>();
    badgeSink_ = std::move(environment.badgeSink);
    // A sign-in left in the keyring would come back at the next launch: the user must hear
    // that signing out did not remove it.
    signOutFailureWatch_ = authService_->signOutFailure.observe([this](const std::optional<std::string>& failure) {
        if (failure) presentActionError(*failure);
    });
}

AppState::~AppState() { *self_ = nullptr; }

std::optional<std::string> AppState::currentSenderDisplayName() const {
    const auto& email = authService_->currentUserEmail.get();
    const auto& name = authService_->currentUserName.get();
    if (!email || !name) return std::nullopt;
    // Names come from the account's profile in any script: Unicode blanks and case rules.
    std::string shown(unicode::trimmed(*name));
    if (shown.empty() || unicode::equalsFoldingCase(shown, *email)) return std::nullopt;
    return shown;
}

// MARK: - Configuration

void AppState::configure(std::shared_ptr<ModelContainer> container) {
    if (modelContainer_ || !container) return;
    modelContainer_ = std::move(container);
    apiClient_ = std::make_unique<GmailAPIClient>(authService_->tokenProvider(), transport_, appInfo_);
    std::weak_ptr<AppState*> weak = self_;
    syncEngine_ = std::make_unique<SyncEngine>(
        *apiClient_, modelContainer_, [weak](VerificationCodeUpdate update) -> Task<void> {
            // Runs on the main actor; the persistence actor waits for it.
            auto self = weak.lock();
            if (self && *self) co_await (*self)->receivePersistedCodes(std::move(update));
        });
    notificationService_->becomeDelegate();
    installCallbacks();
}

void AppState::installCallbacks() {
    std::weak_ptr<AppState*> weak = self_;
    auto alive = [](const std::weak_ptr<AppState*>& w) -> AppState* {
        auto s = w.lock();
        return s ? *s : nullptr;
    };
    verificationCodeAutoFill_->onNewCodes = [weak, alive](std::vector<VerificationCode> codes) -> Task<void> {
        if (AppState* self = alive(weak)) co_await self->notificationService_->postCodeNotifications(std::move(codes));
    };
    notificationService_->onCodeCopyError = [weak, alive](const std::string& message) {
        if (AppState* self = alive(weak)) self->presentActionError(message);
    };
    notificationService_->onCodeCopied = [weak, alive](VerificationCode code) -> Task<void> {
        AppState* self = alive(weak);
        // Without an engine the copy stands and the mail stays where it is.
        if (!self || !self->syncEngine_) throw APIError::invalidResponse();
        self->verificationCodeAutoFill_->removeConsumedCode(code.id());
        co_await self->syncEngine_->trashVerificationMessage(code);
        if (AppState* state = alive(weak)) co_await state->refreshVerificationCodes();
    };
    // A saved sign-in refused for good fails every request until the user signs in again: the
    // first sync that meets it (the one at start) asks for that at once, rather than leaving
    // the stored mail on screen with nothing said. Not inside the engine's failing run.
    refusalWatch_ = syncEngine_->observeLastError([weak, alive](const std::exception_ptr& error) {
        AppState* self = alive(weak);
        if (!self || !isSignInRefusal(error)) return;
        std::optional<std::string> email = self->authService_->currentUserEmail.get();
        if (!email) return;
        self->tasks_.spawn([weak, alive, email = *email]() -> Task<void> {
            if (AppState* state = alive(weak)) state->authService_->endRefusedSession(email);
            co_return;
        });
    });
    notificationService_->onOpenThread = [weak, alive](const std::string& threadId) {
        if (AppState* self = alive(weak))
            self->tasks_.spawn([weak, alive, threadId]() -> Task<void> {
                if (AppState* state = alive(weak)) state->pendingThreadId = threadId;
                co_return;
            });
    };
    notificationService_->onMarkRead = [weak, alive](const std::string& threadId) {
        if (AppState* self = alive(weak)) self->spawnNotificationThreadAction(threadId, &SyncEngine::markThreadRead);
    };
    notificationService_->onArchive = [weak, alive](const std::string& threadId) {
        if (AppState* self = alive(weak)) self->spawnNotificationThreadAction(threadId, &SyncEngine::archiveThread);
    };
}

void AppState::spawnNotificationThreadAction(std::string threadId, Task<bool> (SyncEngine::*action)(std::string)) {
    std::weak_ptr<AppState*> weak = self_;
    tasks_.spawn([weak, threadId = std::move(threadId), action]() -> Task<void> {
        auto self = weak.lock();
        if (!self || !*self || !(*self)->syncEngine_) co_return;
        // A refused change is put back and recorded by the engine; nothing is shown.
        (void)co_await ((*(*self)->syncEngine_).*action)(threadId);
    });
}

// MARK: - Errors and badge

void AppState::presentActionError(std::string message) { actionError = ActionError{makeUUIDString(), std::move(message)}; }

void AppState::presentSyncError(std::string message) {
    if (syncEngine_ && syncEngine_->lastError()) message += " " + syncEngine_->lastErrorDescription();
    presentActionError(std::move(message));
}

void AppState::updateBadgeCount(std::int64_t count) {
    if (badgeSink_) badgeSink_->setCount(count);
}

// MARK: - Verification codes

Task<void> AppState::receivePersistedCodes(VerificationCodeUpdate update) {
    const auto& email = authService_->currentUserEmail.get();
    // Mail saved for an account that is no longer the signed-in one: the next refresh
    // rebuilds the codes from the right account.
    if (!email || update.accountEmail != *email) co_return;
    co_await verificationCodeAutoFill_->receive(std::move(update));
}

Task<void> AppState::copyVerificationCode(VerificationCode code) {
    std::exception_ptr error;
    try {
        VerificationCodeStore store = co_await onWorker(verificationCodeAutoFill_->storeOpener());
        co_await notificationService_->copyVerificationCode(code.id(), store, pasteboard_, referenceNow());
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) co_return;
    co_await refreshVerificationCodes();
    presentActionError(errorDescription(error));
}

Task<void> AppState::refreshVerificationCodes() {
    co_await verificationCodeAutoFill_->refresh(modelContainer_, authService_->currentUserEmail.get(), false);
}

// MARK: - Undo

void AppState::registerUndo(std::string title, std::string undoFailureMessage,
                            std::vector<ThreadUndoSnapshot> snapshots) {
    if (snapshots.empty()) return;
    std::weak_ptr<AppState*> weak = self_;
    undoCenter_->schedule(
        std::move(title), kUndoLifetime,
        [weak, snapshots = std::move(snapshots), undoFailureMessage = std::move(undoFailureMessage)]() -> Task<void> {
            auto self = weak.lock();
            if (!self || !*self || !(*self)->syncEngine_) co_return;
            BulkOperationResult result = co_await (*self)->syncEngine_->restoreThreads(snapshots);
            self = weak.lock();
            if (!self || !*self || result.failureCount == 0) co_return;
            (*self)->presentActionError(undoFailureText(result, undoFailureMessage));
        });
}

std::string AppState::undoFailureText(const BulkOperationResult& result, const std::string& undoFailureMessage) {
    if (result.totalCount() == 1) {
        if (result.errors.empty() || !result.errors.begin()->second) return undoFailureMessage;
        return undoFailureMessage + " " + errorDescription(result.errors.begin()->second);
    }
    return "Undid " + std::to_string(result.successCount) + " of " + std::to_string(result.totalCount()) +
           " threads. " + std::to_string(result.failureCount) + " failed.";
}

// MARK: - Session and accounts

Task<void> AppState::setActiveAccount(std::string email, std::string displayName) {
    verificationCodeAutoFill_->clear();
    if (!modelContainer_) co_return;
    ModelContext& context = modelContainer_->mainContext();
    co_await context.beginWriting();
    bool found = false;
    for (Account& account : context.fetch<Account>()) {
        bool matches = account.emailAddress == email;
        account.isActive = matches;
        if (matches) {
            account.displayName = displayName;
            found = true;
        }
        context.update(account);
    }
    if (!found) {
        Account account(email, displayName, std::nullopt, true);
        context.insert(account);
    }
    context.save();
}

Task<void> AppState::restoreSession() {
    isCheckingSession = true;
    sessionRestorationError = std::nullopt;
    try {
        co_await authService_->restorePreviousSignIn();
        if (auto email = authService_->currentUserEmail.get()) {
            std::string name = authService_->currentUserName.get().value_or(*email);
            try {
                co_await setActiveAccount(*email, name);
            } catch (const Cancelled&) {
                throw;
            } catch (...) {
                std::string text = errorDescription(std::current_exception());
                logger.error("restoreSession: marking the account active failed — %s", text.c_str());
                sessionRestorationError = SessionRestorationError{makeUUIDString(), kRestoreErrorPrefix + text};
            }
        }
    } catch (...) {
        isCheckingSession = false;
        throw;
    }
    isCheckingSession = false;
}

Task<void> AppState::signIn() {
    AuthService::SignInResult result = co_await authService_->signIn();
    co_await setActiveAccount(result.email, result.name.value_or(result.email));
    accountDidChange();
}

Task<void> AppState::addAccount() {
    AuthService::SignInResult result = co_await authService_->signInForAdditionalAccount();
    co_await setActiveAccount(result.email, result.name.value_or(result.email));
    accountDidChange();
}

Task<void> AppState::switchAccount(Account account) {
    // The store first: when it fails the sign-in service stays on the old account.
    co_await setActiveAccount(account.emailAddress, account.displayName);
    co_await authService_->switchAccount(account.emailAddress, account.displayName);
    accountDidChange();
}

void AppState::accountDidChange() {
    if (syncEngine_) syncEngine_->resetSessionCaches();
    // An undo offer belongs to the account it was made for.
    undoCenter_->dropForAccountChange();
}

void AppState::signOut(std::string email) {
    beginRemoval(email);
    tasks_.spawn([this, email]() -> Task<void> {
        std::exception_ptr error;
        try {
            co_await runRemoval(email);
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            error = std::current_exception();
        }
        if (error) presentActionError(errorDescription(error));
    });
}

Task<void> AppState::removeAccount(std::string email) {
    beginRemoval(email);
    co_await runRemoval(std::move(email));
}

void AppState::beginRemoval(const std::string& email) {
    verificationCodeAutoFill_->clear();
    if (authService_->currentUserEmail.get() == email) {
        updateBadgeCount(0);
        undoCenter_->dropForAccountChange();
    }
}

Task<void> AppState::runRemoval(std::string email) {
    // One removal at a time: a removal queued behind another sees the account that one
    // fell back to as the signed-in one.
    SerialTaskQueue::Turn turn = co_await removals_.acquire();
    bool wasCurrent = authService_->currentUserEmail.get() == email;
    std::optional<AccountSnapshot> fallback;
    if (wasCurrent) fallback = co_await fallbackAccountSnapshot(email);

    co_await authService_->forgetAccount(email);

    if (wasCurrent) {
        // The fallback may have lost its saved sign-in meanwhile; then the next one is taken.
        if (fallback && !co_await authService_->tokenProvider().hasSavedSignIn(fallback->emailAddress))
            fallback = co_await fallbackAccountSnapshot(email);
        if (fallback) {
            co_await setActiveAccount(fallback->emailAddress, fallback->displayName);
            co_await authService_->switchAccount(fallback->emailAddress, fallback->displayName);
        } else {
            authService_->signOut();
        }
        accountDidChange();
        // Lets the views show the new account before its old data goes.
        co_await onMain([] {});
    }
    co_await removeAccountData(email);
}

Task<std::optional<AppState::AccountSnapshot>> AppState::fallbackAccountSnapshot(std::string excluding) {
    if (!modelContainer_) co_return std::nullopt;
    std::vector<Account> rows = modelContainer_->mainContext().fetch<Account>();
    std::erase_if(rows, [&](const Account& a) { return a.emailAddress == excluding; });
    std::stable_sort(rows.begin(), rows.end(), [](const Account& a, const Account& b) {
        return AuthService::emailOrderedBefore(a.emailAddress, b.emailAddress);
    });
    for (const Account& row : rows) {
        // An account without a saved sign-in cannot be switched to without signing in again.
        if (co_await authService_->tokenProvider().hasSavedSignIn(row.emailAddress))
            co_return AccountSnapshot{row.emailAddress, row.displayName};
    }
    co_return std::nullopt;
}

Task<void> AppState::removeAccountData(std::string email) {
    // On the persistence actor: deleting a large mailbox takes a while, and the main loop
    // keeps turning meanwhile. The engine exists whenever the store does.
    if (syncEngine_) co_await syncEngine_->removeStoredAccount(std::move(email));
}

}  // namespace quill
