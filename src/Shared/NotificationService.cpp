/*
 * Posts verification-code notifications and turns the user's responses into work. The constructor
 * hands the button sets to the center, but responses are heard only after becomeDelegate has set
 * the handler, which starts a task for each one. A copy-code response opens the code store on a
 * worker and goes through copyVerificationCode; other responses look up a thread id and call one
 * of the owner's callbacks. Requests built here and responses read later share the same
 * identifiers and user-info keys, so both sides must stay alike.
 */
#include "Shared/NotificationService.hpp"

#include <chrono>

#include "Platform/Log/Log.hpp"
#include "Platform/Time/Date.hpp"

namespace quill {

namespace {

const Logger& notificationLog() {
    static const Logger logger("CodeNotification");
    return logger;
}

// The text of the REST client's invalid-response error, the detail when nobody cleans up.
constexpr const char* kInvalidResponseText = "Received an invalid response from the server.";

}  // namespace

std::optional<std::string> userInfoString(const NotificationUserInfo& userInfo, const std::string& key) {
    auto found = userInfo.find(key);
    if (found == userInfo.end()) return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&found->second)) return *text;
    return std::nullopt;
}

NotificationService::CodeCopyError NotificationService::CodeCopyError::clipboardUnavailable() {
    return CodeCopyError(Case::clipboardUnavailable, "The verification code couldn't be copied. Its email was kept.");
}

NotificationService::CodeCopyError NotificationService::CodeCopyError::cleanupFailed(const std::string& detail) {
    return CodeCopyError(Case::cleanupFailed, "Code copied, but its email couldn't be moved to Trash. " + detail);
}

NotificationService::NotificationService(NotificationCenter& center, Pasteboard& generalPasteboard,
                                         std::function<VerificationCodeStore()> openCodeStore)
    : center_(center),
      generalPasteboard_(generalPasteboard),
      openCodeStore_(std::move(openCodeStore)) {
    registerCategories();
}

// The third field marks a button as destructive, which here applies to Archive alone.
std::vector<NotificationCategory> NotificationService::categories() {
    return {
        {kNewEmailCategory, {{kMarkReadAction, "Mark as Read", false}, {kArchiveAction, "Archive", true}}},
        {kVerificationCodeCategory, {{kCopyCodeAction, "Copy Code", false}}},
    };
}

void NotificationService::registerCategories() { center_.setNotificationCategories(categories()); }

// The handler holds a bare pointer to this service, so the service has to outlive every response
// the center delivers.
void NotificationService::becomeDelegate() {
    center_.setResponseHandler([this](NotificationResponse response) {
        responses_.spawn([this, response = std::move(response)]() -> Task<void> {
            co_await userNotificationCenterDidReceive(response);
        });
    });
}

// MARK: permission and posting

Task<void> NotificationService::requestPermission() {
    bool granted = false;
    try {
        granted = co_await center_.requestAuthorization();
    } catch (const Cancelled&) {
        // Cancellation is passed on before the general handler can take it for a refusal, so a
        // cancelled check leaves isPermissionGranted as it was.
        throw;
    } catch (const std::exception&) {
        granted = false;
    }
    isPermissionGranted = granted;
}

// The code's id travels twice: in userInfo, where the response handler reads it, and in the
// request identifier. An id of "7" gives "code-7", the name copyVerificationCode rebuilds to
// withdraw the notification.
NotificationRequest NotificationService::codeNotification(const VerificationCode& code) {
    NotificationContent content;
    content.title = "Verification code from " + code.sender();
    content.body = code.code() + " \u2014 " + code.accountEmail();
    content.defaultSound = true;
    content.categoryIdentifier = kVerificationCodeCategory;
    content.userInfo = {{kCodeIDKey, code.id()}};
    return NotificationRequest{kCodeRequestPrefix + code.id(), std::move(content)};
}

