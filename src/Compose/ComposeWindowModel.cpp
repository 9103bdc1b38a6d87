/*
 * Drives one compose window without touching a widget: it sets up three recipient fields over the
 * lists in the shared state, sends or saves through the application's client, imports files and
 * decides whether a close may go ahead. A send or save first turns half-typed addresses into
 * recipients, then awaits the state's operation, then closes the window and answers an open close
 * question, and only after that tells the application. Work that waits on a file, a send or a save
 * can finish after the model is gone, so what it needs by then is held in its own frame, or the
 * alive flag is checked first.
 */
#include "Compose/ComposeWindowModel.hpp"

#include <cstdio>
#include <utility>

#include "Compose/AddressSuggestionSearch.hpp"
#include "Compose/AttachmentFileReader.hpp"
#include "Compose/ComposeBodyContent.hpp"
#include "Compose/ContactSource.hpp"
#include "Compose/SystemContactSuggestionProvider.hpp"
#include "Platform/Text/ErrorDescription.hpp"

namespace quill {

namespace {

// The address book of a window opened without one: it knows nobody.
class NoContacts final : public ContactSource {
public:
    Access access() override { return Access::denied; }
    void enumerateContacts(const std::string&, const std::function<bool(const SystemContact&)>&) override {}
};

// Both objects are made on the first call and never deleted, so the reference stays valid until
// the process ends; models without an address book share them.
SystemContactSuggestionProvider& noContactSuggestions() {
    static auto& provider = *new SystemContactSuggestionProvider(*new NoContacts);
    return provider;
}

}  // namespace

// Members are initialised in the order the class declares them, showCc and showBcc before state_,
// so both read the parameter before it is moved from. Declaring state_ above them would make them
// dereference a null pointer.
ComposeWindowModel::ComposeWindowModel(std::shared_ptr<ComposeState> state, ComposeEnvironment environment)
    : showCc(!state->ccRecipients->empty()),
      showBcc(!state->bccRecipients->empty()),
      state_(std::move(state)),
      environment_(std::move(environment)) {
    Clock& clock = environment_.clock ? *environment_.clock : monotonicClock();
    to_ = std::make_unique<RecipientFieldController>("To:", state_->toRecipients, state_->toRecipientNames, "to",
                                                     suggestionOverlay_, makeSearch(), clock);
    cc_ = std::make_unique<RecipientFieldController>("Cc:", state_->ccRecipients, state_->ccRecipientNames, "cc",
                                                     suggestionOverlay_, makeSearch(), clock);
    bcc_ = std::make_unique<RecipientFieldController>("Bcc:", state_->bccRecipients, state_->bccRecipientNames, "bcc",
                                                      suggestionOverlay_, makeSearch(), clock);
    const std::optional<std::string>& html = state_->richHTMLBody.get();
    // The HTML is restored here only to learn whether formatting would be lost; the restored
    // content itself is dropped. The quoted-block wording needs both an HTML body and the block's
    // text as opened.
    if (html && ComposeBodyContent::restore(*html, state_->inlineAttachments()).dropsFormatting) {
        bool keepsBlock = state_->htmlBody.get() && state_->openedBlockText();
        openingNotice_ = keepsBlock ? kQuotedBlockNotice : kFormattingNotice;
    }
}

// Waiting coroutines share ownership of this flag, so they can still read it, now false, after the
// model is gone.
ComposeWindowModel::~ComposeWindowModel() { *alive_ = false; }

// Copies the environment and the account instead of capturing the model. The copy of the contacts
// pointer owns nothing, so the address book has to outlive the searches. The captures live in the
// returned function object, not in the coroutine's frame, so that object must exist while the body
// reads them.
RecipientFieldController::Search ComposeWindowModel::makeSearch() {
    // The client is read at each search, so a window opened before the application had one
    // suggests from the server once it has.
    return [environment = environment_, account = state_->fromEmail()](std::string query) -> Task<std::vector<ContactSuggestion>> {
        GmailAPIClient* client = environment.apiClient ? environment.apiClient() : nullptr;
        SystemContactSuggestionProvider& contacts = environment.contacts ? *environment.contacts : noContactSuggestions();
        AddressSuggestionSearch search(client, account, contacts);
        // Awaited here rather than passed on as a task, because the search object is a local that
        // must live until the answer is in.
        co_return co_await search.searchSuggestions(std::move(query));
    };
}

// MARK: - Texts

std::string ComposeWindowModel::navigationTitle(ComposeMode mode, const std::optional<std::string>& draftId) {
    // A draft id changes the title of a new message only; a reply reopened from a draft is still
    // "Reply".
    switch (mode) {
    case ComposeMode::new_: return draftId ? "Edit Draft" : "New Message";
    case ComposeMode::reply: return "Reply";
    case ComposeMode::replyAll: return "Reply All";
    case ComposeMode::forward: return "Forward";
    }
    return "New Message";
}

ComposeWindowModel::Focus ComposeWindowModel::openingFocus() const {
    switch (state_->mode()) {
    case ComposeMode::reply:
    case ComposeMode::replyAll: return Focus::body;
    case ComposeMode::forward: return state_->toRecipients->empty() ? Focus::to : Focus::body;
    case ComposeMode::new_: return Focus::to;
    }
    return Focus::to;
}

std::string ComposeWindowModel::navigationTitle() const { return navigationTitle(state_->mode(), state_->draftId.get()); }

std::string ComposeWindowModel::formattedSize(std::size_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    // Whole kilobytes are cut, not rounded: 1536 bytes give "1 KB" and 1048575 give "1023 KB".
    // From 1048576 on one decimal is kept, so 1572864 bytes are one and a half megabytes.
    if (bytes < 1048576) return std::to_string(bytes / 1024) + " KB";
    char text[64];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) * (1.0 / 1048576.0));
    return text;
}

