#include "Compose/ComposeWindow.hpp"

#include <algorithm>

#include "Compose/ComposeStyle.hpp"
#include "Shared/SymbolIcons.hpp"

namespace quill {

namespace {

void setAccessibleLabel(Gtk::Widget& widget, const char* label) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, label, -1);
}

}  // namespace

// One shown alert: a message dialog with its buttons in order.
struct ComposeWindow::Alert {
    std::unique_ptr<Gtk::MessageDialog> dialog;
    std::vector<std::string> buttons;
    std::function<void(const std::string&)> onResponse;
};

// One regular attachment in the strip: paperclip, name over size, remove button.
class ComposeWindow::AttachmentChip : public Gtk::Box {
public:
    AttachmentChip(const ComposeAttachment& attachment, std::function<void()> onRemove)
        : Gtk::Box(Gtk::Orientation::HORIZONTAL, 6) {
        add_css_class("compose-attachment-chip");
        set_valign(Gtk::Align::CENTER);
        icon_.set_from_icon_name(std::string(symbolIconName("paperclip")));
        icon_.add_css_class("dim-label");
        name_.set_text(attachment.filename);
        name_.set_single_line_mode(true);
        name_.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
        name_.set_max_width_chars(28);
        name_.set_xalign(0);
        name_.add_css_class("compose-attachment-name");
        size_.set_text(ComposeWindowModel::formattedSize(attachment.size()));
        size_.set_xalign(0);
        size_.add_css_class("compose-attachment-size");
        size_.add_css_class("dim-label");
        texts_.append(name_);
        texts_.append(size_);
        remove_.set_icon_name(std::string(symbolIconName("xmark.circle.fill")));
        remove_.add_css_class("flat");
        remove_.add_css_class("circular");
        remove_.add_css_class("compose-attachment-remove");
        remove_.set_valign(Gtk::Align::CENTER);
        setAccessibleLabel(remove_, "Remove");
        remove_.signal_clicked().connect(std::move(onRemove));
        append(icon_);
        append(texts_);
        append(remove_);
    }

private:
    Gtk::Image icon_;
    Gtk::Box texts_{Gtk::Orientation::VERTICAL, 2};
    Gtk::Label name_;
    Gtk::Label size_;
    Gtk::Button remove_;
};

ComposeWindow::ComposeWindow(std::shared_ptr<ComposeState> state, ComposeEnvironment environment)
    : model_(std::move(state), std::move(environment)),
      toField_(model_.to()),
      ccField_(model_.cc()),
      bccField_(model_.bcc()),
      bodyEditor_(ComposeBodyEditor::Callbacks{
          .makeInlineImageAttachment = [this](std::string path) { return model_.importInlineImage(std::move(path)); },
          .addFileAttachment = [this](std::string path) { return model_.addDroppedFileAttachment(std::move(path)); },
          .addInlineAttachment = [this](ComposeAttachment attachment) { model_.state().addAttachment(std::move(attachment)); },
          .onContentChanged =
              [this](std::string plain, std::optional<std::string> html, std::set<UUID> ids) {
                  model_.state().updateRichBody(std::move(plain), std::move(html), ids);
              },
          .onDropError = [this](std::string description) { model_.attachmentImportError = std::move(description); },
      }) {
    installComposeStyle();
    set_default_size(600, 500);
    // Closed windows are hidden; whoever owns the window decides when it goes.
    set_hide_on_close(true);
    add_css_class("compose-window");
    model_.dismiss = [this] { close(); };
    buildToolbar();
    buildForm();
    bindState();
    if (const auto& notice = model_.openingNotice()) showNotice(*notice);
    if (model_.openingFocus() == ComposeWindowModel::Focus::body)
        set_focus(bodyEditor_.textView());
    else
        set_focus(toField_.entry());
    signal_close_request().connect([this] { return !model_.shouldClose(); }, false);
}

ComposeWindow::~ComposeWindow() {
    model_.dismiss = nullptr;
    subscriptions_.clear();
    for (auto& alert : alerts_) alert->dialog->hide();
    for (auto& chip : chips_) stripBox_.remove(*chip);
}

// MARK: - Layout

