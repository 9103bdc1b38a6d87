/*
 * Builds the attachments section of a message and keeps its cards in step with the downloads,
 * previews and thumbnails. Changes in these lead to refreshCards(), which works out each card's
 * state afresh from attachments_, thumbnails_, loadingThumbnails_, downloads_ and previews_, and
 * starts thumbnail loads for task ids not seen before. Slow work runs in coroutines owned by
 * tasks_, with file reading and decoding on workers. Errors from downloads and previews share one
 * alert dialog, and previews share one window.
 */
#include "ThreadDetail/Attachments/AttachmentsSectionView.hpp"

#include "Platform/Store/ModelContext.hpp"
#include "Shared/OnDemandTooltip.hpp"
#include "Shared/SymbolIcons.hpp"
#include "Shared/ViewStyle.hpp"
#include "ThreadDetail/Attachments/AttachmentGrid.hpp"
#include "ThreadDetail/Attachments/FolderChooserDialog.hpp"
#include "ThreadDetail/InlineImages/InlineImageReferences.hpp"

namespace quill {
namespace {

constexpr const char* kStyle = R"(
.attachments-title { font-weight: 600; }
.attachments-count { font-size: 0.8em; font-weight: 600; padding: 2px 7px; border-radius: 999px;
                     background: alpha(currentColor, 0.1); }
)";

// Thumbnails are decoded to fit this square: enough to cover the 210 × 92 preview area at
// twice its size for common shapes.
constexpr int kThumbnailSide = 420;

// The `true` makes wrap() take a reference of its own, so the thumbnail keeps the one it holds.
Glib::RefPtr<Gdk::Texture> textureOf(const Thumbnail& thumbnail) {
    return Gdk::Texture::create_for_pixbuf(Glib::wrap(thumbnail.pixbuf.get(), true));
}

}  // namespace

// The two helpers are given the member messageId_, because the parameter of the similar name has
// been moved from by then.
AttachmentsSectionView::AttachmentsSectionView(std::string messageId, const ThreadReaderServices& services)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 12),
      messageId_(std::move(messageId)),
      services_(services),
      downloads_(
          messageId_,
          [this](std::string title, std::string message) -> Task<std::optional<std::filesystem::path>> {
              // A folder chooser supplied by the services takes precedence over the built-in
              // dialog.
              if (services_.chooseFolder) co_return co_await services_.chooseFolder(std::move(title), std::move(message));
              co_return co_await FolderChooserDialog::choose(*this, std::move(title), std::move(message));
          },
          [container = services.container](MessageAttachment attachment, std::string path) -> Task<void> {
              // The saved copy's path goes on the row off the main loop; the change notice
              // brings it back to the card.
              co_await onWorker([container, attachment = std::move(attachment), path = std::move(path)]() mutable {
                  // The context is created on the worker that uses it, and the lambda holds the
                  // container itself rather than reaching it through the view.
                  ModelContext context(*container);
                  attachment.localFileURL = path;
                  context.update(attachment);
                  context.save();
              });
          }),
      previews_(messageId_, services.previewFolder) {
    addStyleSheet(kStyle);
    set_margin_top(2);
    append(*Gtk::make_managed<Gtk::Separator>());

    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    auto* titleBox = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    auto* clip = Gtk::make_managed<Gtk::Image>();
    clip->set_from_icon_name(std::string(symbolIconName("paperclip")));
    titleBox->append(*clip);
    title_.set_text("Attachments");
    title_.add_css_class("attachments-title");
    titleBox->append(title_);
    header->append(*titleBox);
    count_.add_css_class("attachments-count");
    count_.add_css_class("dim-label");
    count_.set_valign(Gtk::Align::CENTER);
    header->append(count_);
    auto* spacer = Gtk::make_managed<Gtk::Box>();
    // The expanding spacer pushes the button to the far end of the header and keeps at least 12
    // pixels before it.
    spacer->set_hexpand(true);
    spacer->set_size_request(12, -1);
    header->append(*spacer);

    auto* allLabel = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    auto* allIcon = Gtk::make_managed<Gtk::Image>();
    allIcon->set_from_icon_name(std::string(symbolIconName("square.and.arrow.down")));
    allLabel->append(*allIcon);
    allLabel->append(*Gtk::make_managed<Gtk::Label>("Download All"));
    downloadAll_.set_child(*allLabel);
    downloadAll_.add_css_class("suggested-action");
    setOnDemandTooltip(downloadAll_, "Download all attachments");
    downloadAll_.signal_clicked().connect([this] {
        // The client's download is looked up at each click, so a change of session takes effect;
        // without a client an empty function is set.
        auto download = services_.attachmentDownload ? services_.attachmentDownload() : std::nullopt;
        downloads_.setDownload(download ? *download : InlineImageReferences::AttachmentDownload());
        // The list is copied at the click, so a later setAttachments() does not alter the batch
        // under way.
        tasks_.spawn([this, listed = attachments_]() -> Task<void> { co_await downloads_.downloadAllAttachments(listed); });
    });
    downloadAllStack_.add(downloadAll_, "button");
    downloadAllSpinner_.set_size_request(170, 32);
    downloadAllStack_.add(downloadAllSpinner_, "spinner");
    header->append(downloadAllStack_);
    append(*header);
    append(grid_);

    downloads_.onChanged = [this] {
        refreshCards();
        // This notice also comes for plain progress changes. Comparing with alertText_ keeps an
        // error already on screen from being presented again each time.
        if (downloads_.error() && downloads_.error() != alertText_) presentAlert(*downloads_.error());
    };
    previews_.download = services_.attachmentDownload;
    previews_.onChanged = [this] { refreshCards(); };
    previews_.failed = [this](const std::string& text) { presentAlert(text); };
    previews_.show = [this](const std::filesystem::path& path, const MessageAttachment& a) { showPreview(path, a); };
    previews_.downloaded = [this](const MessageAttachment& attachment, const std::string& bytes) {
        if (!InlineImageReferences::isImageAttachment(attachment)) return;
        // An image opened in the preview thus gets its thumbnail without a second download. The
        // task has its own copy of the bytes, because the reference is only good during this call.
        tasks_.spawn([this, attachment, bytes]() -> Task<void> {
            auto thumbnail = co_await AttachmentThumbnails::decodeOnWorker(bytes, kThumbnailSide, kThumbnailSide);
            if (thumbnail) storeThumbnail(attachment, std::move(*thumbnail));
        });
    };
}