std::string ComposeWindowModel::sendErrorText() const { return state_->sendError->value_or(kUnknownErrorText); }
std::string ComposeWindowModel::saveErrorText() const { return state_->saveError->value_or(kUnknownErrorText); }
std::string ComposeWindowModel::attachmentErrorText() const {
    return attachmentImportError->value_or(kUnknownErrorText);
}

// MARK: - Sending and saving

std::optional<std::string> ComposeWindowModel::commitPendingRecipients() {
    // Stops at the first invalid field. With a bad Cc, the To text has already been committed and
    // stays so, while Bcc is not looked at.
    for (RecipientFieldController* field : {to_.get(), cc_.get(), bcc_.get()}) {
        // Copied before the commit, so the error can quote what was typed whatever the commit does
        // to the input.
        std::string pending = field->currentInput.get();
        if (field->commitPendingInput() == RecipientFieldController::PendingInput::invalid)
            return "\"" + RecipientFieldController::sanitizeEmailInput(pending) + "\" in " + field->label() +
                   " is not a valid email address.";
    }
    return std::nullopt;
}

Task<bool> ComposeWindowModel::sendMessage() { co_return co_await sendOrSave(Operation::send); }

Task<bool> ComposeWindowModel::saveDraft() { co_return co_await sendOrSave(Operation::save); }

