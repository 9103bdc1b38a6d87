/*
 * Shows the published suggestions as rows of labels and keeps their highlighting in step with the
 * pointer and the keyboard's selection. bind() follows the slot, and what is published there
 * passes through update(), which replaces the stored state, rebuilds the rows if the suggestions
 * differ, then refreshes highlights and visibility. Pointer events resolve a point to a suggestion
 * through suggestionAt(), then change the hovered id or call the stored pick callback.
 * suggestions_ and rows_ run in parallel: the same index means the same entry in both.
 */
#include "Compose/ContactSuggestionDropdown.hpp"

#include "Compose/ComposeStyle.hpp"
#include "Compose/FlowLayoutArrangement.hpp"
#include "Compose/RecipientLabel.hpp"
#include "Shared/CorrespondentName.hpp"

namespace quill {

ContactSuggestionDropdown::ContactSuggestionDropdown() : Gtk::Box(Gtk::Orientation::VERTICAL, 0) {
    installComposeStyle();
    add_css_class("suggestion-dropdown");
    set_halign(Gtk::Align::FILL);
    set_valign(Gtk::Align::START);
    set_overflow(Gtk::Overflow::HIDDEN);
    // Nothing here takes the focus: the recipient input keeps it while a row is clicked.
    set_focusable(false);
    set_focus_on_click(false);
    list_.set_focusable(false);
    append(list_);
    set_cursor("pointer");

    // Both controllers sit on list_ rather than on the outer box, so the coordinates they report
    // are the list's own, which suggestionAt() expects.
    auto motion = Gtk::EventControllerMotion::create();
    motion->signal_enter().connect([this](double x, double y) { pointerMoved(x, y); });
    motion->signal_motion().connect([this](double x, double y) { pointerMoved(x, y); });
    motion->signal_leave().connect([this] { pointerLeft(); });
    list_.add_controller(motion);

    auto click = Gtk::GestureClick::create();
    click->set_button(GDK_BUTTON_PRIMARY);
    // The handler takes the gesture as a raw pointer: a RefPtr captured in the gesture's own
    // signal would keep it alive in a cycle. The press is claimed only when it hits a row;
    // otherwise it stays open to other gestures.
    click->signal_pressed().connect([this, click = click.get()](int, double x, double y) {
        if (clickAt(x, y)) click->set_state(Gtk::EventSequenceState::CLAIMED);
    });
    list_.add_controller(click);
    set_visible(false);
}

// The slot's observer captures this, so the subscription goes before the widgets and members that
// update() touches.
ContactSuggestionDropdown::~ContactSuggestionDropdown() { slotSubscription_.reset(); }

void ContactSuggestionDropdown::bind(RecipientSuggestionOverlaySlot& slot) {
    auto show = [this](const std::optional<RecipientSuggestionOverlay>& overlay) {
        if (!overlay) {
            // Withdrawing the overlay runs through the same path: the empty list removes the rows,
            // drops the callback and hides the box.
            update({}, std::nullopt, {});
            return;
        }
        update(overlay->suggestions, overlay->selectedSuggestionID, overlay->onSelect);
    };
    slotSubscription_ = slot.observe(show);
    // Applied once by hand, so a list published before the binding shows as well.
    show(slot.get());
}

void ContactSuggestionDropdown::update(std::vector<ContactSuggestion> suggestions,
                                       std::optional<std::string> selectedSuggestionID,
                                       std::function<void(const ContactSuggestion&)> onSelect) {
    // Compared before the move below overwrites the old list. When only the selected id changes,
    // as with an arrow key, the widgets stay and just their CSS classes change.
    bool sameRows = suggestions == suggestions_;
    suggestions_ = std::move(suggestions);
    selectedSuggestionID_ = std::move(selectedSuggestionID);
    onSelect_ = std::move(onSelect);
    if (!sameRows) rebuild();
    // Runs after the rebuild, since fresh rows carry no highlight class yet, and also without one,
    // since the selected id may have moved.
    refreshHighlights();
    set_visible(!suggestions_.empty());
}

// children_ owns the rows and separators in display order, while rows_ only borrows the rows.
// Three suggestions give five entries in children_ and three in rows_. The widgets leave list_
// before their owners destroy them, and both vectors are cleared together so that rows_ holds no
// dangling pointers.
void ContactSuggestionDropdown::rebuild() {
    for (auto& child : children_) list_.remove(*child);
    children_.clear();
    rows_.clear();
    for (std::size_t i = 0; i < suggestions_.size(); ++i) {
        const ContactSuggestion& s = suggestions_[i];
        auto row = std::make_unique<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
        row->add_css_class("suggestion-row");
        row->set_focusable(false);
        // Without a name to show, the address moves into the first label and takes the name's
        // style, and no second label is made.
        std::optional<std::string> name = RecipientLabel::shownName(s.name, s.email);
        bool named = name.has_value();
        std::string address = CorrespondentName::shownAddress(s.email);
        auto* first = Gtk::make_managed<Gtk::Label>(named ? *name : address);
        first->add_css_class("suggestion-name");
        first->set_single_line_mode(true);
        first->set_ellipsize(Pango::EllipsizeMode::END);
        row->append(*first);
        if (named) {
            auto* second = Gtk::make_managed<Gtk::Label>(address);
            second->add_css_class("suggestion-address");
            second->add_css_class("dim-label");
            second->set_single_line_mode(true);
            second->set_ellipsize(Pango::EllipsizeMode::END);
            row->append(*second);
        }
        list_.append(*row);
        rows_.push_back(row.get());
        children_.push_back(std::move(row));
        // Separators stand between rows only, so the last row gets none and a single suggestion
        // has no line at all.
        if (i + 1 < suggestions_.size()) {
            auto separator = std::make_unique<Gtk::Separator>(Gtk::Orientation::HORIZONTAL);
            separator->set_margin_start(12);
            list_.append(*separator);
            children_.push_back(std::move(separator));
        }
    }
    // A row that left the list keeps no hover until the pointer moves.
    if (hoveredSuggestionID_ &&
        std::none_of(suggestions_.begin(), suggestions_.end(), [&](const auto& s) { return s.id() == *hoveredSuggestionID_; }))
        hoveredSuggestionID_.reset();
}

void ContactSuggestionDropdown::refreshHighlights() {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (isRowHighlighted(i))
            rows_[i]->add_css_class("highlighted");
        else
            rows_[i]->remove_css_class("highlighted");
    }
}

