#pragma once

// The attachments section under an expanded message: a divider, the header ("Attachments",
// the count, "Download All"), and the grid of cards with thumbnails, downloads and the
// in-app preview. The flows are AttachmentDownloads' and AttachmentPreviews'; thumbnails
// are decoded on a worker at the size shown into the shared byte-bounded cache.

#include <gtkmm.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Platform/Concurrency/TaskScope.hpp"
#include "ThreadDetail/Attachments/AttachmentCardView.hpp"
#include "ThreadDetail/Attachments/AttachmentDownloads.hpp"
#include "ThreadDetail/Attachments/AttachmentGridView.hpp"
#include "ThreadDetail/Attachments/AttachmentPreviewWindow.hpp"
#include "ThreadDetail/Attachments/AttachmentPreviews.hpp"
#include "ThreadDetail/Attachments/AttachmentThumbnails.hpp"
#include "ThreadDetail/Conversation/ThreadReaderServices.hpp"

namespace quill {

class AttachmentsSectionView : public Gtk::Box {
public:
    static constexpr const char* kAlertTitle = "Attachment Download Failed";

    // `services` outlives the section.
    AttachmentsSectionView(std::string messageId, const ThreadReaderServices& services);
    ~AttachmentsSectionView() override;

    // The listed attachments, in display order.
    void setAttachments(std::vector<MessageAttachment> attachments);
    const std::vector<MessageAttachment>& attachments() const { return attachments_; }

    // For tests: the parts a user sees, and the flows behind them.
    Gtk::Label& countBadge() { return count_; }
    Gtk::Button& downloadAllButton() { return downloadAll_; }
    Gtk::Spinner& downloadAllSpinner() { return downloadAllSpinner_; }
    AttachmentGridView& grid() { return grid_; }
    std::vector<AttachmentCardView*> cards() const;
    AttachmentDownloads& downloads() { return downloads_; }
    AttachmentPreviews& previews() { return previews_; }
    AttachmentPreviewWindow* previewWindow() { return previewWindow_.get(); }
    // The text of the alert while it is up.
    const std::optional<std::string>& alertText() const { return alertText_; }
    // The alert's "OK".
    void dismissAlert();

private:
    void refreshCards();
    void loadThumbnailIfNeeded(const MessageAttachment& attachment);
    void storeThumbnail(const MessageAttachment& attachment, Thumbnail thumbnail);
    void presentAlert(const std::string& text);
    void showPreview(const std::filesystem::path& path, const MessageAttachment& attachment);

    std::string messageId_;
    const ThreadReaderServices& services_;
    std::vector<MessageAttachment> attachments_;
    AttachmentDownloads downloads_;
    AttachmentPreviews previews_;
    std::map<std::string, Glib::RefPtr<Gdk::Texture>> thumbnails_;
    std::set<std::string> loadingThumbnails_;
    std::set<std::string> thumbnailTasks_;

    Gtk::Label title_;
    Gtk::Label count_;
    Gtk::Stack downloadAllStack_;
    Gtk::Button downloadAll_;
    Gtk::Spinner downloadAllSpinner_;
    AttachmentGridView grid_;
    std::map<std::string, std::unique_ptr<AttachmentCardView>> cards_;
    std::unique_ptr<Gtk::MessageDialog> alert_;
    std::optional<std::string> alertText_;
    std::unique_ptr<AttachmentPreviewWindow> previewWindow_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    TaskScope tasks_;  // last: its tasks use the members above
};

}  // namespace quill
