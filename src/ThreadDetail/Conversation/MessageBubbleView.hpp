#pragma once

// One message of the open thread: the header (sender, address, details button, age,
// chevron), the details grid, and while expanded the body in a message web view (its cid:
// pictures first blanked, then put in once downloaded) or "No content", followed by the
// attachments section. The conversation decides when the body's web view is made and given
// back; until it is made, the body's place is held at its last known or estimated height,
// and find answers from the stored text. What is shown comes from MessageBubbleContent,
// InlineImageReferences, AttachmentGrid and StoredBodyText; this binds them to widgets.

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Data/GmailMessage.hpp"
#include "Data/MessageAttachment.hpp"
#include "Platform/Concurrency/TaskScope.hpp"
#include "ThreadDetail/MessagePage/HTMLMessageView.hpp"
#include "ThreadDetail/InlineImages/InlineImageReferences.hpp"
#include "ThreadDetail/MessagePage/MessageBodyFind.hpp"
#include "ThreadDetail/StoredText/StoredBodyText.hpp"
#include "ThreadDetail/Conversation/ThreadReaderServices.hpp"

namespace quill {

class AttachmentsSectionView;

class MessageBubbleView : public Gtk::Box {
public:
    struct Input {
        GmailMessage message;
        std::vector<MessageAttachment> attachments;
        bool isOnlyMessage = false;
        std::optional<MessageBodyFindRequest> findRequest;
        // What the body says, once read; none until then.
        std::shared_ptr<const StoredBodyText> bodyText;
    };

    // `services` outlives the bubble.
    MessageBubbleView(Input input, bool initiallyExpanded, const ThreadReaderServices& services);
    ~MessageBubbleView() override;

    // The same message as stored now, and the thread's find request for it.
    void update(Input input);
    // Only the thread's find request for the message changed: handed to the body alone.
    void setFindRequest(std::optional<MessageBodyFindRequest> request);
    const GmailMessage& message() const { return input_.message; }

    std::function<void(const MessageBodyFindResult&)> onFindResultChanged;
    // (old height, change) of a noticeable change of the body's height.
    std::function<void(double, double)> onWebViewHeightDelta;
    // (old height, new height) of every change of the height the body's place takes.
    std::function<void(double, double)> onBodyHeightChanged;
    // Whether the body is wanted, made or drawn changed.
    std::function<void()> onBodyStateChanged;

    // The body: wanted while expanded with a body to show; made once it has a web view.
    bool wantsBody() const;
    bool isBodyMade() const { return body_ != nullptr; }
    bool isBodyPainted() const;
    // A page the list rendered ahead can show the body at once (no view is made for it).
    bool canShowPrerendered() const;
    // Makes the body's web view: the pre-rendered page when one fits, else `view` (a view
    // from the pool), else a view taken from the pool now. A view not needed goes back.
    void makeBody(std::shared_ptr<ScrollTransparentWebView> view = nullptr);
    // Gives the web view back to the pool; the body's place stays at its last height.
    void releaseBody();
    // The widget in the body's place (its view, or what holds the place); none without a body.
    Gtk::Widget* bodyPlace();
    double bodyHeight() const { return webViewHeight_; }
    // The stored body's text came (or changed).
    void setBodyText(std::shared_ptr<const StoredBodyText> text);

    // Every bubble but the last is followed by a divider.
    void setShowsDivider(bool shows) { divider_.set_visible(shows); }

    bool isExpanded() const { return isExpanded_; }
    bool isRecipientsExpanded() const { return isRecipientsExpanded_; }
    // A click on the header row (outside the details button).
    void activateHeader();

    // The HTML handed to the body view (none while collapsed or without a body).
    std::optional<std::string> displayedHTML() const;
    const std::optional<ResolvedInlineImageHTML>& resolvedInlineImageHTML() const { return resolved_; }
    // The attachments listed under the body, in display order.
    std::vector<MessageAttachment> visibleAttachments() const;

    // For tests and the thread's find: the parts a user sees.
    Gtk::Box& headerRow() { return headerRow_; }
    Gtk::Label& senderLabel() { return sender_; }
    Gtk::Label& addressLabel() { return address_; }
    Gtk::Label& ageLabel() { return age_; }
    Gtk::Image& chevron() { return chevron_; }
    Gtk::Button& detailsButton() { return detailsButton_; }
    Gtk::Grid& detailsGrid() { return detailsGrid_; }
    Gtk::Label& noContentLabel() { return noContent_; }
    HTMLMessageView* bodyView() { return body_.get(); }
    // None until the message has listed attachments.
    AttachmentsSectionView* attachmentsSection() { return attachments_.get(); }

private:
    void build();
    void refresh();
    void refreshHeader();
    void refreshDetails();
    void refreshBody();
    void refreshAttachments();
    void startInlineImageResolution(const std::string& html);
    HTMLMessageViewInput bodyInput(const std::string& display);
    void setBodyHeight(double height);
    // Shows the place a body not made holds, at the height known for it.
    void showPlaceholder();
    // Find over a body not made: counted in the stored text, answered on a later turn.
    void answerFindFromStoredText();
    // Find is answered from the stored text: no page, or one given up.
    bool findsInStoredText() const;
    // The rows of the text a body given up shows, once read; none otherwise.
    const StoredTextRows* shownRows() const;
    // The matches of the stored text: in the rows shown, else in the stored body.
    StoredBodyText::Matches storedMatches(const MessageBodyFindRequest& request) const;
    std::string displayHTML(const std::string& html) const;
    std::optional<std::string> messageBodyHTML() const;
    std::set<std::string> inlineAttachmentIds() const;

    const ThreadReaderServices& services_;
    Input input_;
    bool isExpanded_;
    bool isRecipientsExpanded_ = false;
    double webViewHeight_;
    std::shared_ptr<ScrollTransparentWebView> prerendered_;
    std::optional<ResolvedInlineImageHTML> resolved_;
    std::string resolutionKey_;

    Gtk::Box headerRow_{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Label sender_;
    Gtk::Label address_;
    Gtk::Button detailsButton_;
    Gtk::Label age_;
    Gtk::Image chevron_;
    Gtk::Grid detailsGrid_;
    Gtk::Box bodyStack_{Gtk::Orientation::VERTICAL, 12};
    Gtk::Label noContent_;
    // Holds the body's place while it has no web view.
    Gtk::Box bodyPlaceholder_;
    std::unique_ptr<HTMLMessageView> body_;
    bool heightFromStoredText_ = false;  // the place's height is an estimate
    bool lastWanted_ = false;
    sigc::connection storedFind_;
    sigc::connection storedFindFrame_;
    std::unique_ptr<AttachmentsSectionView> attachments_;
    Gtk::Box* content_ = nullptr;
    Gtk::Separator divider_;
    sigc::connection colorScheme_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    TaskScope inlineImages_;  // last: its tasks use the members above
};

}  // namespace quill
