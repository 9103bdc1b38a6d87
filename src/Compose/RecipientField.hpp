#pragma once

// The editor of one address list of a compose window: its label, a chip per address and
// the text input, wrapped over as many rows as the width needs. The behaviour is the
// controller's; this view binds the toolkit's input, keys, focus and pointer to it.

#include <gtkmm.h>

#include <memory>
#include <vector>

#include "Compose/FlowLayout.hpp"
#include "Compose/RecipientFieldController.hpp"

namespace quill {

class RecipientField : public Gtk::Box {
public:
    explicit RecipientField(RecipientFieldController& controller);
    ~RecipientField() override;
    RecipientField(const RecipientField&) = delete;
    RecipientField& operator=(const RecipientField&) = delete;

    Gtk::Entry& entry() { return entry_; }
    // The chips' texts as shown, in order.
    std::vector<std::string> chipTexts() const;
    // Presses the remove button of the chip at `index`.
    void removeChip(std::size_t index);

private:
    class Chip;
    void rebuildChips();
    void showInput(const std::string& text);

    RecipientFieldController& controller_;
    Gtk::Label label_;
    FlowLayout flow_{4};
    Gtk::Entry entry_;
    std::vector<std::unique_ptr<Chip>> chips_;
    bool showingModelText_ = false;
    std::vector<Subscription> subscriptions_;
    // Deferred chip removals reach the field only through this; null once it is gone.
    std::shared_ptr<RecipientField*> self_ = std::make_shared<RecipientField*>(this);
};

}  // namespace quill
