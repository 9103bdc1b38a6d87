/*
 * Lays out the cards as direct child widgets, with all sizes taken from the AttachmentGrid
 * functions. GTK first asks for the height that belongs to a width, then allocates, and both steps
 * use the same column rule. cards_ holds plain pointers in display order, which must stay valid
 * until setCards() drops them or the view is destroyed.
 */
#include "ThreadDetail/Attachments/AttachmentGridView.hpp"

#include <algorithm>

#include "ThreadDetail/Attachments/AttachmentGrid.hpp"

namespace quill {

AttachmentGridView::AttachmentGridView() : Glib::ObjectBase("QuillpostAttachmentGridView") { set_hexpand(true); }

AttachmentGridView::~AttachmentGridView() {
    // GTK requires a custom widget to unparent its children before it goes away.
    for (auto* card : cards_) card->unparent();
}

void AttachmentGridView::setCards(const std::vector<Gtk::Widget*>& cards) {
    for (auto* card : cards_)
        if (std::find(cards.begin(), cards.end(), card) == cards.end()) card->unparent();
    // Cards that stay keep their parent and are not attached anew. GTK's own child order may
    // therefore differ from the display order, so the layout goes by cards_.
    for (auto* card : cards)
        if (card->get_parent() != this) card->set_parent(*this);
    cards_ = cards;
    queue_resize();
}

Gtk::SizeRequestMode AttachmentGridView::get_request_mode_vfunc() const { return Gtk::SizeRequestMode::HEIGHT_FOR_WIDTH; }

void AttachmentGridView::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                                       int& minimumBaseline, int& naturalBaseline) const {
    minimumBaseline = naturalBaseline = -1;
    int count = static_cast<int>(cards_.size());
    if (orientation == Gtk::Orientation::HORIZONTAL) {
        // Cards never shrink: at least one column.
        minimum = count ? static_cast<int>(AttachmentGrid::kCardWidth) : 0;
        natural = count ? static_cast<int>(AttachmentGrid::contentWidth(std::min(count, 3))) : 0;
        return;
    }
    // A negative forSize means that no width was given; 0 then makes columnCount() assume up to
    // three columns. Minimum and natural are equal because the width settles the height.
    minimum = natural = static_cast<int>(AttachmentGrid::gridHeight(count, forSize < 0 ? 0 : forSize));
}

void AttachmentGridView::size_allocate_vfunc(int width, int, int) {
    int count = static_cast<int>(cards_.size());
    // At least 1 even without cards, so the division below is valid.
    columns_ = AttachmentGrid::columnCount(width, count);
    double block = AttachmentGrid::contentWidth(columns_);
    // With 800 points and five cards there are 3 columns, a block of 710 and a left edge of 45.
    // Card index 4 then sits in row 1, column 1, at x 285 and y 176. A view narrower than one card
    // starts at 0.
    double left = std::max(0.0, (width - block) / 2);
    const double step = AttachmentGrid::kCardWidth + AttachmentGrid::kSpacing;
    const double rowStep = AttachmentGrid::kCardHeight + AttachmentGrid::kSpacing;
    for (int i = 0; i < count; ++i) {
        int row = i / columns_, column = i % columns_;
        Gtk::Allocation allocation(static_cast<int>(left + column * step), static_cast<int>(row * rowStep),
                                   static_cast<int>(AttachmentGrid::kCardWidth),
                                   static_cast<int>(AttachmentGrid::kCardHeight));
        int minimum = 0, natural = 0, minimumBaseline = 0, naturalBaseline = 0;
        // The results are not used, but GTK expects a widget to be measured before it is
        // allocated.
        cards_[i]->measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, minimumBaseline, naturalBaseline);
        cards_[i]->size_allocate(allocation, -1);
    }
}

}  // namespace quill
