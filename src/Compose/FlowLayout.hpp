#pragma once

// A container that wraps its children over as many rows as its width needs; the last child
// (the recipient field's text input) is stretched over the rest of its row.

#include <gtkmm.h>

#include <vector>

namespace quill {

class FlowLayout : public Gtk::Widget {
public:
    explicit FlowLayout(double spacing = 4);
    ~FlowLayout() override;

    // Children are not owned.
    void append(Gtk::Widget& child);
    void insertBefore(Gtk::Widget& child, Gtk::Widget& sibling);
    void remove(Gtk::Widget& child);

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    std::vector<Gtk::Widget*> children() const;

    double spacing_;
};

}  // namespace quill
