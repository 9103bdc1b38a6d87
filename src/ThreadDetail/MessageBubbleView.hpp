#pragma once

// One message of the open thread: the header (sender, address, details button, age,
// chevron), the details grid, and while expanded the body in a message web view (its cid:
// pictures first blanked, then put in once downloaded) or "No content", followed by the
// attachments section. What is shown comes from MessageBubbleContent, InlineImageReferences
// and AttachmentGrid; this binds them to widgets.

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
#include "ThreadDetail/HTMLMessageView.hpp"
#include "ThreadDetail/InlineImageReferences.hpp"
#include "ThreadDetail/MessageBodyFind.hpp"
#include "ThreadDetail/ThreadReaderServices.hpp"

namespace quill {

class AttachmentsSectionView;

class MessageBubbleView : public Gtk::Box {
public:
    struct Input {
        GmailMessage message;
        std::vector<MessageAttachment> attachments;
        bool isOnlyMessage = false;
        std::optional<MessageBodyFindRequest> findRequest;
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
    std::unique_ptr<HTMLMessageView> body_;
    std::unique_ptr<AttachmentsSectionView> attachments_;
    Gtk::Box* content_ = nullptr;
    Gtk::Separator divider_;
    sigc::connection colorScheme_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    TaskScope inlineImages_;  // last: its tasks use the members above
};

}  // namespace quill
