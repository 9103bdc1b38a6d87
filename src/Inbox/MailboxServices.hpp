#pragma once

// What the application lends the mailbox browser: the store, the settings, the engine and
// the pieces of the application state it reads, observes or calls. The application builds
// it over its state; tests build it over their own parts. Pointers are not owned and
// outlive the mailbox.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Inbox/ThreadListEngine.hpp"
#include "Inbox/ThreadListModel.hpp"
#include "Platform/AppInfo/AppInfo.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Observation/Observable.hpp"
#include "Platform/Store/ModelContainer.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Shared/NetworkMonitor.hpp"
#include "Shared/ThreadUndoSnapshot.hpp"

namespace quill {

struct MailboxServices {
    std::shared_ptr<ModelContainer> container;
    // The lists' store reads, on one actor with one connection, so that a new list reads its
    // first page at once; none: each list opens its own.
    std::shared_ptr<ThreadPageReader> pageReader;
    UserDefaults* defaults = nullptr;
    // The configuration that holds the minified-sidebar flag; none: the process's.
    const AppInfo* appInfo = nullptr;
    // The poll interval's and the sidebar sequences' clock; none: the boot clock.
    Clock* clock = nullptr;
    // None while the store is not configured.
    ThreadListEngine* engine = nullptr;
    // Keeps an engine made for the mailbox (an adapter) alive as long as any copy.
    std::shared_ptr<ThreadListEngine> engineOwner;

    Observable<std::optional<std::string>>* currentUserEmail = nullptr;
    std::function<std::optional<std::string>()> currentSenderDisplayName;
    // None: always connected, and no offline banner.
    NetworkMonitor* networkMonitor = nullptr;
    // A thread a notification asked to open; the mailbox clears it once shown.
    Observable<std::optional<std::string>>* pendingThreadId = nullptr;

    std::function<Task<void>()> refreshVerificationCodes;
    // The code publisher the rows' copy-code buttons observe, and the application's copy
    // action (reports its own failures); without both the rows offer no copy-code button.
    VerificationCodeAutoFill* codePublisher = nullptr;
    std::function<Task<void>(VerificationCode)> copyVerificationCode;
    std::function<void(std::string message)> presentActionError;
    std::function<void(std::string sentence)> presentSyncError;
    std::function<void(std::string title, std::string undoFailureMessage, std::vector<ThreadUndoSnapshot>)>
        registerUndo;
    std::function<void(std::int64_t count)> updateBadgeCount;
    // A new, empty message from the address, with the sender's name when there is one.
    std::function<void(std::string fromEmail, std::optional<std::string> fromDisplayName)> openNewMessage;
    // The message views' pool, which renders the first rows' newest bodies ahead; empty:
    // nothing is rendered ahead.
    std::function<bool(const std::string& messageId)> hasPrerendered;
    std::function<void(const std::string& messageId, const std::string& html)> prerenderMessage;

    std::optional<std::string> signedInEmail() const {
        return currentUserEmail ? currentUserEmail->get() : std::nullopt;
    }
    bool isConnected() const { return !networkMonitor || networkMonitor->isConnected.get(); }
    Clock& timerClock() const { return clock ? *clock : bootClock(); }
    const AppInfo& configuration() const { return appInfo ? *appInfo : AppInfo::shared(); }

    // What every thread list of the mailbox is given.
    ThreadListServices threadListServices() const {
        ThreadListServices services;
        services.engine = engine;
        services.pageReader = pageReader;
        auto* email = currentUserEmail;
        services.currentUserEmail = [email]() -> std::optional<std::string> {
            return email ? email->get() : std::nullopt;
        };
        services.registerUndo = registerUndo;
        services.presentSyncError = presentSyncError;
        services.updateBadgeCount = updateBadgeCount;
        services.hasPrerendered = hasPrerendered;
        services.prerenderMessage = prerenderMessage;
        services.codePublisher = codePublisher;
        services.copyVerificationCode = copyVerificationCode;
        return services;
    }
};

}  // namespace quill
