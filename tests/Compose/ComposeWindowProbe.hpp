/*
 * Static helpers that look into a ComposeWindow's own widgets and act on them for a test. Nothing
 * is stored between calls, so a result is a snapshot that later main loop work may outdate. The
 * private walkers at the end list children and descendants, and the menu, chip and alert functions
 * pick from those lists by type, style class, label or index. What is absent comes back as an
 * empty string, an empty optional or null, and an action that finds no target does nothing, so a
 * test has to check the outcome of an action, not just call it.
 */
#pragma once

// What a user of a compose window sees and reaches, for the window's tests: its fields and
// buttons, the "More" menu, the attachment strip, the notice line, the drop-down's frame and
// the alert shown now. Reads the widgets themselves, the way they are on screen.

#include <gtkmm.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Compose/ComposeWindow.hpp"

namespace quill::test {

class ComposeWindowProbe {
public:
    static RecipientField& toField(ComposeWindow& window) { return window.toField_; }
    static RecipientField& ccField(ComposeWindow& window) { return window.ccField_; }
    static RecipientField& bccField(ComposeWindow& window) { return window.bccField_; }
    static Gtk::Entry& subjectEntry(ComposeWindow& window) { return window.subjectEntry_; }
    static ComposeBodyEditor& bodyEditor(ComposeWindow& window) { return window.bodyEditor_; }
    static ContactSuggestionDropdown& suggestionDropdown(ComposeWindow& window) { return window.dropdown_; }
    static Gtk::Button& sendButton(ComposeWindow& window) { return window.sendButton_; }
    static Gtk::MenuButton& moreButton(ComposeWindow& window) { return window.moreButton_; }
    static bool isSendSpinnerShown(ComposeWindow& window) { return window.sendSpinner_.get_visible(); }
    // A hidden notice reads as empty even if the label still holds old text.
    static std::string noticeText(ComposeWindow& window) {
        return window.notice_.get_visible() ? std::string(window.notice_.get_text()) : std::string();
    }

    // The "More" menu's entries now shown ("Show Cc", "Show Bcc").
    static std::vector<std::string> moreMenuItems(ComposeWindow& window) {
        std::vector<std::string> labels;
        for (Gtk::Button* item : moreMenuButtons(window)) labels.push_back(item->get_label());
        return labels;
    }
    // A label whose entry is hidden matches nothing. The list is built before the first click, so
    // a handler that hides entries does not disturb the loop.
    static void activateMoreMenuItem(ComposeWindow& window, const std::string& label) {
        for (Gtk::Button* item : moreMenuButtons(window))
            if (std::string(item->get_label()) == label) g_signal_emit_by_name(item->gobj(), "clicked");
    }

    static bool isAttachmentStripShown(ComposeWindow& window) { return window.strip_.get_visible(); }
    // The strip's chips as "name|size".
    static std::vector<std::string> attachmentChipTexts(ComposeWindow& window) {
        std::vector<std::string> texts;
        // A label missing from a chip leaves its side of the bar empty, as in "notes.txt|".
        for (Gtk::Widget* chip : children(window.stripBox_)) {
            texts.push_back(labelText(*chip, "compose-attachment-name") + "|" +
                            labelText(*chip, "compose-attachment-size"));
        }
        return texts;
    }
    // Presses the remove button of the chip at `index`.
    static void removeAttachmentChip(ComposeWindow& window, std::size_t index) {
        std::vector<Gtk::Widget*> chips = children(window.stripBox_);
        // An index past the last chip is ignored, which also covers an empty strip.
        if (index >= chips.size()) return;
        if (auto* remove = dynamic_cast<Gtk::Button*>(descendantWithClass(*chips[index], "compose-attachment-remove")))
            remove->activate();
    }