void ComposeWindow::buildToolbar() {
    titleLabel_.add_css_class("title");
    header_.set_title_widget(titleLabel_);

    moreButton_.set_icon_name(std::string(symbolIconName("ellipsis")));
    setAccessibleLabel(moreButton_, "More");
    for (Gtk::Button* item : {&showCcButton_, &showBccButton_}) {
        item->add_css_class("flat");
        item->get_child()->set_halign(Gtk::Align::START);
        moreBox_.append(*item);
    }
    showCcButton_.signal_clicked().connect([this] {
        morePopover_.popdown();
        model_.showCcRow();
    });
    showBccButton_.signal_clicked().connect([this] {
        morePopover_.popdown();
        model_.showBccRow();
    });
    morePopover_.set_child(moreBox_);
    moreButton_.set_popover(morePopover_);

    attachButton_.set_icon_name(std::string(symbolIconName("paperclip")));
    setAccessibleLabel(attachButton_, "Add Attachment");
    attachButton_.signal_clicked().connect([this] { presentAttachmentChooser(); });

    sendIcon_.set_from_icon_name(std::string(symbolIconName("arrow.up")));
    sendSpinner_.set_spinning(true);
    sendSpinner_.set_visible(false);
    sendContent_.append(sendIcon_);
    sendContent_.append(sendLabel_);
    sendContent_.append(sendSpinner_);
    sendButton_.set_child(sendContent_);
    sendButton_.add_css_class("suggested-action");
    setAccessibleLabel(sendButton_, "Send");
    sendButton_.signal_clicked().connect([this] {
        // The send is nobody's: it goes on when the window closes meanwhile.
        ComposeWindowModel* model = &model_;
        spawnDetached([model]() -> Task<void> { co_await model->sendMessage(); });
    });

    // Packed from the right: "More", a gap, "Add Attachment", "Send".
    header_.pack_end(sendButton_);
    header_.pack_end(attachButton_);
    moreButton_.set_margin_end(12);
    header_.pack_end(moreButton_);
    set_titlebar(header_);
}

void ComposeWindow::buildForm() {
    form_.add_css_class("compose-form");
    form_.set_size_request(-1, 500 - 48);

    toField_.set_margin_top(12);
    form_.append(toField_);
    form_.append(toSeparator_);
    form_.append(ccField_);
    form_.append(ccSeparator_);
    form_.append(bccField_);
    form_.append(bccSeparator_);

    subjectRow_.add_css_class("compose-subject-row");
    subjectLabel_.add_css_class("dim-label");
    subjectEntry_.set_has_frame(false);
    subjectEntry_.set_hexpand(true);
    subjectEntry_.add_css_class("compose-subject-entry");
    subjectRow_.append(subjectLabel_);
    subjectRow_.append(subjectEntry_);
    form_.append(subjectRow_);
    form_.append(subjectSeparator_);

    strip_.set_policy(Gtk::PolicyType::EXTERNAL, Gtk::PolicyType::NEVER);
    strip_.set_has_frame(false);
    stripBox_.add_css_class("compose-attachment-strip");
    strip_.set_child(stripBox_);
    form_.append(strip_);
    form_.append(stripSeparator_);

    bodyEditor_.set_margin_start(12);
    bodyEditor_.set_margin_end(12);
    bodyEditor_.set_margin_top(8);
    bodyEditor_.set_vexpand(true);
    form_.append(bodyEditor_);

    overlay_.set_child(form_);
    overlay_.add_overlay(dropdown_);
    dropdown_.bind(model_.suggestionOverlay());
    overlay_.signal_get_child_position().connect(sigc::mem_fun(*this, &ComposeWindow::positionDropdown), false);

    notice_.add_css_class("compose-notice");
    notice_.set_wrap(true);
    notice_.set_xalign(0);
    notice_.set_visible(false);
    root_.append(notice_);
    overlay_.set_vexpand(true);
    root_.append(overlay_);
    set_child(root_);
}

void ComposeWindow::showNotice(const std::string& text) {
    notice_.set_text(text);
    notice_.set_visible(!text.empty());
}

RecipientField* ComposeWindow::fieldForOverlay(const std::string& overlayID) {
    if (overlayID == "to") return &toField_;
    if (overlayID == "cc") return &ccField_;
    if (overlayID == "bcc") return &bccField_;
    return nullptr;
}

bool ComposeWindow::positionDropdown(Gtk::Widget* child, Gdk::Rectangle& allocation) {
    if (child != &dropdown_) return false;
    const auto& overlay = model_.suggestionOverlay().get();
    RecipientField* field = overlay ? fieldForOverlay(overlay->id) : nullptr;
    graphene_rect_t bounds;
    // A hidden row has no frame; nothing is drawn for it.
    if (!field || !field->get_visible() || !gtk_widget_compute_bounds(GTK_WIDGET(field->gobj()), GTK_WIDGET(form_.gobj()), &bounds)) {
        allocation = Gdk::Rectangle(0, 0, 0, 0);
        return true;
    }
    double bottom = bounds.origin.y + bounds.size.height;
    int width = static_cast<int>(bounds.size.width);
    int minimum = 0, natural = 0, ignored = 0;
    dropdown_.measure(Gtk::Orientation::VERTICAL, width, minimum, natural, ignored, ignored);
    int y = static_cast<int>(std::min(bottom + 8, static_cast<double>(overlay_.get_height())));
    allocation = Gdk::Rectangle(static_cast<int>(bounds.origin.x), y, width, natural);
    return true;
}

