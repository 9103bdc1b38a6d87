/*
 * Shows a controller's recipients as chips followed by a text input, and keeps no recipient list
 * of its own. Typing, keys, focus and chip removal go to the controller; its observed values come
 * back and refresh the input or rebuild the chips. A flag stops text written by the model from
 * being reported as typing. The flow layout only borrows the chips and the entry, so each must be
 * taken out of it before it is destroyed.
 */
#include "Compose/RecipientField.hpp"

#include "Compose/ComposeStyle.hpp"
#include "Shared/AccessibleLabel.hpp"
#include "Shared/CorrespondentName.hpp"

namespace quill {

// One address: its name when that may stand alone for it, else the address as it is shown (the
// address while the pointer is over it), and a remove button.
class RecipientField::Chip : public Gtk::Box {
public:
    Chip(std::string email, std::optional<std::string> name, std::function<void()> onRemove)
        : Gtk::Box(Gtk::Orientation::HORIZONTAL, 4), email_(std::move(email)), name_(std::move(name)) {
        add_css_class("recipient-chip");
        set_valign(Gtk::Align::CENTER);
        set_size_request(-1, 28);
        label_.set_single_line_mode(true);
        label_.add_css_class("recipient-chip-label");
        remove_.set_icon_name("window-close-symbolic");
        remove_.add_css_class("flat");
        remove_.add_css_class("circular");
        remove_.add_css_class("recipient-chip-remove");
        // Clicking the button must not take keyboard focus from the entry, since losing it is
        // reported to the controller as the field losing focus.
        remove_.set_focusable(false);
        remove_.set_tooltip_text({});
        setAccessibleLabel(remove_, "Remove");
        remove_.signal_clicked().connect(std::move(onRemove));
        append(label_);
        append(remove_);
        auto motion = Gtk::EventControllerMotion::create();
        motion->signal_enter().connect([this](double, double) { setHovering(true); });
        motion->signal_leave().connect([this] { setHovering(false); });
        add_controller(motion);
        // Gives the label its first text; until then it is empty.
        setHovering(false);
    }
    // Returns what is on screen at the moment, so a named chip under the pointer gives its
    // address.
    std::string text() const { return label_.get_text(); }
    void pressRemove() { remove_.activate(); }

private:
    // Without a name the address is shown in both states, so hovering changes nothing.
    void setHovering(bool hovering) { label_.set_text(hovering || !name_ ? email_ : *name_); }

