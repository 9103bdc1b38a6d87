#pragma once

// How a view publishes its menu commands for the window it is in, and how a window offers a
// place for them.
//
// A window that has menu commands attaches its FocusedValues (MainWindow does). A view holds
// one FocusedCommandPublisher and sets or clears its values whenever what it shows changes;
// the publisher writes them into its window's values while the view is mapped, and clears
// what is still its own when the view is unmapped or destroyed. The menu entries are enabled
// exactly while a value is present, and the bare Delete and BackSpace keys of the window run
// "Delete" or else "Move to Trash", never while a text field has focus; views need not handle
// those two keys themselves. Main actor only.

#include <gtkmm.h>

#include <memory>
#include <optional>

#include "Shared/FocusedValues.hpp"

namespace quill {

class FocusedCommandPublisher {
public:
    explicit FocusedCommandPublisher(Gtk::Widget& owner);
    ~FocusedCommandPublisher();
    FocusedCommandPublisher(const FocusedCommandPublisher&) = delete;
    FocusedCommandPublisher& operator=(const FocusedCommandPublisher&) = delete;

    // None: this view publishes no such value (any it published is cleared).
    void publishThreadDetailActions(std::optional<ThreadDetailCommandActions> actions);
    void publishDeleteThreadAction(std::optional<DeleteThreadAction> action);
    void publishFindInMessageAction(std::optional<FindInMessageAction> action);

    // Gives `window` its values, and the bare Delete and BackSpace keys that run them.
    static void attach(Gtk::Window& window, std::shared_ptr<FocusedValues> values);
    // The values of the window `widget` is in; none when it is in no window or one without.
    static std::shared_ptr<FocusedValues> valuesFor(Gtk::Widget& widget);
    // Whether the bare keys leave this widget alone: it takes text.
    static bool isTextInput(Gtk::Widget* widget);

private:
    void connect();
    void withdraw();
    void push();

    Gtk::Widget& owner_;
    std::weak_ptr<FocusedValues> target_;
    std::optional<ThreadDetailCommandActions> threadDetail_;
    std::optional<DeleteThreadAction> deleteAction_;
    std::optional<FindInMessageAction> findAction_;
    sigc::connection mapConnection_;
    sigc::connection unmapConnection_;
};

}  // namespace quill
