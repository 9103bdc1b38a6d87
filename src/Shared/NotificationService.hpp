#pragma once

// The application's one contact with the desktop's notifications: the two button sets,
// the permission check, one notification per new verification code, and what the user's
// responses do, including the copy-code path that the thread rows use as well. Main actor only.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "AutoFillShared/VerificationCode.hpp"
#include "AutoFillShared/VerificationCodeStore.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Concurrency/TaskScope.hpp"
#include "Platform/Observation/Observable.hpp"
#include "Shared/NotificationCenter.hpp"
#include "Shared/Pasteboard.hpp"

namespace quill {

class NotificationService {
public:
    static constexpr const char* kNewEmailCategory = "NEW_EMAIL";
    static constexpr const char* kVerificationCodeCategory = "VERIFICATION_CODE";
    static constexpr const char* kMarkReadAction = "MARK_READ";
    static constexpr const char* kArchiveAction = "ARCHIVE";
    static constexpr const char* kCopyCodeAction = "COPY_CODE";
    static constexpr const char* kCodeIDKey = "verificationCodeID";
    static constexpr const char* kThreadIDKey = "threadId";
    static constexpr const char* kCodeRequestPrefix = "code-";

    // The copy operation's own failures; `what()` is the text shown to the user.
    class CodeCopyError : public std::runtime_error {
    public:
        enum class Case { clipboardUnavailable, cleanupFailed };
        static CodeCopyError clipboardUnavailable();
        static CodeCopyError cleanupFailed(const std::string& detail);
        Case errorCase() const { return case_; }

    private:
        CodeCopyError(Case errorCase, const std::string& description) : std::runtime_error(description), case_(errorCase) {}
        Case case_;
    };

    enum PresentationOption : unsigned { none = 0, banner = 1, list = 2, sound = 4, badge = 8 };

    // `generalPasteboard` is the clipboard the notification's "Copy Code" writes to;
    // `openCodeStore` opens the code store the code publisher fills and is called off the main
    // actor.
    NotificationService(NotificationCenter& center, Pasteboard& generalPasteboard,
                        std::function<VerificationCodeStore()> openCodeStore);
    NotificationService(const NotificationService&) = delete;
    NotificationService& operator=(const NotificationService&) = delete;

    Observable<bool> isPermissionGranted{false};

    std::function<void(const std::string& threadId)> onMarkRead;
    std::function<void(const std::string& threadId)> onArchive;
    std::function<void(const std::string& threadId)> onOpenThread;
    std::function<void(const std::string& message)> onCodeCopyError;
    std::function<Task<void>(VerificationCode)> onCodeCopied;

    // The two button sets, as they are handed to the center.
    static std::vector<NotificationCategory> categories();
    // The notification that announces one code.
    static NotificationRequest codeNotification(const VerificationCode& code);

    // Makes this service the center's listener for responses; each response runs as a task
    // of the service.
    void becomeDelegate();

    Task<void> requestPermission();
    // One notification per code, in order, each added only after the previous one's outcome.
    Task<void> postCodeNotifications(std::vector<VerificationCode> codes);
    // How a notification that arrives while the application is in front is shown.
    unsigned userNotificationCenterWillPresent(const NotificationRequest& request) const;
    // What a response does: the copy-code path, or a thread callback.
    Task<void> userNotificationCenterDidReceive(NotificationResponse response);
    // Uses the code for good, puts it on `pasteboard`, withdraws its notification and lets
    // the owner move its mail to the trash. `now` is in reference seconds.
    Task<void> copyVerificationCode(std::string id, VerificationCodeStore store, Pasteboard& pasteboard, double now);

private:
    void registerCategories();

    NotificationCenter& center_;
    Pasteboard& generalPasteboard_;
    std::function<VerificationCodeStore()> openCodeStore_;
    TaskScope responses_;
};

}  // namespace quill
