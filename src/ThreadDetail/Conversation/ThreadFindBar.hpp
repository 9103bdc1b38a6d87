#pragma once

// The find bar over the conversation: the field, the "i of n" counter, Previous, Next and
// Close (also Escape). It only reports what the user does; the thread view keeps the find
// state (ThreadFindState) and tells the bar what to show.

#include <gtkmm.h>

#include <functional>
#include <string>

namespace quill {

class ThreadFindBar : public Gtk::Box {
public:
    ThreadFindBar();

    // The field's text changed by the user (not by `clear()`).
    std::function<void(const std::string& text)> onQueryChanged;
    // Return in the field and Next (false), Previous (true).
    std::function<void(bool searchesBackward)> onFind;
    // Close and Escape.
    std::function<void()> onClose;

    void show(const std::string& summary, bool canStep);
    // Empties the field without reporting a change.
    void clear();
    // Keyboard focus into the field.
    void focusField();

    Gtk::Entry& field() { return field_; }
    Gtk::Label& counter() { return counter_; }
    Gtk::Button& previousButton() { return previous_; }
    Gtk::Button& nextButton() { return next_; }
    Gtk::Button& closeButton() { return close_; }

private:
    Gtk::Image icon_;
    Gtk::Entry field_;
    Gtk::Label counter_;
    Gtk::Button previous_;
    Gtk::Button next_;
    Gtk::Button close_;
    bool clearing_ = false;
};

}  // namespace quill
