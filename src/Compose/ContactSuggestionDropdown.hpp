#pragma once

// The address suggestions of a compose window under the recipient field that published
// them: one row per suggestion, the keyboard's row and the row under the pointer both
// highlighted, and a click on a row picks it without taking the focus from the input.

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "API/ContactSuggestion.hpp"
#include "Compose/RecipientSuggestionOverlay.hpp"

namespace quill {

class ContactSuggestionDropdown : public Gtk::Box {
public:
    ContactSuggestionDropdown();
    ~ContactSuggestionDropdown() override;

    void update(std::vector<ContactSuggestion> suggestions, std::optional<std::string> selectedSuggestionID,
                std::function<void(const ContactSuggestion&)> onSelect);
    // Follows a window's slot: shown while a field publishes a list, hidden otherwise.
    void bind(RecipientSuggestionOverlaySlot& slot);

    const std::optional<std::string>& hoveredSuggestionID() const { return hoveredSuggestionID_; }
    // The row under a point of the list (its own coordinates); nothing outside it.
    std::optional<ContactSuggestion> suggestionAt(double x, double y) const;
    // What the pointer does, also callable from tests.
    void pointerMoved(double x, double y);
    void pointerLeft();
    bool clickAt(double x, double y);
    std::size_t rowCount() const { return suggestions_.size(); }
    bool isRowHighlighted(std::size_t index) const;
    // What each row reads: its labels' texts, joined by a space.
    std::vector<std::string> rowTexts() const;

private:
    void rebuild();
    void refreshHighlights();

    std::vector<ContactSuggestion> suggestions_;
    std::optional<std::string> selectedSuggestionID_;
    std::optional<std::string> hoveredSuggestionID_;
    std::function<void(const ContactSuggestion&)> onSelect_;
    Gtk::Box list_{Gtk::Orientation::VERTICAL, 0};
    std::vector<std::unique_ptr<Gtk::Widget>> children_;
    std::vector<Gtk::Box*> rows_;
    Subscription slotSubscription_;
};

}  // namespace quill