    std::string email_;
    std::optional<std::string> name_;
    Gtk::Label label_;
    Gtk::Button remove_;
};

RecipientField::RecipientField(RecipientFieldController& controller)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 4), controller_(controller) {
    installComposeStyle();
    add_css_class("recipient-field");
    label_.set_text(controller_.label());
    label_.add_css_class("dim-label");
    // Keeps the label beside the first row when the chips wrap and the field grows taller.
    label_.set_valign(Gtk::Align::START);
    label_.set_margin_top(5);
    append(label_);

    entry_.set_has_frame(false);
    entry_.set_width_chars(8);
    entry_.set_hexpand(true);
    entry_.set_size_request(-1, 28);
    entry_.add_css_class("recipient-entry");
    entry_.set_input_hints(Gtk::InputHints::NO_SPELLCHECK | Gtk::InputHints::LOWERCASE);
    flow_.set_hexpand(true);
    // The entry goes in first and stays the last child, because chips are later inserted before
    // it; the layout stretches the last child.
    flow_.append(entry_);
    append(flow_);

    entry_.signal_changed().connect([this] {
        // Skips changes made by showInput, which would otherwise send the model's own text back to
        // it.
        if (!showingModelText_) controller_.setInput(entry_.get_text());
    });
    entry_.signal_activate().connect([this] { controller_.submit(); });

    // Before the input sees them: the arrow keys, Return and Escape drive the list while it is shown.
    auto keys = Gtk::EventControllerKey::create();
    keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    keys->signal_key_pressed().connect(
        [this](guint keyval, guint, Gdk::ModifierType) {
            using Key = RecipientFieldController::Key;
            Key key = Key::other;
            switch (keyval) {
            case GDK_KEY_Down: key = Key::down; break;
            case GDK_KEY_Up: key = Key::up; break;
            case GDK_KEY_Return: key = Key::returnKey; break;
            case GDK_KEY_KP_Enter: key = Key::keypadEnter; break;
            case GDK_KEY_Escape: key = Key::escape; break;
            default: break;
            }
            // Returning true stops the key here; with false it travels on to the entry, so
            // unhandled keys still edit text and Return can still activate it.
            return controller_.handleKey(key);
        },
        false);
    entry_.add_controller(keys);

    auto focus = Gtk::EventControllerFocus::create();
    focus->signal_enter().connect([this] { controller_.setFocused(true); });
    focus->signal_leave().connect([this] { controller_.setFocused(false); });
    entry_.add_controller(focus);

    subscriptions_.push_back(controller_.currentInput.observe([this](const std::string& text) { showInput(text); }));
    subscriptions_.push_back(controller_.recipients().observe([this](const auto&) { rebuildChips(); }));
    subscriptions_.push_back(controller_.recipientDisplayNames.observe([this](const auto&) { rebuildChips(); }));
    // The suggestions must not stay up once the field they belong to is no longer on screen.
    signal_unmap().connect([this] { controller_.dismissSuggestionOverlay(); });
    rebuildChips();
}

RecipientField::~RecipientField() {
    // Dropped first, so that no model change can rebuild chips while the field is being taken
    // apart.
    subscriptions_.clear();
    for (auto& chip : chips_) flow_.remove(*chip);
    flow_.remove(entry_);
}

void RecipientField::showInput(const std::string& text) {
    // Text that came from typing returns here through the observer; leaving equal text alone keeps
    // the cursor where the user put it.
    if (std::string(entry_.get_text()) == text) return;
    showingModelText_ = true;
    entry_.set_text(text);
    // -1 puts the cursor after the last character, ready for more typing.
    entry_.set_position(-1);
    showingModelText_ = false;
}

// Runs for a change of either the recipients or their display names, and replaces every chip
// instead of comparing old with new.
void RecipientField::rebuildChips() {
    // Detach before clearing: the layout holds plain pointers, and clearing the vector destroys
    // the widgets they point to.
    for (auto& chip : chips_) flow_.remove(*chip);
    chips_.clear();
    for (const std::string& email : controller_.recipients().get()) {
        // Removed in a later turn: the chip whose button is being clicked goes with it.
        std::weak_ptr<RecipientField*> weak = self_;
        // The chip shows a display form of the address, but removal uses the address as the
        // controller lists it. The callback holds only a weak reference, so if the field is gone
        // by the time the idle handler runs, nothing is removed.
        auto chip = std::make_unique<Chip>(CorrespondentName::shownAddress(email), controller_.chipName(email),
                                           [weak, email] {
                                               Glib::signal_idle().connect_once([weak, email] {
                                                   if (auto self = weak.lock(); self && *self)
                                                       (*self)->controller_.removeRecipient(email);
                                               });
                                           });
        // Inserting each chip just before the entry keeps them in recipient order.
        flow_.insertBefore(*chip, entry_);
        chips_.push_back(std::move(chip));
    }
}

std::vector<std::string> RecipientField::chipTexts() const {
    std::vector<std::string> out;
    for (const auto& chip : chips_) out.push_back(chip->text());
    return out;
}

// Takes the same route as a click, so the recipient is still listed when this returns and goes
// once the main loop has run. An index past the end is ignored.
void RecipientField::removeChip(std::size_t index) {
    if (index < chips_.size()) chips_[index]->pressRemove();
}

}  // namespace quill
