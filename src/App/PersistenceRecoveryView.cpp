/*
 * Presents a failed opening of the mail store as an icon, a title, the failure's own message and
 * diagnostics, and three buttons. Retry calls the action given for it directly, while a reset
 * first passes through a modal confirmation, and only its accept response calls the other action.
 * The folder button works on the path kept in the failure. setOpening switches the buttons, a
 * dialog on show and the progress row together, so that neither action can be started from here
 * while an opening runs.
 */
#include "App/PersistenceRecoveryView.hpp"

#include "App/FileManagerReveal.hpp"
#include "Shared/ActivityIndicator.hpp"

namespace quill {

// The message_ and diagnostics_ labels read failure_ rather than the moved-from parameter; this
// works because the header declares failure_ before both labels.
PersistenceRecoveryView::PersistenceRecoveryView(PersistenceController::StartupFailure failure, Action retry,
                                                 Action resetLocalStore)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      failure_(std::move(failure)),
      retry_(std::move(retry)),
      resetLocalStore_(std::move(resetLocalStore)),
      title_("Mail Database Unavailable"),
      message_(failure_.message),
      diagnostics_(failure_.diagnostics),
      retryButton_("Retry"),
      showDataFolderButton_("Show Data Folder"),
      resetButton_("Reset Local Data") {
    set_margin(16);
    set_size_request(520, 360);
    set_halign(Gtk::Align::FILL);
    set_valign(Gtk::Align::FILL);
    set_hexpand(true);
    set_vexpand(true);

    content_.set_halign(Gtk::Align::CENTER);
    content_.set_valign(Gtk::Align::CENTER);
    content_.set_vexpand(true);
    append(content_);

    icon_.set_from_icon_name("drive-harddisk-symbolic");
    icon_.set_pixel_size(64);
    icon_.add_css_class("dim-label");
    content_.append(icon_);

    title_.add_css_class("title-1");
    title_.set_wrap(true);
    title_.set_justify(Gtk::Justification::CENTER);
    content_.append(title_);

    // The failure's texts are shown verbatim; only the diagnostics can be selected.
    message_.set_use_markup(false);
    message_.set_wrap(true);
    message_.set_justify(Gtk::Justification::CENTER);
    message_.set_max_width_chars(60);
    message_.set_selectable(false);
    diagnostics_.set_use_markup(false);
    diagnostics_.set_wrap(true);
    // Breaks inside a word when it must, so that a long path or identifier without spaces still
    // wraps.
    diagnostics_.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    diagnostics_.set_justify(Gtk::Justification::CENTER);
    diagnostics_.set_max_width_chars(80);
    diagnostics_.set_selectable(true);
    for (const char* style : {"monospace", "caption", "dim-label"}) diagnostics_.add_css_class(style);
    description_.set_halign(Gtk::Align::CENTER);
    description_.append(message_);
    description_.append(diagnostics_);
    content_.append(description_);

    resetButton_.add_css_class("destructive-action");
    actions_.set_halign(Gtk::Align::CENTER);
    actions_.set_margin_top(8);
    actions_.append(retryButton_);
    actions_.append(showDataFolderButton_);
    actions_.append(resetButton_);
    content_.append(actions_);

    openingIndicator_ = Gtk::make_managed<ActivityIndicator>();
    openingIndicator_->set_size_request(16, 16);
    openingStatus_.append(*openingIndicator_);
    openingStatus_.append(*Gtk::make_managed<Gtk::Label>("Opening Mail Database\u2026"));
    openingStatus_.set_halign(Gtk::Align::CENTER);
    // Matches the initial false of opening_: setOpening(false) on a new view returns early and
    // would not hide the row.
    openingStatus_.set_visible(false);
    content_.append(openingStatus_);

    retryButton_.signal_clicked().connect([this] {
        if (retry_) retry_();
    });
    showDataFolderButton_.signal_clicked().connect([this] { FileManagerReveal::showItem(failure_.storeURL); });
    resetButton_.signal_clicked().connect([this] { confirmReset(); });
    // Keyboard focus on the selectable diagnostics would select all of it.
    signal_map().connect([this] { retryButton_.grab_focus(); });
}

PersistenceRecoveryView::~PersistenceRecoveryView() = default;

// Repeated calls with the same value do nothing, so the indicator is started or stopped once per
// change. The folder button is left alone and stays usable during an opening.
void PersistenceRecoveryView::setOpening(bool opening) {
    if (opening == opening_) return;
    opening_ = opening;
    retryButton_.set_sensitive(!opening);
    resetButton_.set_sensitive(!opening);
    // A confirmation already on show loses only its accept button; Cancel still closes it.
    if (confirmation_) confirmation_->set_response_sensitive(Gtk::ResponseType::ACCEPT, !opening);
    openingStatus_.set_visible(opening);
    if (opening)
        openingIndicator_->start();
    else
        openingIndicator_->stop();
}

void PersistenceRecoveryView::confirmReset() {
    if (confirmation_) {
        confirmation_->present();
        return;
    }
    // Outside a window the cast gives null, and the dialog is then shown without a parent.
    auto* window = dynamic_cast<Gtk::Window*>(get_root());
    confirmation_ = std::make_unique<Gtk::MessageDialog>("Reset Local Mail Data?", false, Gtk::MessageType::WARNING,
                                                          Gtk::ButtonsType::NONE, true);
    if (window) confirmation_->set_transient_for(*window);
    confirmation_->set_hide_on_close(true);
    confirmation_->set_secondary_text(
        "This deletes Quillpost\u2019s local cache and drafts on this computer. Gmail messages will sync again from the "
        "server.");
    confirmation_->add_button("Cancel", Gtk::ResponseType::CANCEL);
    auto* reset = confirmation_->add_button("Reset Local Data", Gtk::ResponseType::ACCEPT);
    reset->add_css_class("destructive-action");
    confirmation_->set_default_response(Gtk::ResponseType::CANCEL);
    // setOpening reaches only a dialog that exists, so a new one takes the current state here.
    confirmation_->set_response_sensitive(Gtk::ResponseType::ACCEPT, !opening_);
    // Releasing the pointer makes isConfirmingReset() false and lets a later click build a new
    // dialog. Cancelling or closing ends here too, just without calling the reset action.
    confirmation_->signal_response().connect([this](int response) {
        // The dialog goes away before the action runs, and is released only after its own
        // signal has finished.
        auto closing = std::shared_ptr<Gtk::MessageDialog>(confirmation_.release());
        closing->hide();
        Glib::signal_idle().connect_once([closing] {});
        if (response == Gtk::ResponseType::ACCEPT && resetLocalStore_) resetLocalStore_();
    });
    confirmation_->present();
}

}  // namespace quill
