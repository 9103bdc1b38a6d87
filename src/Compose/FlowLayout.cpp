/*
 * Lays out its visible children in rows that wrap at the available width. Measuring and allocating
 * both pass the children's natural sizes and the spacing to FlowLayoutArrangement::arrange(), so
 * the height requested for a width fits the rows later placed at that width. A change to how sizes
 * are gathered must be made in both. The children are GTK's own child list, read afresh each time,
 * and their order there is the layout order.
 */
#include "Compose/FlowLayout.hpp"

#include <algorithm>
#include <cmath>

#include "Compose/FlowLayoutArrangement.hpp"

namespace quill {

namespace {

FlowLayoutArrangement::Size naturalSize(const Gtk::Widget& child) {
    int minWidth = 0, natWidth = 0, minHeight = 0, natHeight = 0, b1 = 0, b2 = 0;
    child.measure(Gtk::Orientation::HORIZONTAL, -1, minWidth, natWidth, b1, b2);
    // The height is asked for at the natural width, because a child that wraps its text has a
    // different height at another width.
    child.measure(Gtk::Orientation::VERTICAL, natWidth, minHeight, natHeight, b1, b2);
    return {static_cast<double>(natWidth), static_cast<double>(natHeight)};
}

}  // namespace

FlowLayout::FlowLayout(double spacing) : Glib::ObjectBase("QuillFlowLayout"), spacing_(spacing) {}

FlowLayout::~FlowLayout() {
    // GTK expects a custom widget to unparent its children before it is finalized. children()
    // returns a snapshot, so unparenting does not disturb the loop.
    for (Gtk::Widget* child : children()) child->unparent();
}

std::vector<Gtk::Widget*> FlowLayout::children() const {
    std::vector<Gtk::Widget*> out;
    for (auto* child = const_cast<FlowLayout*>(this)->get_first_child(); child; child = child->get_next_sibling())
        out.push_back(child);
    return out;
}

void FlowLayout::append(Gtk::Widget& child) {
    // With no next sibling given, GTK places the child last.
    gtk_widget_insert_before(child.gobj(), gobj(), nullptr);
    queue_resize();
}

void FlowLayout::insertBefore(Gtk::Widget& child, Gtk::Widget& sibling) {
    child.insert_before(*this, sibling);
    queue_resize();
}

void FlowLayout::remove(Gtk::Widget& child) {
    // A widget that belongs to another parent is left alone; unparenting it would pull it out of
    // that container.
    if (child.get_parent() != this) return;
    child.unparent();
    queue_resize();
}

Gtk::SizeRequestMode FlowLayout::get_request_mode_vfunc() const { return Gtk::SizeRequestMode::HEIGHT_FOR_WIDTH; }

void FlowLayout::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                               int& minimumBaseline, int& naturalBaseline) const {
    // Minus one tells GTK that there is no baseline to align to.
    minimumBaseline = naturalBaseline = -1;
    std::vector<FlowLayoutArrangement::Size> sizes;
    int widestMinimum = 0;
    for (Gtk::Widget* child : children()) {
        // Hidden children take neither room nor spacing; size_allocate_vfunc() must skip the same
        // ones.
        if (!child->get_visible()) continue;
        sizes.push_back(naturalSize(*child));
        int minWidth = 0, natWidth = 0, b1 = 0, b2 = 0;
        child->measure(Gtk::Orientation::HORIZONTAL, -1, minWidth, natWidth, b1, b2);
        widestMinimum = std::max(widestMinimum, minWidth);
    }
    if (orientation == Gtk::Orientation::HORIZONTAL) {
        // Narrower than one row: the layout wraps, down to its widest child.
        minimum = widestMinimum;
        // The natural width is that of all children in a single row. It is rounded up, so 131.5
        // becomes 132 and the row still fits where rounding down would make it wrap.
        natural = std::max(minimum, static_cast<int>(std::ceil(
                                        FlowLayoutArrangement::arrange(sizes, FlowLayoutArrangement::kUnbounded, spacing_).size.width)));
        return;
    }
    // A negative forSize means no width is set, so the height is that of one unbroken row. At a
    // given width just one height fits the rows, so minimum and natural are equal.
    double width = forSize < 0 ? FlowLayoutArrangement::kUnbounded : forSize;
    minimum = natural = static_cast<int>(std::ceil(FlowLayoutArrangement::arrange(sizes, width, spacing_).size.height));
}

void FlowLayout::size_allocate_vfunc(int width, int, int) {
    std::vector<Gtk::Widget*> visible;
    std::vector<FlowLayoutArrangement::Size> sizes;
    for (Gtk::Widget* child : children()) {
        if (!child->get_visible()) continue;
        visible.push_back(child);
        sizes.push_back(naturalSize(*child));
    }
    // visible, sizes and positions share one index, which is why hidden children were left out of
    // both lists above.
    FlowLayoutArrangement arrangement = FlowLayoutArrangement::arrange(sizes, width, spacing_);
    for (std::size_t i = 0; i < visible.size(); ++i) {
        auto [x, y] = arrangement.positions[i];
        double w = sizes[i].width;
        if (i + 1 == visible.size()) {
            // The last child takes the rest of its row, never less than it needs.
            int minWidth = 0, natWidth = 0, b1 = 0, b2 = 0;
            visible[i]->measure(Gtk::Orientation::HORIZONTAL, -1, minWidth, natWidth, b1, b2);
            // In a width of 300, a last child at x = 220 with a minimum of 50 gets 80. If less
            // than its minimum remains, it gets the minimum.
            w = std::max<double>(width - x, minWidth);
        }
        Gtk::Allocation allocation(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w),
                                   static_cast<int>(sizes[i].height));
        visible[i]->size_allocate(allocation, -1);
    }
}

}  // namespace quill