// MARK: - Binding

void ComposeWindow::bindState() {
    ComposeState& state = model_.state();
    auto updateTitle = [this] {
        std::string title = model_.navigationTitle();
        titleLabel_.set_text(title);
        set_title(title);
    };
    updateTitle();
    subscriptions_.push_back(state.draftId.observe([updateTitle](const auto&) { updateTitle(); }));

    auto updateRows = [this] {
        bool cc = model_.showCc.get(), bcc = model_.showBcc.get();
        ccField_.set_visible(cc);
        ccSeparator_.set_visible(cc);
        bccField_.set_visible(bcc);
        bccSeparator_.set_visible(bcc);
        showCcButton_.set_visible(!cc);
        showBccButton_.set_visible(!bcc);
    };
    updateRows();
    subscriptions_.push_back(model_.showCc.observe([updateRows](bool) { updateRows(); }));
    subscriptions_.push_back(model_.showBcc.observe([updateRows](bool) { updateRows(); }));

    subjectEntry_.set_text(state.subject.get());
    subjectEntry_.signal_changed().connect([this] {
        if (!showingSubject_) model_.state().subject = std::string(subjectEntry_.get_text());
    });
    subscriptions_.push_back(state.subject.observe([this](const std::string& subject) {
        if (std::string(subjectEntry_.get_text()) == subject) return;
        showingSubject_ = true;
        subjectEntry_.set_text(subject);
        showingSubject_ = false;
    }));

    auto updateBody = [this] {
        bodyEditor_.update(model_.state().body.get(), model_.state().inlineAttachments(), model_.state().richHTMLBody.get());
    };
    updateBody();
    subscriptions_.push_back(state.body.observe([updateBody](const auto&) { updateBody(); }));
    subscriptions_.push_back(state.attachments.observe([this, updateBody](const auto&) {
        updateBody();
        rebuildAttachmentStrip();
    }));
    rebuildAttachmentStrip();

    updateSendButton();
    subscriptions_.push_back(state.toRecipients.observe([this](const auto&) { updateSendButton(); }));
    subscriptions_.push_back(state.isSending.observe([this](bool) { updateSendButton(); }));

    // The drop-down moves with the field that publishes it.
    subscriptions_.push_back(model_.suggestionOverlay().observe([this](const auto&) { overlay_.queue_allocate(); }));

    subscriptions_.push_back(model_.showDiscardConfirmation.observe([this](bool shown) {
        if (!shown) return;
        presentAlert("Save Draft?", "Would you like to save this message as a draft?", {"Save Draft", "Discard", "Keep Editing"},
                     [this](const std::string& button) {
                         if (button == "Save Draft") {
                             ComposeWindowModel* model = &model_;
                             spawnDetached([model]() -> Task<void> { co_await model->confirmSaveDraft(); });
                         } else if (button == "Discard") {
                             model_.confirmDiscard();
                         } else {
                             model_.confirmKeepEditing();
                         }
                     },
                     true);
    }));
    subscriptions_.push_back(state.sendError.observe([this](const auto& error) {
        if (error) presentAlert("Send Failed", model_.sendErrorText(), {"OK"}, [this](const auto&) { model_.dismissSendError(); });
    }));
    subscriptions_.push_back(state.saveError.observe([this](const auto& error) {
        if (error) presentAlert("Save Failed", model_.saveErrorText(), {"OK"}, [this](const auto&) { model_.dismissSaveError(); });
    }));
    subscriptions_.push_back(model_.attachmentImportError.observe([this](const auto& error) {
        if (error)
            presentAlert("Attachment Failed", model_.attachmentErrorText(), {"OK"},
                         [this](const auto&) { model_.dismissAttachmentError(); });
    }));
}

void ComposeWindow::updateSendButton() {
    bool sending = model_.state().isSending.get();
    sendIcon_.set_visible(!sending);
    sendLabel_.set_visible(!sending);
    sendSpinner_.set_visible(sending);
    sendButton_.set_sensitive(model_.state().canSend());
}

