#pragma once

// What a compose window shows until the composer's window takes its place: the sender, the
// recipients and the subject the window was opened with.

#include <gtkmm.h>

#include "Compose/ComposeWindowRequest.hpp"

namespace quill {

class ComposePlaceholderView : public Gtk::Box {
public:
    explicit ComposePlaceholderView(const ComposeWindowRequest& request);

    Gtk::Label& fromLabel() { return from_; }
    Gtk::Label& toLabel() { return to_; }

private:
    Gtk::Grid grid_;
    Gtk::Label from_;
    Gtk::Label to_;
    Gtk::Label subject_;
    Gtk::Label note_;
};

}  // namespace quill
