/*
 * Lays out the settings controls once in the constructor, then keeps them in step with the model.
 * Clicks and switch changes go to `model_`; its `changed` signal comes back through
 * `scheduleRefresh`, which queues one `refresh` for the next idle moment. `refresh` throws the
 * account rows away and builds new ones, while the other controls stay and only take new values.
 * Setting a switch there fires the same signal as a click, so each switch handler compares with
 * the stored value before it writes.
 */
#include "Settings/SettingsView.hpp"

#include "Shared/SymbolIcons.hpp"
#include "Shared/ViewStyle.hpp"

namespace quill {

namespace {

constexpr const char* css = R"css(
.settings-heading { font-weight: bold; }
.settings-account-name { font-weight: 500; }
.settings-account-email { font-size: 0.9em; }
.settings-signed-in { color: @theme_selected_bg_color; }
.settings-error { color: #e01b24; font-size: 0.9em; }
.settings-list row { padding: 3px 10px; }
.settings-link { padding-left: 0; padding-right: 0; }
)css";

void installStyle() { addStyleSheet(css); }

// The image is managed: the container it is put into owns it, so the caller has to give it a
// parent.
Gtk::Image* symbol(const char* name) {
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(std::string(symbolIconName(name)));
    return image;
}

}  // namespace

// The handlers are connected before the closing `refresh`, which is harmless because the values it
// sets equal those the handlers compare with. `model_` is declared ahead of the widgets, so it
// exists before them and is destroyed after them.
SettingsView::SettingsView(SettingsServices& services, UserDefaults& defaults)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 12), model_(services, defaults) {
    installStyle();
    set_margin(20);
    set_size_request(width, minimumHeight);
    set_halign(Gtk::Align::FILL);

    accountsTitle_.set_text("Accounts");
    accountsTitle_.add_css_class("settings-heading");
    accountsTitle_.set_hexpand(true);
    accountsTitle_.set_xalign(0);
    addImage_.set_from_icon_name(std::string(symbolIconName("plus")));
    addButton_.add_css_class("flat");
    addButton_.set_focus_on_click(false);
    addButton_.set_can_focus(false);
    addButton_.signal_clicked().connect([this] { model_.addAccount(); });
    header_.set_margin_start(8);
    header_.set_margin_end(8);
    header_.append(accountsTitle_);
    header_.append(addButton_);

    accountList_.set_selection_mode(Gtk::SelectionMode::NONE);
    accountList_.add_css_class("settings-list");
    listFrame_.set_child(accountList_);
    accounts_.append(header_);
    accounts_.append(listFrame_);
    append(accounts_);

    form_.set_selection_mode(Gtk::SelectionMode::NONE);
    form_.add_css_class("settings-list");
    Gtk::ListBoxRow* verificationRow = makeSwitchRow("Verification code notifications", verificationSwitch_);
    verificationRow->set_tooltip_text("Copy Code copies the verification code and moves its email to Trash.");
    form_.append(*verificationRow);
    // The link rows and the error row stay in the form for good, and `refresh` only shows or hides
    // them. The order of the `append` calls is therefore the order on screen, whatever is visible.
    makeLinkRow(autoFillRow_, autoFillLink_, "Open AutoFill Settings");
    autoFillLink_.signal_clicked().connect([this] { model_.openAutoFillSettings(); });
    form_.append(autoFillRow_);
    makeLinkRow(notificationRow_, notificationLink_, "Open Notification Settings");
    notificationLink_.signal_clicked().connect([this] { model_.openNotificationSettings(); });
    form_.append(notificationRow_);
    errorLabel_.add_css_class("settings-error");
    errorLabel_.set_xalign(0);
    errorLabel_.set_wrap(true);
    errorRow_.set_child(errorLabel_);
    errorRow_.set_activatable(false);
    form_.append(errorRow_);
    form_.append(*makeSwitchRow("Show Important label in sidebar", importantSwitch_));
    form_.append(*makeSwitchRow("Show Starred category and actions", starredSwitch_));
    form_.append(*makeSwitchRow("Check for updates automatically", updatesSwitch_));
    formFrame_.set_child(form_);
    formFrame_.set_vexpand(false);
    append(formFrame_);

    // Tells a click from a refresh. With the stored value on, `refresh` sets the switch on, both
    // sides are equal and nothing is written; a click then turns it off, the sides differ and off
    // is stored. Without the test, a refresh would write back what it had just read. The two
    // switches below follow the same rule.
    verificationSwitch_.property_active().signal_changed().connect([this] {
        if (verificationSwitch_.get_active() != model_.verificationCodeAutoFillEnabled())
            model_.setVerificationCodeAutoFillEnabled(verificationSwitch_.get_active());
    });
    importantSwitch_.property_active().signal_changed().connect([this] {
        if (importantSwitch_.get_active() != model_.showImportant()) model_.setShowImportant(importantSwitch_.get_active());
    });
    starredSwitch_.property_active().signal_changed().connect([this] {
        if (starredSwitch_.get_active() != model_.showStarred()) model_.setShowStarred(starredSwitch_.get_active());
    });
    // This setting belongs to the updater, so it is compared and written through the services and
    // not through the model's own switches.
    updatesSwitch_.property_active().signal_changed().connect([this] {
        if (updatesSwitch_.get_active() != model_.services().automaticallyChecksForUpdates().get())
            model_.services().setAutomaticallyChecksForUpdates(updatesSwitch_.get_active());
    });

    changed_ = model_.changed.connect([this] { scheduleRefresh(); });
    // Mapping happens each time the view comes on screen, not just the first time, so the code
    // state is refreshed at every showing.
    signal_map().connect([this] { model_.appeared(); });
    // Called directly, not scheduled, so that the view is already filled when it is first shown.
    refresh();
}

