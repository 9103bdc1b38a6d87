/*
 * Turns the edited fields of a compose window into an encoded message and sends it or stores it as
 * a draft. Sends and saves each take a turn on `operations_`, then encode through
 * `buildEncodedMessage`, which settles any pending forward HTML before copying the state for the
 * worker. `draftId` links the two paths: a save that creates a draft records it, later saves and
 * sends read it once their turn has come, and a not-found answer clears it.
 */
#include "Compose/ComposeState.hpp"

#include <algorithm>

#include "API/APIError.hpp"
#include "API/GmailAPIClient.hpp"
#include "Compose/ComposeMessageSnapshot.hpp"
#include "Compose/ComposeQuotedBlock.hpp"
#include "Platform/Text/ErrorDescription.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace quill {

namespace {

bool hasText(const std::optional<std::string>& text) { return text && !unicode::trimmed(*text).empty(); }

}  // namespace

ComposeState::ComposeState(ComposeMode mode, std::string fromEmail, std::optional<std::string> fromDisplayName,
                           std::vector<std::string> toRecipients, std::vector<std::string> ccRecipients,
                           std::vector<std::string> bccRecipients, std::string subject,
                           std::optional<std::string> htmlBody, std::vector<ComposeAttachment> attachments,
                           std::optional<std::string> threadId, std::optional<std::string> inReplyTo,
                           std::optional<std::string> references, std::optional<std::string> quotedText)
    : toRecipients(std::move(toRecipients)),
      ccRecipients(std::move(ccRecipients)),
      bccRecipients(std::move(bccRecipients)),
      subject(std::move(subject)),
      body(quotedText ? "\n\n" + *quotedText : std::string()),
      htmlBody(std::move(htmlBody)),
      attachments(std::move(attachments)),
      mode_(mode),
      fromEmail_(std::move(fromEmail)),
      fromDisplayName_(std::move(fromDisplayName)),
      threadId_(std::move(threadId)),
      inReplyTo_(std::move(inReplyTo)),
      references_(std::move(references)) {
    // Runs in the constructor's body because the block's text can only be found once both `body`
    // and `htmlBody` are set.
    setOpeningBody(body.get());
}

// With `inlineAttachments` this splits the list in two: each attachment lands in exactly one
// result, in list order.
std::vector<ComposeAttachment> ComposeState::regularAttachments() const {
    std::vector<ComposeAttachment> out;
    for (const auto& a : attachments.get())
        if (!a.isInline()) out.push_back(a);
    return out;
}

std::vector<ComposeAttachment> ComposeState::inlineAttachments() const {
    std::vector<ComposeAttachment> out;
    for (const auto& a : attachments.get())
        if (a.isInline()) out.push_back(a);
    return out;
}

bool ComposeState::hasContent() const {
    // White space alone counts as empty, but quoted text placed in the body at creation does
    // count, so a fresh reply already has content.
    return !unicode::trimmed(subject.get()).empty() || !unicode::trimmed(body.get()).empty() ||
           hasText(htmlBody.get()) || hasText(richHTMLBody.get()) || !toRecipients->empty() || !attachments->empty();
}

bool ComposeState::canSend() const { return !toRecipients->empty() && !isSending.get(); }

void ComposeState::setOpeningBody(std::string text) {
    const std::optional<std::string>& block = htmlBody.get();
    // Must come before `text` is moved away below, and after `htmlBody` is set. With the body
    // "Hi\n\nOn Monday, Ann wrote:\n> Yes" and a block headed "On Monday, Ann wrote:", the kept
    // text starts at "On Monday" and leaves out "Hi".
    openedBlockText_ = block ? ComposeQuotedBlock::textFromHeading(text, *block) : std::nullopt;
    body = std::move(text);
}

void ComposeState::addAttachment(ComposeAttachment attachment) {
    attachments.modify([&](auto& list) { list.push_back(std::move(attachment)); });
}

void ComposeState::removeAttachment(const UUID& id) {
    attachments.modify([&](auto& list) { std::erase_if(list, [&](const ComposeAttachment& a) { return a.id == id; }); });
}

void ComposeState::takeHTMLBodyWhenMade(std::shared_ptr<const PendingHTMLBody> pending) {
    // A later call replaces the earlier `pending`, whose result is then dropped when it arrives.
    pendingHTMLBody_ = pending;
    // The task holds only a weak pointer, so waiting for the HTML does not keep the state of a
    // closed window alive.
    spawnDetached([weak = weak_from_this(), pending]() -> Task<void> {
        std::optional<std::string> html = co_await pending->ignoringCancellation();
        if (auto self = weak.lock()) self->takeHTMLBody(pending, std::move(html));
    });
}

void ComposeState::takeHTMLBody(const std::shared_ptr<const PendingHTMLBody>& pending, std::optional<std::string> html) {
    // The detached task and `buildEncodedMessage` may both deliver the same result. The first
    // clears the field, so the second stops here and cannot overwrite `htmlBody` again.
    if (pendingHTMLBody_ != pending) return;
    pendingHTMLBody_.reset();
    if (html) htmlBody = std::move(*html);
}