// A rejected notification is logged and the loop goes on to the next code; only cancellation ends
// it early.
Task<void> NotificationService::postCodeNotifications(std::vector<VerificationCode> codes) {
    for (const auto& code : codes) {
        NotificationRequest request = codeNotification(code);
        const auto start = std::chrono::steady_clock::now();
        notificationLog().info("Submitting verification-code notification to the notification server");
        std::optional<std::string> rejection;
        try {
            co_await center_.add(std::move(request));
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception& e) {
            rejection = e.what();
        }
        if (rejection) {
            notificationLog().error("the notification server rejected verification-code notification: %{private}s", *rejection);
        } else {
            // The clock difference is in seconds, so 0.25 becomes 250 ms. It includes the time
            // spent suspended in the center's add.
            const double milliseconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1000.0;
            notificationLog().info("the notification server accepted verification-code notification in %{public}f ms",
                                   milliseconds);
        }
    }
}

// The options are bit flags: a verification code gives 1 | 2 | 4 = 7, and other categories give 0,
// so they are not shown in front.
unsigned NotificationService::userNotificationCenterWillPresent(const NotificationRequest& request) const {
    if (request.content.categoryIdentifier != kVerificationCodeCategory) return none;
    notificationLog().info("the notification server requested foreground presentation of verification-code notification");
    return banner | list | sound;
}

// MARK: responses

Task<void> NotificationService::userNotificationCenterDidReceive(NotificationResponse response) {
    const auto codeID = userInfoString(response.userInfo, kCodeIDKey);
    // Both conditions are needed: a copy response without a string code id goes on to the thread
    // lookup below.
    if (response.actionIdentifier == kCopyCodeAction && codeID) {
        std::optional<std::string> failure;
        std::optional<VerificationCodeStore> store;
        try {
            store = co_await onWorker(openCodeStore_);
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // The store is empty when opening it failed; the copy is then skipped and the opening
        // error is the one reported.
        if (store) {
            try {
                co_await copyVerificationCode(*codeID, *store, generalPasteboard_,
                                              secondsSinceReferenceDate(std::chrono::system_clock::now()));
            } catch (const Cancelled&) {
                throw;
            } catch (const std::exception& e) {
                failure = e.what();
            }
        }
        // Withdrawn whether the copy succeeded or failed, and by the response's own identifier. A
        // cancelled copy has already left the function and does not reach this.
        center_.removeDeliveredNotifications({response.requestIdentifier});
        if (failure) {
            // The callback is copied first, so it stays alive even if it replaces onCodeCopyError
            // while running.
            if (auto report = onCodeCopyError) report(*failure);
        }
        co_return;
    }

    const auto threadID = userInfoString(response.userInfo, kThreadIDKey);
    if (!threadID) co_return;
    std::function<void(const std::string&)> callback;
    if (response.actionIdentifier == kMarkReadAction)
        callback = onMarkRead;
    else if (response.actionIdentifier == kArchiveAction)
        callback = onArchive;
    else
        callback = onOpenThread;
    // An action that is neither mark-read nor archive, such as a click on the notification itself,
    // opens the thread. An unset callback is skipped.
    if (callback) callback(*threadID);
}

// The order matters: the code is consumed, then written to the clipboard, then its notification is
// withdrawn, and the owner's cleanup comes last. An error at one step stops the later ones but
// does not undo the earlier ones.
Task<void> NotificationService::copyVerificationCode(std::string id, VerificationCodeStore store, Pasteboard& pasteboard,
                                                     double now) {
    // Once this succeeds the code stays used, whatever happens after.
    VerificationCode consumed = co_await onWorker([store, id, now] { return store.consume(id, now); });
    pasteboard.clearContents();
    // Throwing before onCodeCopied runs is what makes the error's promise true that the email was
    // kept.
    if (!pasteboard.setString(consumed.code())) throw CodeCopyError::clipboardUnavailable();
    center_.removeDeliveredNotifications({kCodeRequestPrefix + id});
    auto copied = onCodeCopied;
    // With no owner to move the email, the copy still counts as a failed cleanup, though the code
    // is already on the clipboard.
    if (!copied) throw CodeCopyError::cleanupFailed(kInvalidResponseText);
    std::optional<std::string> cleanupFailure;
    try {
        co_await copied(consumed);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        cleanupFailure = e.what();
    }
    // The cleanup error's text is appended to a fixed sentence, so the user learns that the code
    // was copied even though its email stayed.
    if (cleanupFailure) throw CodeCopyError::cleanupFailed(*cleanupFailure);
}

}  // namespace quill
