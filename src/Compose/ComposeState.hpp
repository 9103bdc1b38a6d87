#pragma once

// The message of one compose window: every view of the window reads and edits it, and it
// sends the message or saves it as a Gmail draft. Main actor only.
//
// Observed fields notify their observers only when an assignment changes the value; the
// attachment list notifies on every change. States are shared: an operation in flight keeps
// its state alive until it ends, so a window may close while its send finishes.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "API/DraftDTO.hpp"
#include "Compose/ComposeAttachment.hpp"
#include "Compose/ComposeMode.hpp"
#include "Compose/ForwardPart.hpp"
#include "Compose/PendingHTMLBody.hpp"
#include "Platform/Concurrency/SerialTaskQueue.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Observation/Observable.hpp"
#include "Platform/Time/Date.hpp"
#include "Shared/UUID.hpp"

namespace quill {

class GmailAPIClient;
struct GmailMessage;
struct Draft;
struct LoadedDraft;

class ComposeState : public std::enable_shared_from_this<ComposeState> {
public:
    // "\n\n" and the quoted text become the body when `quotedText` is given (even empty).
    ComposeState(ComposeMode mode, std::string fromEmail, std::optional<std::string> fromDisplayName,
                 std::vector<std::string> toRecipients, std::vector<std::string> ccRecipients,
                 std::vector<std::string> bccRecipients, std::string subject, std::optional<std::string> htmlBody,
                 std::vector<ComposeAttachment> attachments, std::optional<std::string> threadId,
                 std::optional<std::string> inReplyTo, std::optional<std::string> references,
                 std::optional<std::string> quotedText);
    ComposeState(const ComposeState&) = delete;
    ComposeState& operator=(const ComposeState&) = delete;

    // MARK: Fixed at creation
    const UUID& id() const { return id_; }
    ComposeMode mode() const { return mode_; }
    // The account the window writes as: every send and save goes out with its token.
    const std::string& fromEmail() const { return fromEmail_; }
    const std::optional<std::string>& fromDisplayName() const { return fromDisplayName_; }
    const std::optional<std::string>& threadId() const { return threadId_; }
    const std::optional<std::string>& inReplyTo() const { return inReplyTo_; }
    const std::optional<std::string>& references() const { return references_; }
    // The body's text from the heading of the block in `htmlBody` on, as the window opened with
    // it; nothing without a block or when the body does not hold its heading.
    const std::optional<std::string>& openedBlockText() const { return openedBlockText_; }

    // MARK: Observed
    Observable<std::vector<std::string>> toRecipients;
    Observable<std::vector<std::string>> ccRecipients;
    Observable<std::vector<std::string>> bccRecipients;
    // The display names of each list's recipients, under the address in lower case: those a
    // reopened draft gave and those picked from suggestions. They go out with the addresses.
    Observable<std::map<std::string, std::string>> toRecipientNames;
    Observable<std::map<std::string, std::string>> ccRecipientNames;
    Observable<std::map<std::string, std::string>> bccRecipientNames;
    Observable<std::string> subject;
    // Plain text; an inline image stands in it as "[Image: <file name>]".
    Observable<std::string> body;
    // HTML a factory prepared: the forwarded block of a forward, or the forwarded or quoted
    // block of a reopened draft. It stands for the body's text from the block's heading on as
    // the window opened with it (`openedBlockText`), and is sent only while the body still ends
    // with that text, after what was typed above it.
    Observable<std::optional<std::string>> htmlBody;
    // The body editor's HTML, present while the text holds an inline image.
    Observable<std::optional<std::string>> richHTMLBody;
    AlwaysObservable<std::vector<ComposeAttachment>> attachments;
    Observable<std::optional<std::string>> draftId;
    Observable<bool> isSaving{false};
    Observable<std::optional<std::string>> saveError;
    Observable<bool> isSending{false};
    Observable<std::optional<std::string>> sendError;

    // MARK: Derived
    std::vector<ComposeAttachment> regularAttachments() const;
    std::vector<ComposeAttachment> inlineAttachments() const;
    // Subject, body, either HTML, To or an attachment; Cc and Bcc alone are no content.
    bool hasContent() const;
    // To is not empty and no send is in flight.
    bool canSend() const;