    // Where the drop-down is drawn, in the form's coordinates (x, y, width).
    static std::optional<std::array<double, 3>> suggestionDropdownFrame(ComposeWindow& window) {
        ContactSuggestionDropdown& dropdown = window.dropdown_;
        // A drop-down that is visible but not yet laid out has width 0 and no frame worth
        // comparing, so it counts as not drawn.
        if (!dropdown.get_visible() || dropdown.get_width() <= 0) return std::nullopt;
        graphene_rect_t bounds;
        // The conversion fails when the two widgets share no common ancestor; `bounds` is then not
        // to be used.
        if (!gtk_widget_compute_bounds(GTK_WIDGET(dropdown.gobj()), GTK_WIDGET(window.form_.gobj()), &bounds))
            return std::nullopt;
        return std::array<double, 3>{bounds.origin.x, bounds.origin.y, bounds.size.width};
    }

    // The alert the window shows now ("Save Draft?", "Send Failed", …), if any: the latest of
    // its shown dialogs.
    static Gtk::MessageDialog* alertDialog(ComposeWindow& window) {
        Gtk::MessageDialog* shown = nullptr;
        for (Gtk::Window* toplevel : Gtk::Window::list_toplevels()) {
            auto* dialog = dynamic_cast<Gtk::MessageDialog*>(toplevel);
            if (dialog && dialog->get_visible() && dialog->get_transient_for() == &window) shown = dialog;
        }
        return shown;
    }
    static std::optional<std::string> alertTitle(ComposeWindow& window) {
        Gtk::MessageDialog* dialog = alertDialog(window);
        if (!dialog) return std::nullopt;
        // This is the dialog's primary text, not the title of its window.
        return std::string(dialog->property_text().get_value());
    }
    static std::optional<std::string> alertMessage(ComposeWindow& window) {
        Gtk::MessageDialog* dialog = alertDialog(window);
        if (!dialog) return std::nullopt;
        return std::string(dialog->property_secondary_text().get_value());
    }
    // Clicks the shown alert's button labelled `buttonLabel`.
    static void respondToAlert(ComposeWindow& window, const std::string& buttonLabel) {
        Gtk::MessageDialog* dialog = alertDialog(window);
        if (!dialog) return;
        // The buttons lie at some depth inside the dialog, so the whole tree is searched.
        for (Gtk::Widget* widget : descendants(*dialog)) {
            auto* button = dynamic_cast<Gtk::Button*>(widget);
            if (button && button->get_visible() && std::string(button->get_label()) == buttonLabel) {
                g_signal_emit_by_name(button->gobj(), "clicked");
                // The click may close the dialog and end its widgets, so the list must not be
                // walked any further.
                return;
            }
        }
    }

private:
    static std::vector<Gtk::Widget*> children(Gtk::Widget& widget) {
        std::vector<Gtk::Widget*> found;
        // Direct children only, in sibling order; the pointers are borrowed from the widget tree.
        for (Gtk::Widget* child = widget.get_first_child(); child; child = child->get_next_sibling())
            found.push_back(child);
        return found;
    }
    // Depth first, `widget` itself excluded.
    static std::vector<Gtk::Widget*> descendants(Gtk::Widget& widget) {
        std::vector<Gtk::Widget*> found;
        for (Gtk::Widget* child : children(widget)) {
            found.push_back(child);
            for (Gtk::Widget* below : descendants(*child)) found.push_back(below);
        }
        return found;
    }
    // The first match in depth-first order, or null if no descendant has the class.
    static Gtk::Widget* descendantWithClass(Gtk::Widget& widget, const char* cssClass) {
        for (Gtk::Widget* below : descendants(widget))
            if (below->has_css_class(cssClass)) return below;
        return nullptr;
    }
    static std::string labelText(Gtk::Widget& widget, const char* cssClass) {
        // Casting null gives null, so a missing widget and one that is not a label both end as
        // empty text.
        auto* label = dynamic_cast<Gtk::Label*>(descendantWithClass(widget, cssClass));
        return label ? std::string(label->get_text()) : std::string();
    }
    static std::vector<Gtk::Button*> moreMenuButtons(ComposeWindow& window) {
        std::vector<Gtk::Button*> shown;
        for (Gtk::Widget* child : children(window.moreBox_))
            if (auto* item = dynamic_cast<Gtk::Button*>(child); item && item->get_visible()) shown.push_back(item);
        return shown;
    }
};

}  // namespace quill::test
