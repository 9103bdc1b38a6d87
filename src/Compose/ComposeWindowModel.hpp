#pragma once

// The behaviour of one compose window without the toolkit: its title, which recipient rows
// show, the three recipient fields with their suggestion slot, the error alerts' texts,
// sending and draft saving with the close that follows, attachment import and the close
// veto. The window binds its widgets to this. Main actor only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Compose/ComposeState.hpp"
#include "Compose/RecipientFieldController.hpp"
#include "Compose/RecipientSuggestionOverlay.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Observation/Observable.hpp"

namespace quill {

class GmailAPIClient;
class SystemContactSuggestionProvider;

// What a compose window needs of the application; everything else comes with its state.
struct ComposeEnvironment {
    // The application's client, read each time a send, a save or an address search starts;
    // null while the application has none.
    std::function<GmailAPIClient*()> apiClient;
    // The desktop's address book; without one only the server suggests addresses.
    SystemContactSuggestionProvider* contacts = nullptr;
    // The suggestion delay's clock (tests give a fake one).
    Clock* clock = nullptr;
    // Told after the window's message was sent, with the draft it went through (none without
    // one), the conversation Gmail answered with and the window's account, so that the store
    // follows at once (the draft goes, the sent message comes); may be empty. Also told when
    // the window closed while the message was on its way.
    std::function<Task<void>(std::optional<std::string> draftId, std::string threadId, std::string accountEmail)>
        messageSent;
    // Told after the window's draft was saved (from the window or on closing it), with the
    // draft's conversation and the window's account, so that the store takes the draft in at
    // once; may be empty.
    std::function<Task<void>(std::string draftId, std::string threadId, std::string accountEmail)> draftSaved;
};

class ComposeWindowModel {
public:
    ComposeWindowModel(std::shared_ptr<ComposeState> state, ComposeEnvironment environment);
    ~ComposeWindowModel();
    ComposeWindowModel(const ComposeWindowModel&) = delete;
    ComposeWindowModel& operator=(const ComposeWindowModel&) = delete;

    ComposeState& state() { return *state_; }
    const std::shared_ptr<ComposeState>& sharedState() const { return state_; }
    RecipientFieldController& to() { return *to_; }
    RecipientFieldController& cc() { return *cc_; }
    RecipientFieldController& bcc() { return *bcc_; }
    RecipientSuggestionOverlaySlot& suggestionOverlay() { return suggestionOverlay_; }

    // MARK: Window state
    // Shown at opening when their lists are not empty; once shown, never hidden again.
    Observable<bool> showCc;
    Observable<bool> showBcc;
    // "Save Draft?" is up.
    Observable<bool> showDiscardConfirmation{false};
    // While true, closing a window with content asks first.
    Observable<bool> shouldPromptOnClose{true};
    // The text of "Attachment Failed"; present while the alert shows.
    Observable<std::optional<std::string>> attachmentImportError;
    // The window's close, given by the view: called after a successful send or save and on
    // "Discard".
    std::function<void()> dismiss;

    // The line above the form from the start, for what the window cannot edit as it came:
    // a reopened draft whose HTML holds formatting the editor cannot hold, said the one way or
    // the other as the draft keeps a quoted or forwarded block or not.
    const std::optional<std::string>& openingNotice() const { return openingNotice_; }
    // The same for a draft whose quoted or forwarded block keeps its own HTML while the text from
    // its heading on stays as it was opened.
    static constexpr const char* kQuotedBlockNotice =
        "This draft has formatting that can't be edited here. The quoted or forwarded message keeps its formatting "
        "while its lines stay as they are; once they are edited, the message is sent as the edited text.";
    static constexpr const char* kFormattingNotice =
        "This draft has formatting that can't be edited here. It is kept while the text stays as it is; once the text "
        "is changed, the message keeps its words and pictures but not that formatting.";

    // Where the cursor starts: in the body of a reply, a reply to all and a forward that has
    // recipients in To, so that the first words typed are the message's; in To otherwise.
    enum class Focus { to, body };
    Focus openingFocus() const;

    // "Edit Draft" / "New Message" / "Reply" / "Reply All" / "Forward".
    std::string navigationTitle() const;
    static std::string navigationTitle(ComposeMode mode, const std::optional<std::string>& draftId);
    // "0 B" … "1023 B", "1 KB" … "1023 KB", then "%.1f MB"; the steps are powers of two.
    static std::string formattedSize(std::size_t bytes);

    // MARK: Actions
    void showCcRow() { showCc = true; }
    void showBccRow() { showBcc = true; }
    // Sends the message; on success closes the window without asking. The recipient texts
    // still being typed become recipients first; a text that is no address stops the send
    // with "Send Failed". Answers whether the message went.
    Task<bool> sendMessage();
    // The same for a draft, with "Save Failed".
    Task<bool> saveDraft();
    // The files chosen in the file chooser, read in order as regular attachments; the first
    // that fails shows "Attachment Failed" and the rest are not read.
    Task<void> handleAttachmentSelection(std::vector<std::string> paths);
    // A chooser that failed by itself.
    void handleAttachmentSelectionError(std::string description) { attachmentImportError = std::move(description); }
    // The body editor's imports, failures thrown on: an image to be shown in the text (the
    // editor adds it to the state once it is there), any other file added for the strip.
    Task<ComposeAttachment> importInlineImage(std::string path);
    Task<void> addDroppedFileAttachment(std::string path);

    // MARK: Closing
    // Asked on every close request: false keeps the window open and shows "Save Draft?".
    bool shouldClose();
    // Whether closing would ask (the prompt is armed and the message has content).
    bool hasContentToKeep() const;
    // The three buttons of "Save Draft?".
    Task<void> confirmSaveDraft();
    void confirmDiscard();
    void confirmKeepEditing();
    // Told how the "Save Draft?" of a refused close was answered, once: true when the window
    // closed (its draft saved, its message discarded, or sent meanwhile), false when it stays
    // open (kept editing, or the save failed).
    [[nodiscard]] Subscription observeCloseAnswer(std::function<void(bool closed)> fn) {
        return closeAnswered_.connect(std::move(fn));
    }

    // The alerts' texts ("Unknown error" when the error is already gone) and their "OK".
    std::string sendErrorText() const;
    std::string saveErrorText() const;
    std::string attachmentErrorText() const;
    void dismissSendError() { state_->sendError = std::nullopt; }
    void dismissSaveError() { state_->saveError = std::nullopt; }
    void dismissAttachmentError() { attachmentImportError = std::nullopt; }

private:
    // Commits the three fields' pending text; the error text when one is no address.
    std::optional<std::string> commitPendingRecipients();
    RecipientFieldController::Search makeSearch();
    enum class Operation { send, save };
    Task<bool> sendOrSave(Operation operation);
    // Tells the observers how the open "Save Draft?" was answered; nothing when none is open.
    void answerClose(bool closed);

    std::shared_ptr<ComposeState> state_;
    ComposeEnvironment environment_;
    std::optional<std::string> openingNotice_;
    RecipientSuggestionOverlaySlot suggestionOverlay_;
    std::unique_ptr<RecipientFieldController> to_;
    std::unique_ptr<RecipientFieldController> cc_;
    std::unique_ptr<RecipientFieldController> bcc_;
    // A refused close's "Save Draft?" waits for its answer.
    bool closeQuestionOpen_ = false;
    Signal<bool> closeAnswered_;
    // Operations that finish after the window went check this before touching it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quill