Task<bool> ComposeWindowModel::sendOrSave(Operation operation) {
    GmailAPIClient* client = environment_.apiClient ? environment_.apiClient() : nullptr;
    // Leaves before anything is committed and without setting an error text.
    if (!client) co_return false;
    auto& error = operation == Operation::send ? state_->sendError : state_->saveError;
    if (auto invalid = commitPendingRecipients()) {
        error = *invalid;
        co_return false;
    }
    // Checked after the commit, so an address that was only typed text a moment ago counts. A
    // refusal here sets no error text; a save skips the check.
    if (operation == Operation::send && !state_->canSend()) co_return false;
    // The state outlives the window while its operation runs; the window is touched
    // afterwards only when it is still there.
    std::shared_ptr<ComposeState> state = state_;
    std::shared_ptr<bool> alive = alive_;
    // Copied because environment_ goes with the model, while these callbacks are used after the
    // wait.
    auto messageSent = environment_.messageSent;
    auto draftSaved = environment_.draftSaved;
    bool done = true;
    std::optional<DraftDTO> saved;
    try {
        if (operation == Operation::send) {
            co_await state->send(*client);
        } else {
            saved = co_await state->saveDraft(*client);
            done = saved.has_value();  // nothing: the message went meanwhile
        }
    } catch (...) {
        done = false;  // the state keeps the text for "Send Failed" or "Save Failed"
    }
    if (done && *alive) {
        // Disarmed before dismiss, or a close request reaching shouldClose would find content and
        // ask again. The model has to survive the dismiss call itself, since answerClose still
        // runs on it.
        shouldPromptOnClose = false;
        if (dismiss) dismiss();
        answerClose(true);
    }
    // The window may be gone from here on: only this frame's copies are used.
    if (done && operation == Operation::send && messageSent && state->sentMessage())
        co_await messageSent(state->sentMessage()->draftId, state->sentMessage()->threadId, state->fromEmail());
    // A draft that came back without its message has no conversation to report, so the callback is
    // skipped, yet the save counts as done.
    if (done && saved && saved->message && draftSaved)
        co_await draftSaved(saved->id, saved->message->threadId, state->fromEmail());
    co_return done;
}

// MARK: - Attachments

Task<void> ComposeWindowModel::handleAttachmentSelection(std::vector<std::string> paths) {
    // With three paths of which the second cannot be read, the first stays attached, the second
    // sets the error and the third is not opened.
    std::shared_ptr<bool> alive = alive_;
    for (std::string& path : paths) {
        std::exception_ptr failure;
        try {
            ComposeAttachment attachment =
                co_await AttachmentFileReader::addAttachment(std::move(path), ComposeAttachmentDisposition::attachment);
            if (!*alive) co_return;
            state_->addAttachment(std::move(attachment));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (*alive) attachmentImportError = errorDescriptionOrUnknown(failure);
            co_return;
        }
    }
}

Task<ComposeAttachment> ComposeWindowModel::importInlineImage(std::string path) {
    co_return co_await AttachmentFileReader::addAttachment(std::move(path), ComposeAttachmentDisposition::inline_);
}

Task<void> ComposeWindowModel::addDroppedFileAttachment(std::string path) {
    // Holds the state instead of checking the alive flag, so a file read to its end after the
    // window closed is still added to the state.
    std::shared_ptr<ComposeState> state = state_;
    ComposeAttachment attachment =
        co_await AttachmentFileReader::addAttachment(std::move(path), ComposeAttachmentDisposition::attachment);
    state->addAttachment(std::move(attachment));
}

// MARK: - Closing

bool ComposeWindowModel::hasContentToKeep() const { return shouldPromptOnClose.get() && state_->hasContent(); }

bool ComposeWindowModel::shouldClose() {
    if (!hasContentToKeep()) return true;
    // Marked open before the alert is raised, so an answer given from an observer of
    // showDiscardConfirmation already counts.
    closeQuestionOpen_ = true;
    showDiscardConfirmation = true;
    return false;
}

Task<void> ComposeWindowModel::confirmSaveDraft() {
    showDiscardConfirmation = false;
    std::shared_ptr<bool> alive = alive_;
    co_await saveDraft();
    // A saved draft has closed the window and answered already.
    if (*alive) answerClose(false);
}

void ComposeWindowModel::confirmDiscard() {
    showDiscardConfirmation = false;
    // Must precede dismiss, for the same reason as after a successful send or save.
    shouldPromptOnClose = false;
    if (dismiss) dismiss();
    answerClose(true);
}

void ComposeWindowModel::confirmKeepEditing() {
    showDiscardConfirmation = false;
    answerClose(false);
}

void ComposeWindowModel::answerClose(bool closed) {
    // Clears the flag before emitting, so one question gets one answer. When "Save Draft"
    // succeeds, sendOrSave emits true and the later answerClose(false) finds the flag down and
    // does nothing; when it fails, the flag is still up and that call emits false.
    if (!std::exchange(closeQuestionOpen_, false)) return;
    closeAnswered_.emit(closed);
}

}  // namespace quill
