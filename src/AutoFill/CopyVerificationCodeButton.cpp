/*
 * Keeps a row's copy button in step with the code its thread has on offer. A new source from the
 * row, a change of the offered codes and a flip of the switch all end in update(), which asks the
 * publisher again. A click hands the code to the copy action in a task owned by the button.
 */
#include "AutoFill/CopyVerificationCodeButton.hpp"

#include <gtk/gtk.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include "Shared/OnDemandTooltip.hpp"
#include "Shared/SymbolIcons.hpp"

namespace quill {

namespace {

// The static's initializer runs once per process, so many rows share one style provider instead of
// adding one each.
void installStyle() {
    static bool installed = [] {
        auto provider = Gtk::CssProvider::create();
        provider->load_from_data("button.copy-verification-code { color: #30b0c7; min-width: 0; min-height: 0; padding: 0; }");
        Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), provider,
                                                    GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        return true;
    }();
    (void)installed;
}

}  // namespace

CopyVerificationCodeButton::CopyVerificationCodeButton(VerificationCodeAutoFill& publisher, CopyAction copy)
    : publisher_(publisher), copyAction_(std::move(copy)) {
    installStyle();
    set_icon_name(std::string(symbolIconName("doc.on.doc")));
    // Icon only: the title serves the accessibility tools.
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, "Copy verification code", -1);
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, "Copy Code", -1);
    set_name("copy-verification-code");
    add_css_class("flat");
    add_css_class("copy-verification-code");
    set_size_request(28, 24);
    set_halign(Gtk::Align::CENTER);
    set_valign(Gtk::Align::CENTER);
    setOnDemandTooltip(*this, "Copy Code and move its email to Trash");
    signal_clicked().connect([this] { this->copy(); });
    codesChanged_ = publisher_.availableCodes.observe([this](const auto&) { update(); });
    switchChanged_ = publisher_.observeSwitch([this] { update(); });
    // No source is set yet, so this first call hides the button until setThread() brings a code.
    update();
}

void CopyVerificationCodeButton::setThread(ThreadCodeSource source) {
    source_ = std::move(source);
    update();
}

void CopyVerificationCodeButton::update() {
    code_ = source_ ? publisher_.code(*source_) : std::nullopt;
    set_visible(code_.has_value());
    set_sensitive(!isCopying_);
}

void CopyVerificationCodeButton::copy() {
    if (isCopying_ || !code_) return;
    isCopying_ = true;
    update();
    // The task gets its own copy of the code, because update() may replace `code_` while the
    // action runs.
    tasks_.spawn([this, code = *code_]() -> Task<void> {
        co_await copyAction_(code);
        isCopying_ = false;
        update();
    });
}

}  // namespace quill