// The idle handler captures `this`, and a `sigc::connection` does not disconnect itself when
// destroyed. A refresh still queued at this point would otherwise run on a dead view.
SettingsView::~SettingsView() { pendingRefresh_.disconnect(); }

// The row, box and label are managed, but `control` is a member of the view and is only placed in
// the box. The returned row has no parent yet, so the caller must append it.
Gtk::ListBoxRow* SettingsView::makeSwitchRow(const std::string& title, Gtk::Switch& control) {
    auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    auto* label = Gtk::make_managed<Gtk::Label>(title);
    label->set_xalign(0);
    label->set_hexpand(true);
    control.set_valign(Gtk::Align::CENTER);
    box->append(*label);
    box->append(control);
    box->set_margin_top(6);
    box->set_margin_bottom(6);
    row->set_child(*box);
    row->set_activatable(false);
    return row;
}

void SettingsView::makeLinkRow(Gtk::ListBoxRow& row, Gtk::Button& link, const std::string& title) {
    // A label of our own, not the button's text, so that its alignment can be set to the left.
    auto* label = Gtk::make_managed<Gtk::Label>(title);
    label->set_xalign(0);
    link.set_child(*label);
    link.add_css_class("link");
    link.add_css_class("flat");
    // The text lines up with the labels of the rows around it.
    link.add_css_class("settings-link");
    link.set_halign(Gtk::Align::START);
    link.set_margin_top(2);
    link.set_margin_bottom(2);
    row.set_child(link);
    row.set_activatable(false);
}

// The pointers are good only until the next `refresh`, which removes the row widgets they point
// to. Look the row up again after that instead of keeping the result.
SettingsView::RowWidgets SettingsView::row(const std::string& email) const {
    auto it = rows_.find(email);
    return it == rows_.end() ? RowWidgets{} : it->second;
}

// Coalesced to one rebuild per main-loop turn; never inside the handler of a button that
// the rebuild replaces.
void SettingsView::scheduleRefresh() {
    // If three changes arrive in one turn, the first connects the handler and the other two return
    // here; the single refresh then reads the state left by all three.
    if (pendingRefresh_.connected()) return;
    pendingRefresh_ = Glib::signal_idle().connect([this] {
        refresh();
        // Returning false removes the idle source, which leaves the connection unconnected and
        // lets a later change schedule again.
        return false;
    });
}

void SettingsView::refresh() {
    bool enabled = model_.accountButtonsEnabled();
    addButton_.set_sensitive(enabled);
    addButton_.set_tooltip_text(model_.isAddingAccount() ? "Adding account..." : "Add Account");
    // The spinner and the icon are both members of the view, so the one taken out of the button
    // lives on and can be put back later.
    if (model_.isAddingAccount()) {
        addProgress_.start();
        addButton_.set_child(addProgress_);
    } else {
        addProgress_.stop();
        addButton_.set_child(addImage_);
    }

    while (Gtk::Widget* child = accountList_.get_first_child()) accountList_.remove(*child);
    // Emptied together with the list, since the map holds plain pointers to the widgets just
    // removed; `makeRow` fills it again.
    rows_.clear();
    std::vector<SettingsAccountRow> rows = model_.accountRows();
    for (const SettingsAccountRow& row : rows) accountList_.append(*makeRow(row));
    // No rows ask for 62 pixels, the same as one row; three rows ask for 186.
    accountList_.set_size_request(-1, SettingsModel::listHeight(rows.size()));

    verificationSwitch_.set_active(model_.verificationCodeAutoFillEnabled());
    autoFillRow_.set_visible(model_.showsAutoFillSettingsLink());
    notificationRow_.set_visible(model_.showsNotificationSettingsLink());
    importantSwitch_.set_active(model_.showImportant());
    starredSwitch_.set_active(model_.showStarred());
    updatesSwitch_.set_active(model_.services().automaticallyChecksForUpdates().get());
    updatesSwitch_.set_sensitive(model_.services().updaterIsAvailable().get());
    const auto& error = model_.services().verificationCodeError().get();
    // The text is cleared along with the error, and the row is hidden too, so that no blank line
    // remains in the form.
    errorLabel_.set_text(error.value_or(""));
    errorRow_.set_visible(error.has_value());
}