AttachmentsSectionView::~AttachmentsSectionView() {
    *alive_ = false;
    // The tasks use this view's members, so they are cancelled before anything else is taken down.
    // The grid then drops its raw pointers while cards_ still owns the cards.
    tasks_.cancelAll();
    grid_.setCards({});
    if (alert_) alert_->hide();
    if (previewWindow_) previewWindow_->hide();
}

void AttachmentsSectionView::setAttachments(std::vector<MessageAttachment> attachments) {
    attachments_ = std::move(attachments);
    refreshCards();
}

// Follows the order of attachments_, whereas cards_ itself is sorted by id.
std::vector<AttachmentCardView*> AttachmentsSectionView::cards() const {
    std::vector<AttachmentCardView*> ordered;
    for (const auto& attachment : attachments_)
        if (auto found = cards_.find(attachment.attachmentId); found != cards_.end()) ordered.push_back(found->second.get());
    return ordered;
}

// Reuses the card of an attachment that is still listed, so its widget survives a refresh. When
// the list goes from a, b to b, c, the card for b moves into `kept`, c gets a new one, and a stays
// behind in cards_ until the assignment below destroys it.
void AttachmentsSectionView::refreshCards() {
    count_.set_text(std::to_string(attachments_.size()));
    bool all = downloads_.isDownloadingAllAttachments();
    downloadAllStack_.set_visible_child(all ? "spinner" : "button");
    downloadAllSpinner_.set_spinning(all);
    downloadAll_.set_sensitive(downloads_.canStartAttachmentDownload());

    std::map<std::string, std::unique_ptr<AttachmentCardView>> kept;
    std::vector<Gtk::Widget*> ordered;
    for (const auto& attachment : attachments_) {
        const std::string& id = attachment.attachmentId;
        std::unique_ptr<AttachmentCardView> card;
        if (auto found = cards_.find(id); found != cards_.end()) {
            card = std::move(found->second);
            cards_.erase(found);
        } else {
            card = std::make_unique<AttachmentCardView>(attachment);
        }
        // The card acts on the row as it is when clicked.
        card->onPreview = [this, id] {
            // The handler keeps only the id and searches the current list; if the attachment is no
            // longer there, the click does nothing.
            for (const auto& a : attachments_)
                if (a.attachmentId == id) tasks_.spawn([this, a]() -> Task<void> { co_await previews_.preview(a); });
        };
        card->onDownload = [this, id] {
            auto download = services_.attachmentDownload ? services_.attachmentDownload() : std::nullopt;
            downloads_.setDownload(download ? *download : InlineImageReferences::AttachmentDownload());
            for (const auto& a : attachments_)
                if (a.attachmentId == id) tasks_.spawn([this, a]() -> Task<void> { co_await downloads_.downloadAttachment(a); });
        };
        AttachmentCardView::State state;
        if (auto found = thumbnails_.find(id); found != thumbnails_.end()) state.thumbnail = found->second;
        state.isLoadingThumbnail = loadingThumbnails_.contains(id);
        state.isLoadingPreview = previews_.isLoading(id);
        state.isDownloading = downloads_.isDownloading(id);
        card->update(attachment, state);
        ordered.push_back(card.get());
        kept.emplace(id, std::move(card));
    }
    // The grid must receive the new list first: the next line destroys the cards that were not
    // carried over, and the grid would still point at them.
    grid_.setCards(ordered);
    cards_ = std::move(kept);
    // A card's thumbnail load runs once per task id, which names the saved copy, so saving a
    // copy starts it again.
    for (const auto& attachment : attachments_)
        if (thumbnailTasks_.insert(AttachmentGrid::previewTaskID(attachment)).second) loadThumbnailIfNeeded(attachment);
}

