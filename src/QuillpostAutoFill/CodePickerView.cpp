/*
 * Builds the whole picker in the constructor: a heading, then either an error, a notice that there
 * are no codes or the lists of codes, and a bar with one button at the bottom. Nothing is
 * refreshed afterwards, so other codes need a new view. Clicks and the Escape key only pass on to
 * the callbacks in the picker, which the view keeps for its whole life. The child widgets are
 * managed by GTK and belong to the container they are added to.
 */
#include "QuillpostAutoFill/CodePickerView.hpp"


#include "Shared/SymbolIcons.hpp"

namespace quill {

namespace {

Gtk::Label* label(const std::string& text, std::initializer_list<const char*> classes) {
    auto* widget = Gtk::make_managed<Gtk::Label>(text);
    widget->set_xalign(0);
    widget->set_wrap(true);
    // Breaks inside a word when it has to, so a long address without spaces cannot force the view
    // wider.
    widget->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    for (const char* cssClass : classes) widget->add_css_class(cssClass);
    return widget;
}

void makeBold(Gtk::Label& widget) {
    Pango::AttrList attributes;
    auto weight = Pango::Attribute::create_attr_weight(Pango::Weight::BOLD);
    attributes.insert(weight);
    widget.set_attributes(attributes);
}

}  // namespace

CodePickerView::CodePickerView(CodePicker picker)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 12), picker_(std::move(picker)) {
    // The parameter has been moved into picker_, so everything from here on must read the member.
    set_size_request(kMinimumWidth, kMinimumHeight);
    set_margin(20);
    set_hexpand(true);
    set_vexpand(true);

    auto* title = label("Quillpost Verification Codes", {"title-2"});
    makeBold(*title);
    append(*title);
    append(*label("Keep Quillpost open to receive codes. Unused codes from unread inbox messages remain available "
                  "until used.",
                  {"dim-label"}));

    // An error comes first and hides the lists even if they hold codes.
    if (picker_.errorMessage) {
        auto* error = label(*picker_.errorMessage, {"error"});
        // Each of the three bodies expands vertically, which keeps the button bar at the bottom
        // edge.
        error->set_vexpand(true);
        error->set_valign(Gtk::Align::START);
        append(*error);
    } else if (picker_.matchingCodes.empty() && picker_.otherCodes.empty()) {
        auto* empty = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
        empty->set_vexpand(true);
        empty->set_valign(Gtk::Align::CENTER);
        empty->set_halign(Gtk::Align::CENTER);
        auto* icon = Gtk::make_managed<Gtk::Image>();
        icon->set_from_icon_name(std::string(symbolIconName("key")));
        icon->set_pixel_size(48);
        icon->add_css_class("dim-label");
        empty->append(*icon);
        auto* emptyTitle = label("No Available Codes", {"title-3"});
        // label() aligns to the left. xalign centres the text as a block, and the justification
        // centres its lines against each other once it wraps.
        emptyTitle->set_xalign(0.5);
        emptyTitle->set_justify(Gtk::Justification::CENTER);
        empty->append(*emptyTitle);
        auto* description = label("Request a code, then wait for Quillpost to refresh.", {"dim-label"});
        description->set_xalign(0.5);
        description->set_justify(Gtk::Justification::CENTER);
        empty->append(*description);
        append(*empty);
    } else {
        auto* sections = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
        // A section without codes is left out together with its heading.
        if (!picker_.matchingCodes.empty()) sections->append(*section("Matching Website", picker_.matchingCodes));
        if (!picker_.otherCodes.empty())
            sections->append(*section("Other Codes \u2014 Check the Sender", picker_.otherCodes));
        auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
        // Without sideways scrolling the rows are held to the available width and long texts wrap;
        // a scroll bar appears only when the rows are too tall.
        scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
        scroller->set_vexpand(true);
        scroller->set_child(*sections);
        append(*scroller);
    }

    auto* bar = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
    bar->set_valign(Gtk::Align::CENTER);
    // The empty box takes all the spare width and so pushes the button to the far end of the bar.
    auto* spacer = Gtk::make_managed<Gtk::Box>();
    spacer->set_hexpand(true);
    bar->append(*spacer);
    auto* button = Gtk::make_managed<Gtk::Button>(picker_.isConfiguration ? "Done" : "Cancel");
    button->signal_clicked().connect([this] {
        // Calling an empty std::function throws, so a picker without this callback makes the
        // button do nothing.
        if (picker_.onCancel) picker_.onCancel();
    });
    bar->append(*button);
    append(*bar);

    // Escape is the bottom button's shortcut wherever the focus is in the window.
    auto shortcuts = Gtk::ShortcutController::create();
    shortcuts->set_scope(Gtk::ShortcutScope::GLOBAL);
    shortcuts->add_shortcut(Gtk::Shortcut::create(Gtk::KeyvalTrigger::create(GDK_KEY_Escape),
                                                  Gtk::CallbackAction::create([this](Gtk::Widget&, const Glib::VariantBase&) {
                                                      if (picker_.onCancel) picker_.onCancel();
                                                      // Reports the key as handled, even when there is no
                                                      // callback to run.
                                                      return true;
                                                  })));
    add_controller(shortcuts);
}

Gtk::Widget* CodePickerView::section(const char* title, const std::vector<VerificationCode>& codes) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
    auto* heading = label(title, {"heading", "dim-label"});
    box->append(*heading);
    auto* list = Gtk::make_managed<Gtk::ListBox>();
    list->set_selection_mode(Gtk::SelectionMode::NONE);
    list->add_css_class("boxed-list");
    list->add_css_class("frame");
    for (const auto& code : codes) {
        auto* listRow = Gtk::make_managed<Gtk::ListBoxRow>();
        // The button inside the row takes the click and the keyboard focus, so the list row itself
        // must not react as well.
        listRow->set_activatable(false);
        listRow->set_child(*row(code));
        list->append(*listRow);
    }
    box->append(*list);
    return box;
}

Gtk::Widget* CodePickerView::row(const VerificationCode& code) {
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_has_frame(false);
    button->set_hexpand(true);
    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 3);
    texts->set_hexpand(true);
    texts->set_halign(Gtk::Align::FILL);
    auto* codeText = label(code.code(), {"title-3", "monospace"});
    makeBold(*codeText);
    texts->append(*codeText);
    texts->append(*label(code.sender(), {}));
    texts->append(*label(code.accountEmail(), {"caption", "dim-label"}));
    button->set_child(*texts);
    // The button's content is a box of three labels, so it is given one spoken name that says
    // whose code it is and for which account. The code itself is not part of that name.
    const std::string accessible = "Fill code from " + code.sender() + " for " + code.accountEmail();
    // The -1 ends the variable list of properties and values; GTK would read past the arguments
    // without it.
    gtk_accessible_update_property(GTK_ACCESSIBLE(button->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, accessible.c_str(), -1);
    // The handler captures its own copy of the code, so it does not depend on the vector element
    // that `code` refers to.
    button->signal_clicked().connect([this, code] {
        if (picker_.onSelect) picker_.onSelect(code);
    });
    return button;
}

}  // namespace quill
