#pragma once

// The grid of attachment cards: as many 230-point columns as fit the width it is given
// (10 points apart), the block centred, rows filled left to right, and a height that
// follows from the width (height for width, so the section is never taller or shorter than
// its rows). Children are the cards, in display order.

#include <gtkmm.h>

#include <vector>

namespace quill {

class AttachmentGridView : public Gtk::Widget {
public:
    AttachmentGridView();
    ~AttachmentGridView() override;

    // Takes the cards in display order (not owned); earlier cards that are not listed leave.
    void setCards(const std::vector<Gtk::Widget*>& cards);
    int columnCount() const { return columns_; }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    std::vector<Gtk::Widget*> cards_;
    int columns_ = 0;
};

}  // namespace quill