// Takes the thumbnail from the shared cache, else from the saved copy, else from a download. It is
// called from refreshCards() and calls it in turn; this ends because the task id was put into
// thumbnailTasks_ before the call, so the inner refresh does not start the same load again.
void AttachmentsSectionView::loadThumbnailIfNeeded(const MessageAttachment& attachment) {
    const std::string id = attachment.attachmentId;
    if (!InlineImageReferences::isImageAttachment(attachment)) return;
    // Saving a copy gives a new task id, but a thumbnail already shown or on its way is not loaded
    // twice.
    if (thumbnails_.contains(id) || loadingThumbnails_.contains(id)) return;
    std::string key = AttachmentGrid::previewCacheKey(messageId_, attachment);
    if (auto cached = ThumbnailCache::shared().get(key)) {
        thumbnails_[id] = textureOf(*cached);
        refreshCards();
        return;
    }
    auto download = services_.attachmentDownload ? services_.attachmentDownload() : std::nullopt;
    // With neither a saved copy nor a client there is nothing to read, so the card is not marked
    // as loading.
    if (!attachment.localFileURL && !download) return;
    loadingThumbnails_.insert(id);
    refreshCards();
    tasks_.spawn([this, attachment, key, download]() -> Task<void> {
        std::optional<Thumbnail> thumbnail;
        if (attachment.localFileURL)
            thumbnail = co_await onWorker([path = *attachment.localFileURL] {
                return AttachmentThumbnails::decodeFile(path, kThumbnailSide, kThumbnailSide);
            });
        // A saved copy that is gone or unreadable: the attachment is downloaded instead.
        if (!thumbnail && download) {
            try {
                std::string bytes = co_await (*download)(messageId_, attachment.attachmentId);
                thumbnail = co_await AttachmentThumbnails::decodeOnWorker(std::move(bytes), kThumbnailSide, kThumbnailSide);
            } catch (const Cancelled&) {
                // Cancellation has to leave the coroutine here: the lines below use members, and
                // the destructor cancels these tasks because the view is going away.
                throw;
            } catch (...) {
                // Thumbnails fail silently: the card keeps its symbol.
            }
        }
        // The id is removed before either branch refreshes the cards; otherwise the card would go
        // on showing a loading state.
        loadingThumbnails_.erase(attachment.attachmentId);
        if (thumbnail)
            storeThumbnail(attachment, std::move(*thumbnail));
        else
            refreshCards();
    });
}

void AttachmentsSectionView::storeThumbnail(const MessageAttachment& attachment, Thumbnail thumbnail) {
    // The texture is made before the thumbnail is moved into the cache. The view's own texture
    // remains even if the shared cache later evicts the entry.
    thumbnails_[attachment.attachmentId] = textureOf(thumbnail);
    ThumbnailCache::shared().put(AttachmentGrid::previewCacheKey(messageId_, attachment), std::move(thumbnail));
    refreshCards();
}

void AttachmentsSectionView::presentAlert(const std::string& text) {
    alertText_ = text;
    // The root is null or no window while the section is not placed in one; the dialog is then
    // made without a parent.
    auto* window = dynamic_cast<Gtk::Window*>(get_root());
    if (!alert_) {
        alert_ = window ? std::make_unique<Gtk::MessageDialog>(*window, kAlertTitle, false, Gtk::MessageType::WARNING,
                                                                Gtk::ButtonsType::OK, true)
                        : std::make_unique<Gtk::MessageDialog>(kAlertTitle, false, Gtk::MessageType::WARNING,
                                                                Gtk::ButtonsType::OK, true);
        // Connected once, when the dialog is created, since later alerts reuse the same dialog
        // with a new text.
        alert_->signal_response().connect([this](int) { dismissAlert(); });
    }
    alert_->set_secondary_text(text);
    alert_->present();
}

// Forgetting the text lets the same message appear again if the failure recurs.
void AttachmentsSectionView::dismissAlert() {
    alertText_.reset();
    if (alert_) alert_->hide();
    // A download error left in place would differ from the now empty alertText_, and the next
    // change notice would open the alert again.
    if (downloads_.error()) downloads_.clearError();
}

void AttachmentsSectionView::showPreview(const std::filesystem::path& path, const MessageAttachment& attachment) {
    // One window serves all previews of this section, so opening another attachment replaces what
    // it shows.
    if (!previewWindow_) {
        previewWindow_ = std::make_unique<AttachmentPreviewWindow>();
        if (auto* window = dynamic_cast<Gtk::Window*>(get_root())) previewWindow_->set_transient_for(*window);
    }
    previewWindow_->showFile(path, attachment);
    previewWindow_->present();
}

}  // namespace quill