bool ContactSuggestionDropdown::isRowHighlighted(std::size_t index) const {
    if (index >= suggestions_.size()) return false;
    const std::string& id = suggestions_[index].id();
    // Hover and keyboard selection are independent, so two rows can be highlighted at once. An
    // unset optional equals no string, so it highlights nothing.
    return id == hoveredSuggestionID_ || id == selectedSuggestionID_;
}

std::vector<std::string> ContactSuggestionDropdown::rowTexts() const {
    std::vector<std::string> out;
    for (const Gtk::Box* row : rows_) {
        std::string text;
        // Walks the row's real widgets instead of suggestions_, so the result is what is on
        // screen; children that are not labels are skipped.
        for (const Gtk::Widget* child = row->get_first_child(); child; child = child->get_next_sibling()) {
            if (const auto* label = dynamic_cast<const Gtk::Label*>(child))
                text += (text.empty() ? "" : " ") + std::string(label->get_text());
        }
        out.push_back(std::move(text));
    }
    return out;
}

std::optional<ContactSuggestion> ContactSuggestionDropdown::suggestionAt(double x, double y) const {
    // The row is worked out from the list's current size and the number of suggestions, not by
    // asking the widgets. A negative index means the point hits no row.
    int index = suggestionRowAt(x, y, list_.get_width(), list_.get_height(), static_cast<int>(suggestions_.size()));
    if (index < 0) return std::nullopt;
    return suggestions_[static_cast<std::size_t>(index)];
}

void ContactSuggestionDropdown::pointerMoved(double x, double y) {
    std::optional<ContactSuggestion> row = suggestionAt(x, y);
    std::optional<std::string> id = row ? std::optional<std::string>(row->id()) : std::nullopt;
    // Motion events arrive far more often than the row changes, so movement within one row ends
    // here. A point on no row yields an empty id and clears the hover.
    if (id == hoveredSuggestionID_) return;
    hoveredSuggestionID_ = std::move(id);
    refreshHighlights();
}

void ContactSuggestionDropdown::pointerLeft() {
    if (!hoveredSuggestionID_) return;
    hoveredSuggestionID_.reset();
    refreshHighlights();
}

bool ContactSuggestionDropdown::clickAt(double x, double y) {
    // The row is a copy, so it stays valid when the callback leads to update() and suggestions_ is
    // replaced.
    std::optional<ContactSuggestion> row = suggestionAt(x, y);
    if (!row) return false;
    // The pick may withdraw this list and so replace onSelect_: call a copy.
    auto onSelect = onSelect_;
    if (onSelect) onSelect(*row);
    // A hit counts as handled even with no callback set, so the press is still claimed.
    return true;
}

}  // namespace quill