void ComposeState::updateRichBody(std::string plainText, std::optional<std::string> html,
                                  const std::set<UUID>& activeInlineAttachmentIDs) {
    body = std::move(plainText);
    richHTMLBody = std::move(html);
    attachments.modify([&](auto& list) {
        // Regular attachments stay whatever the set holds; an empty set removes every inline one.
        std::erase_if(list, [&](const ComposeAttachment& a) { return a.isInline() && !activeInlineAttachmentIDs.count(a.id); });
    });
}

// MARK: - Encoding

Task<std::string> ComposeState::buildEncodedMessage() {
    // A forward's HTML still being made goes as made: its reading is bounded.
    if (std::shared_ptr<const PendingHTMLBody> pending = pendingHTMLBody_)
        takeHTMLBody(pending, co_await pending->ignoringCancellation());
    // Only the copy is made here; base64 of the attachments and of the whole message is the
    // worker's.
    ComposeMessageSnapshot snapshot(*this);
    co_return co_await onWorker([snapshot = std::move(snapshot)] { return snapshot.buildEncodedMessage(); });
}

Task<DraftRequest> ComposeState::buildDraftRequest() {
    std::string raw = co_await buildEncodedMessage();
    co_return DraftRequest{DraftMessageBody{std::move(raw), threadId_}};
}

// MARK: - Sending and saving

Task<void> ComposeState::send(GmailAPIClient& client) {
    // One send per window: a second press while one is on its way must not send twice.
    if (pendingSends_ > 0) co_return;
    std::shared_ptr<ComposeState> self = shared_from_this();
    // Raised before the first suspension, so a second press is turned away even while this send
    // still waits for its turn.
    ++pendingSends_;
    isSending = true;
    sendError = std::nullopt;
    std::exception_ptr failure;
    try {
        // The turn lasts to the end of the try block, so it is given up before the failure is
        // handled below.
        SerialTaskQueue::Turn turn = co_await operations_.acquire();
        co_await performSend(client);
    } catch (...) {
        failure = std::current_exception();
    }
    --pendingSends_;
    if (failure) {
        // Without a draft id, a not-found answer concerns something else and is reported as an
        // ordinary error.
        if (APIError::isNotFound(failure) && draftId.get()) {
            // The draft is gone from the server: say so, and let the next attempt send or
            // save the message as a new one instead of failing the same way for ever.
            sendError = kDraftGone;
            draftId = std::nullopt;
        } else {
            sendError = errorDescriptionOrUnknown(failure);
        }
        // Cleared after the error is set, so an observer that sees the send end finds its reason
        // in place.
        isSending = false;
        std::rethrow_exception(failure);
    }
    sent_ = true;
    isSending = false;
}

Task<void> ComposeState::performSend(GmailAPIClient& client) {
    // Read under the turn, so a draft created by a save ahead in the queue is used. The copy keeps
    // one id for the update, the send and the record.
    std::optional<std::string> draft = draftId.get();
    if (!draft) {
        std::string raw = co_await buildEncodedMessage();
        MessageDTO sent = co_await client.sendRawMessage(std::move(raw), threadId_, fromEmail_);
        sentMessage_ = SentMessage{std::nullopt, std::move(sent.threadId)};
        co_return;
    }
    DraftRequest request = co_await buildDraftRequest();
    // `sendDraft` is given only the id, so the current content has to be stored in the draft
    // first.
    co_await client.updateDraft(*draft, std::move(request), fromEmail_);
    MessageDTO sent = co_await client.sendDraft(*draft, fromEmail_);
    sentMessage_ = SentMessage{*draft, std::move(sent.threadId)};
}

Task<std::optional<DraftDTO>> ComposeState::saveDraft(GmailAPIClient& client) {
    std::shared_ptr<ComposeState> self = shared_from_this();
    // A count, because saves can queue: with two waiting, the first to end leaves 1 and `isSaving`
    // stays true until the second brings it to 0.
    ++pendingSaves_;
    isSaving = true;
    saveError = std::nullopt;
    std::exception_ptr failure;
    std::optional<DraftDTO> saved;
    try {
        SerialTaskQueue::Turn turn = co_await operations_.acquire();
        // Checked after the wait, since a send ahead in the queue may have gone through meanwhile;
        // `saved` then stays empty.
        if (!sent_) {
            DraftRequest request = co_await buildDraftRequest();
            std::optional<std::string> draft = draftId.get();
            if (draft) {
                saved = co_await client.updateDraft(*draft, std::move(request), fromEmail_);
            } else {
                saved = co_await client.createDraft(std::move(request), fromEmail_);
                // Stored while the turn is still held, so the next save in the queue updates this
                // draft.
                draftId = saved->id;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    --pendingSaves_;
    if (failure) {
        if (APIError::isNotFound(failure) && draftId.get()) {
            saveError = kDraftGone;
            // The next save then creates a new draft, as this one cannot be updated any more.
            draftId = std::nullopt;
        } else {
            saveError = errorDescriptionOrUnknown(failure);
        }
        isSaving = pendingSaves_ > 0;
        std::rethrow_exception(failure);
    }
    isSaving = pendingSaves_ > 0;
    co_return saved;
}

}  // namespace quill