void ComposeWindow::rebuildAttachmentStrip() {
    for (auto& chip : chips_) stripBox_.remove(*chip);
    chips_.clear();
    for (const ComposeAttachment& attachment : model_.state().regularAttachments()) {
        UUID id = attachment.id;
        auto chip = std::make_unique<AttachmentChip>(attachment, [this, id] {
            // In a later turn: the chip whose button is being clicked goes with the strip.
            std::weak_ptr<bool> alive = alive_;
            Glib::signal_idle().connect_once([this, alive, id] {
                if (alive.lock()) model_.state().removeAttachment(id);
            });
        });
        stripBox_.append(*chip);
        chips_.push_back(std::move(chip));
    }
    bool shown = !chips_.empty();
    strip_.set_visible(shown);
    stripSeparator_.set_visible(shown);
}

// MARK: - Alerts

void ComposeWindow::presentAlert(std::string title, std::string message, std::vector<std::string> buttons,
                                 std::function<void(const std::string&)> onResponse, bool destructiveSecond) {
    auto alert = std::make_unique<Alert>();
    alert->dialog = std::make_unique<Gtk::MessageDialog>(*this, title, false, Gtk::MessageType::OTHER, Gtk::ButtonsType::NONE, true);
    alert->dialog->set_secondary_text(message);
    alert->dialog->set_hide_on_close(true);
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        Gtk::Button* button = alert->dialog->add_button(buttons[i], static_cast<int>(i));
        if (destructiveSecond && i == 1) button->add_css_class("destructive-action");
    }
    alert->buttons = std::move(buttons);
    alert->onResponse = std::move(onResponse);
    Alert* shown = alert.get();
    alert->dialog->signal_response().connect([this, shown](int response) {
        // Closing the dialog counts as its last button ("Keep Editing", "OK").
        std::size_t index = response >= 0 && static_cast<std::size_t>(response) < shown->buttons.size()
                                ? static_cast<std::size_t>(response)
                                : shown->buttons.size() - 1;
        std::string button = shown->buttons[index];
        auto handler = shown->onResponse;
        shown->dialog->hide();
        auto found = std::find_if(alerts_.begin(), alerts_.end(), [shown](const auto& a) { return a.get() == shown; });
        if (found != alerts_.end()) {
            // Deleted in a later turn: this is the dialog's own signal.
            std::shared_ptr<Alert> closing(found->release());
            alerts_.erase(found);
            Glib::signal_idle().connect_once([closing]() mutable { closing.reset(); });
        }
        handler(button);
    });
    alert->dialog->present();
    alerts_.push_back(std::move(alert));
}

// MARK: - Attachments

void ComposeWindow::presentAttachmentChooser() {
    chooser_ = Gtk::FileChooserNative::create("Add Attachment", *this, Gtk::FileChooser::Action::OPEN, "Add", "Cancel");
    chooser_->set_select_multiple(true);
    chooser_->signal_response().connect([this](int response) {
        if (response != Gtk::ResponseType::ACCEPT) return;
        std::vector<std::string> paths;
        auto files = chooser_->get_files();
        for (guint i = 0; i < files->get_n_items(); ++i) {
            auto file = std::dynamic_pointer_cast<Gio::File>(files->get_object(i));
            if (!file) continue;
            std::string path = file->get_path();
            if (path.empty()) {
                model_.handleAttachmentSelectionError("Only files on this computer can be attached.");
                return;
            }
            paths.push_back(std::move(path));
        }
        tasks_.spawn([this, paths = std::move(paths)]() -> Task<void> { co_await model_.handleAttachmentSelection(paths); });
    });
    chooser_->show();
}

// MARK: - Opening

namespace {

ComposeWindow& adopt(const Glib::RefPtr<Gtk::Application>& application, ComposeWindow* window) {
    window->signal_hide().connect([window] { Glib::signal_idle().connect_once([window] { delete window; }); });
    if (application) application->add_window(*window);
    window->present();
    return *window;
}

}  // namespace

ComposeWindow& openComposeWindow(const Glib::RefPtr<Gtk::Application>& application, ComposeWindowRequest request,
                                 ComposeEnvironment environment) {
    return adopt(application, new ComposeWindow(std::move(request).makeComposeState(), std::move(environment)));
}

ComposeWindow& openComposeWindow(const Glib::RefPtr<Gtk::Application>& application, std::shared_ptr<ComposeState> state,
                                 ComposeEnvironment environment) {
    return adopt(application, new ComposeWindow(std::move(state), std::move(environment)));
}

}  // namespace quill
