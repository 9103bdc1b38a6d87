#pragma once

// Learns the width a list's rows get: a box's own allocation goes to its layout manager, so
// an empty widget laid over the list reports it instead. Takes no room and no pointer events.

#include <gtkmm/widget.h>

#include <functional>

namespace quill {

class WidthProbe final : public Gtk::Widget {
public:
    explicit WidthProbe(std::function<void(int)> changed) : changed_(std::move(changed)) {
        set_can_target(false);
        set_hexpand(true);
        set_vexpand(true);
    }

protected:
    void measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override {
        minimum = natural = 0;
        minimumBaseline = naturalBaseline = -1;
    }
    void size_allocate_vfunc(int width, int, int) override { changed_(width); }

private:
    std::function<void(int)> changed_;
};

}  // namespace quill