    // MARK: Editing
    // The body the window opens with, in place of the one made at creation: the block in
    // `htmlBody` then stands for this body's text from its heading on.
    void setOpeningBody(std::string text);
    void addAttachment(ComposeAttachment attachment);
    void removeAttachment(const UUID& id);
    // `htmlBody` becomes what `pending` settles with (none keeps it): the forwarded block of a
    // forward whose window opened with each part as its words, as the part reader then read
    // them. Its heading and words are those it replaces. Sending and saving wait for it.
    void takeHTMLBodyWhenMade(std::shared_ptr<const PendingHTMLBody> pending);
    // The body editor's content: the plain text, its HTML (nil clears it), and the inline
    // attachments still shown in it; the other inline attachments are removed.
    void updateRichBody(std::string plainText, std::optional<std::string> htmlBody,
                        const std::set<UUID>& activeInlineAttachmentIDs);

    // MARK: Sending and saving
    // Sends the message, through the window's draft when it has one (update, then send).
    // Failures leave their text in `sendError` and are rethrown. A send asked for while one
    // is in flight does nothing; a send waits for a save in flight.
    Task<void> send(GmailAPIClient& client);
    // Creates the window's draft, or updates it once there is one; answers the service's
    // record. Failures leave their text in `saveError` and are rethrown. Saves wait for the
    // save or send in flight, so a second save updates the draft the first created. A save
    // whose turn comes after the message was sent is dropped and answers nothing: it would
    // leave a draft of a sent message.
    Task<std::optional<DraftDTO>> saveDraft(GmailAPIClient& client);
    // The raw value (unpadded base64url of the MIME text) of the content now, encoded on the
    // worker pool.
    Task<std::string> buildEncodedMessage();
    Task<DraftRequest> buildDraftRequest();

    // What the last successful send sent: the conversation Gmail answered with, and the draft
    // it went through (none for a message sent without one); none before a send went through.
    struct SentMessage {
        std::optional<std::string> draftId;
        std::string threadId;
    };
    const std::optional<SentMessage>& sentMessage() const { return sentMessage_; }

    // A draft the service no longer has (deleted or sent elsewhere).
    static constexpr const char* kDraftGone = "This draft no longer exists.";

    // MARK: Factories
    static std::shared_ptr<ComposeState> reply(const GmailMessage& message, const std::string& fromEmail,
                                               const std::optional<std::string>& fromDisplayName);
    static std::shared_ptr<ComposeState> replyAll(const GmailMessage& message, const std::string& fromEmail,
                                                  const std::optional<std::string>& fromDisplayName);
    // `readParts`: the forwarded HTML parts as a ForwardPartReader answered for them, in the
    // order of `forwardedHTMLParts`; a part without an answer goes as its words.
    static std::shared_ptr<ComposeState> forward(const GmailMessage& message, const std::string& fromEmail,
                                                 const std::optional<std::string>& fromDisplayName,
                                                 const std::vector<std::optional<ForwardPart>>& readParts = {});
    // The HTML parts a forward of the message reads through a ForwardPartReader: none when its
    // HTML is one part (which goes as it came).
    static std::vector<std::string> forwardedHTMLParts(const GmailMessage& message);
    // From the stored draft row: To, subject, plain body and thread only.
    static std::shared_ptr<ComposeState> fromDraft(const Draft& draft, const std::string& fromEmail,
                                                   const std::optional<std::string>& fromDisplayName);
    // From the whole draft message as the service holds it: also Cc, Bcc, attachments,
    // HTML and reply headers.
    static std::shared_ptr<ComposeState> fromDraft(const LoadedDraft& draft, const std::string& fromEmail,
                                                   const std::optional<std::string>& fromDisplayName);
    static std::string replySubject(const std::string& subject);
    static std::string forwardSubject(const std::string& subject);
    // The date of quote and forward lines: abbreviated date and short time in the user's
    // locale and time zone.
    static std::string composedDateText(Date date);

private:
    Task<void> performSend(GmailAPIClient& client);
    void takeHTMLBody(const std::shared_ptr<const PendingHTMLBody>& pending, std::optional<std::string> html);

    UUID id_ = UUID::random();
    ComposeMode mode_;
    std::string fromEmail_;
    std::optional<std::string> fromDisplayName_;
    std::optional<std::string> threadId_;
    std::optional<std::string> inReplyTo_;
    std::optional<std::string> references_;
    std::optional<std::string> openedBlockText_;
    std::shared_ptr<const PendingHTMLBody> pendingHTMLBody_;
    int pendingSends_ = 0;
    int pendingSaves_ = 0;
    bool sent_ = false;
    std::optional<SentMessage> sentMessage_;
    // Sends and draft saves one after the other: a save started while another save or a send
    // is in flight waits for it, so two saves of a new message never create two drafts.
    SerialTaskQueue operations_;
};

}  // namespace quill
