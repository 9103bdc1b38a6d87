/*
 * Builds a centred column with an icon, a title, the failure's text and a button that runs the
 * given retry callback.
 */
#include "App/SessionRestoreErrorView.hpp"

#include "Shared/SymbolIcons.hpp"
#include "Shared/ViewStyle.hpp"

namespace quill {

namespace {
constexpr const char* css = R"css(
.unavailable-title { font-size: 16pt; font-weight: bold; }
)css";
}  // namespace

SessionRestoreErrorView::SessionRestoreErrorView(const std::string& message, std::function<void()> retry)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 12) {
    addStyleSheet(css);
    // Both spacers expand, so they share the spare height and hold the rest in the vertical
    // middle.
    topSpacer_.set_vexpand(true);
    bottomSpacer_.set_vexpand(true);

    icon_.set_from_icon_name(std::string(symbolIconName("person.crop.circle.badge.exclamationmark")));
    icon_.set_pixel_size(48);
    icon_.add_css_class("dim-label");

    title_.set_text("Couldn\u2019t Restore Session");
    title_.add_css_class("unavailable-title");

    // Shown as it stands: it carries the store's own error text.
    message_.set_text(message);
    // Long error text wraps at about 60 characters instead of asking for a very wide window, and
    // it can be selected for copying.
    message_.set_wrap(true);
    message_.set_selectable(true);
    message_.set_justify(Gtk::Justification::CENTER);
    message_.set_max_width_chars(60);
    message_.add_css_class("dim-label");
    message_.set_margin_start(40);
    message_.set_margin_end(40);

    retryButton_.set_label("Retry");
    retryButton_.set_halign(Gtk::Align::CENTER);
    retryButton_.set_margin_top(8);
    // The handler owns the callback for as long as the button lives. An empty one is skipped,
    // since calling it would throw.
    retryButton_.signal_clicked().connect([retry = std::move(retry)] {
        if (retry) retry();
    });

    append(topSpacer_);
    append(icon_);
    append(title_);
    append(message_);
    append(retryButton_);
    append(bottomSpacer_);
}

}  // namespace quill
