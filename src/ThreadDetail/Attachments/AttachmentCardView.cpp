/*
 * Builds the card's widgets once in the constructor and afterwards changes only what they show,
 * through update. The preview area is a stack of a thumbnail, a spinner and a type symbol, and
 * update picks one of them from the state it is handed. The card loads nothing itself: clicks go
 * out through onPreview and onDownload, and the owner reports progress by calling update again.
 * The kind is worked out at construction and decides the style classes, the symbol and whether an
 * image can be shown.
 */
#include "ThreadDetail/Attachments/AttachmentCardView.hpp"

#include "Platform/Text/ASCII.hpp"
#include "Shared/AccessibleLabel.hpp"
#include "Shared/OnDemandTooltip.hpp"
#include "Shared/SymbolIcons.hpp"
#include "Shared/ViewStyle.hpp"

namespace quill {
namespace {

constexpr const char* kStyle = R"(
.attachment-card { border-radius: 8px; border: 1px solid alpha(currentColor, 0.15); background: @theme_base_color; }
.attachment-preview { border-radius: 6px; border: 1px solid alpha(currentColor, 0.12); background: @theme_base_color; }
.attachment-preview.image { background: @theme_base_color; }
.attachment-preview.pdf { background: alpha(#e01b24, 0.08); }
.attachment-preview.archive { background: alpha(#ff7800, 0.08); }
.attachment-preview.file { background: alpha(currentColor, 0.05); }
.attachment-preview-button { padding: 0; border-radius: 6px; }
.attachment-symbol { -gtk-icon-size: 34px; }
.attachment-symbol.pdf { color: #e01b24; }
.attachment-symbol.archive { color: #ff7800; }
.attachment-symbol.image { color: #3584e4; }
.attachment-type-word { font-size: 0.8em; font-weight: 600; }
.attachment-name { font-weight: 500; }
.attachment-metadata { font-size: 0.8em; }
)";

// The class name is put on both the preview area and the symbol, where the style sheet gives it a
// different meaning: a background tint on one, a color on the other.
const char* kindClass(AttachmentKind kind) {
    switch (kind) {
        case AttachmentKind::image: return "image";
        case AttachmentKind::pdf: return "pdf";
        case AttachmentKind::archive: return "archive";
        case AttachmentKind::file: return "file";
    }
    return "file";
}

}  // namespace

// kind_ is computed from the attachment_ member, as the parameter has already been moved from.
// This depends on attachment_ being declared before kind_.
AttachmentCardView::AttachmentCardView(MessageAttachment attachment)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 10), attachment_(std::move(attachment)), kind_(AttachmentGrid::kind(attachment_)) {
    addStyleSheet(kStyle);
    add_css_class("attachment-card");
    set_size_request(static_cast<int>(AttachmentGrid::kCardWidth), static_cast<int>(AttachmentGrid::kCardHeight));
    set_margin_start(0);

    auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 10);
    inner->set_margin_start(10);
    inner->set_margin_end(10);
    inner->set_margin_top(10);
    inner->set_margin_bottom(10);
    append(*inner);

    previewArea_.add_css_class("attachment-preview");
    previewArea_.add_css_class(kindClass(kind_));
    // A width of -1 sets no minimum, so only the height is fixed here.
    previewArea_.set_size_request(-1, static_cast<int>(AttachmentGrid::kPreviewHeight));
    // Clips the thumbnail to the rounded corners of the area.
    previewArea_.set_overflow(Gtk::Overflow::HIDDEN);

    // COVER fills the whole area and crops what sticks out, so thumbnails of any proportions leave
    // no empty bands.
    picture_.set_content_fit(Gtk::ContentFit::COVER);
    picture_.set_can_shrink(true);
    // These child names are the ones update switches between; they must match there.
    previewContent_.add(picture_, "thumbnail");
    previewContent_.add(previewSpinner_, "spinner");
    symbol_.set_from_icon_name(std::string(symbolIconName(AttachmentGrid::iconName(kind_))));
    symbol_.add_css_class("attachment-symbol");
    symbol_.add_css_class(kindClass(kind_));
    typeWord_.set_text(AttachmentGrid::displayType(kind_));
    typeWord_.add_css_class("attachment-type-word");
    typeWord_.add_css_class("dim-label");
    symbolBox_.set_valign(Gtk::Align::CENTER);
    symbolBox_.append(symbol_);
    if (kind_ != AttachmentKind::image) symbolBox_.append(typeWord_);
    previewContent_.add(symbolBox_, "symbol");
    previewContent_.set_vexpand(true);

    // Only a previewable attachment gets the button around its content. For others the content
    // sits directly in the area and previewButton_ is never placed in the card, so there is
    // nothing to click.
    if (AttachmentGrid::isPreviewable(attachment_)) {
        previewButton_.set_child(previewContent_);
        previewButton_.add_css_class("flat");
        previewButton_.add_css_class("attachment-preview-button");
        std::string word = lowercasedASCII(AttachmentGrid::displayType(kind_));
        setOnDemandTooltip(previewButton_, "Preview " + word);
        setAccessibleLabel(previewButton_, "Preview " + word);
        previewButton_.signal_clicked().connect([this] {
            // The callback is looked up at the click, so the owner may set it after construction
            // or leave it empty.
            if (onPreview) onPreview();
        });
        previewArea_.set_child(previewButton_);
    } else {
        previewArea_.set_child(previewContent_);
    }
    inner->append(previewArea_);

    auto* details = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
    details->set_size_request(-1, static_cast<int>(AttachmentGrid::kDetailRowHeight));
    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 3);
    texts->set_valign(Gtk::Align::CENTER);
    texts->set_hexpand(true);
    name_.add_css_class("attachment-name");
    name_.set_xalign(0);
    // Cutting in the middle keeps the end of the name, and with it the extension, readable.
    name_.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    // The natural width is held to about one character so that a long name does not widen the
    // card; hexpand then gives the label the room the row has left.
    name_.set_max_width_chars(1);
    name_.set_hexpand(true);
    metadata_.add_css_class("attachment-metadata");
    metadata_.add_css_class("dim-label");
    metadata_.set_xalign(0);
    metadata_.set_ellipsize(Pango::EllipsizeMode::END);
    metadata_.set_max_width_chars(1);
    texts->append(name_);
    texts->append(metadata_);
    details->append(*texts);
    download_.set_icon_name(std::string(symbolIconName("arrow.down.circle")));
    setAccessibleLabel(download_, "Download");
    download_.add_css_class("flat");
    download_.set_valign(Gtk::Align::CENTER);
    download_.signal_clicked().connect([this] {
        if (onDownload) onDownload();
    });
    details->append(download_);
    downloadSpinner_.set_valign(Gtk::Align::CENTER);
    details->append(downloadSpinner_);
    inner->append(*details);

    // The default state shows the symbol and the download button, with both spinners at rest,
    // until the owner calls update.
    update(attachment_, {});
}

// Safe to call repeatedly with the full state, since nothing is carried over from the call before
// except the kind. The new attachment should be of the same kind, because the symbol, type word
// and button are not rebuilt.
void AttachmentCardView::update(MessageAttachment attachment, State state) {
    attachment_ = std::move(attachment);
    name_.set_text(attachment_.filename);
    metadata_.set_text(AttachmentGrid::metadata(attachment_));
    previewButton_.set_sensitive(!state.isLoadingPreview);
    // The order of these cases is the priority. Opening a preview shows the spinner even over a
    // finished thumbnail, and the thumbnail returns on the next update without that flag. A PDF
    // with isLoadingThumbnail set still shows its symbol, as thumbnails count only for images.
    if (state.isLoadingPreview) {
        previewSpinner_.set_spinning(true);
        previewContent_.set_visible_child("spinner");
    } else if (kind_ == AttachmentKind::image && state.thumbnail) {
        picture_.set_paintable(state.thumbnail);
        previewContent_.set_visible_child("thumbnail");
    } else if (kind_ == AttachmentKind::image && state.isLoadingThumbnail) {
        previewSpinner_.set_spinning(true);
        previewContent_.set_visible_child("spinner");
    } else {
        previewContent_.set_visible_child("symbol");
    }
    // Stops the animation whenever another child is in front, which covers each branch above that
    // does not start it.
    if (previewContent_.get_visible_child_name() != "spinner") previewSpinner_.set_spinning(false);
    // The button and its spinner take turns in the same place, so a download cannot be started
    // again from the card while one is running.
    download_.set_visible(!state.isDownloading);
    downloadSpinner_.set_visible(state.isDownloading);
    downloadSpinner_.set_spinning(state.isDownloading);
}

}  // namespace quill