// Builds one account row and records its widgets in `rows_`. The name and remove button are set
// for every row, but just one of `progress`, `signedIn` and `switchButton`, according to the row's
// status; the others stay null.
Gtk::Widget* SettingsView::makeRow(const SettingsAccountRow& row) {
    bool enabled = model_.accountButtonsEnabled();
    RowWidgets widgets;
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 10);
    box->set_margin_top(3);
    box->set_margin_bottom(3);
    box->set_size_request(-1, SettingsModel::rowHeight - 8);

    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
    texts->set_valign(Gtk::Align::CENTER);
    texts->set_hexpand(true);
    widgets.name = Gtk::make_managed<Gtk::Label>(row.name);
    widgets.name->add_css_class("settings-account-name");
    widgets.name->set_xalign(0);
    // A long name or address is cut with an ellipsis instead of pushing the buttons aside or
    // widening the window.
    widgets.name->set_ellipsize(Pango::EllipsizeMode::END);
    auto* email = Gtk::make_managed<Gtk::Label>(row.email);
    email->add_css_class("settings-account-email");
    email->add_css_class("dim-label");
    email->set_xalign(0);
    email->set_ellipsize(Pango::EllipsizeMode::END);
    texts->append(*widgets.name);
    texts->append(*email);
    box->append(*texts);

    switch (model_.rowStatus(row)) {
    case SettingsModel::RowStatus::progress:
        widgets.progress = Gtk::make_managed<Gtk::Spinner>();
        widgets.progress->start();
        widgets.progress->set_valign(Gtk::Align::CENTER);
        box->append(*widgets.progress);
        break;
    case SettingsModel::RowStatus::signedIn:
        widgets.signedIn = symbol("checkmark.circle.fill");
        widgets.signedIn->add_css_class("settings-signed-in");
        widgets.signedIn->set_tooltip_text("Signed in");
        widgets.signedIn->set_valign(Gtk::Align::CENTER);
        box->append(*widgets.signedIn);
        break;
    case SettingsModel::RowStatus::switchButton:
        widgets.switchButton = Gtk::make_managed<Gtk::Button>("Switch");
        widgets.switchButton->set_valign(Gtk::Align::CENTER);
        widgets.switchButton->set_sensitive(enabled);
        // The row is captured by value: the list it comes from is local to `refresh` and is gone
        // by the time of a click.
        widgets.switchButton->signal_clicked().connect([this, row] { model_.switchAccount(row); });
        box->append(*widgets.switchButton);
        break;
    }

    // No confirmation, on every row (the signed-in account's too).
    widgets.removeButton = Gtk::make_managed<Gtk::Button>();
    widgets.removeButton->set_child(*symbol("trash"));
    widgets.removeButton->add_css_class("flat");
    widgets.removeButton->add_css_class("destructive-action");
    widgets.removeButton->set_focus_on_click(false);
    widgets.removeButton->set_can_focus(false);
    widgets.removeButton->set_tooltip_text("Remove account");
    // The button shows only an icon, so it needs a spoken name, and including the account's name
    // tells the remove buttons apart. The -1 ends the argument list of the C call.
    std::string accessibleLabel = "Remove " + row.name;
    gtk_accessible_update_property(GTK_ACCESSIBLE(widgets.removeButton->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   accessibleLabel.c_str(), -1);
    widgets.removeButton->set_valign(Gtk::Align::CENTER);
    widgets.removeButton->set_sensitive(enabled);
    widgets.removeButton->signal_clicked().connect([this, row] { model_.removeAccount(row); });
    box->append(*widgets.removeButton);

    rows_[row.email] = widgets;
    auto* listRow = Gtk::make_managed<Gtk::ListBoxRow>();
    listRow->set_child(*box);
    // A click on the row itself does nothing; only its buttons act.
    listRow->set_activatable(false);
    return listRow;
}

}  // namespace quill
