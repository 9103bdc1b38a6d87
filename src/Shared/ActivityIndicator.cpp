/*
 * Draws a symbol that turns in steps while the widget is both started and mapped. Starting,
 * stopping, mapping and unmapping all lead to `updateStepping`, which alone decides whether the
 * timer runs. The timer advances `step_` and asks for a redraw, and `snapshot_vfunc` turns that
 * step into an angle.
 */
#include "Shared/ActivityIndicator.hpp"

#include <algorithm>

namespace quill {

namespace {

constexpr int kSize = 16;
// Integer division gives 83 ms, so a full turn takes about 996 ms.
constexpr unsigned kStepMilliseconds = 1000 / ActivityIndicator::stepsPerTurn;

}  // namespace

ActivityIndicator::ActivityIndicator() : Glib::ObjectBase("QuillActivityIndicator") {}

// The timer's handler captures `this`, so it must not outlive the widget.
ActivityIndicator::~ActivityIndicator() { stepping_.disconnect(); }

void ActivityIndicator::start() {
    if (spinning_) return;
    spinning_ = true;
    gtk_accessible_update_state(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_STATE_BUSY, TRUE, -1);
    updateStepping();
    queue_draw();
}

void ActivityIndicator::stop() {
    if (!spinning_) return;
    spinning_ = false;
    gtk_accessible_update_state(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_STATE_BUSY, FALSE, -1);
    updateStepping();
    queue_draw();
}

void ActivityIndicator::on_map() {
    // The base class goes first, because it sets the mapped state that `updateStepping` reads.
    Gtk::Widget::on_map();
    updateStepping();
}

void ActivityIndicator::on_unmap() {
    Gtk::Widget::on_unmap();
    updateStepping();
}

// A timer, not a tick callback: a tick callback keeps the window's frame clock running every
// frame, and each frame costs a round of the whole window's frame work.
void ActivityIndicator::updateStepping() {
    bool wanted = spinning_ && get_mapped();
    // The connection test prevents a second timer, which would double the speed. `step_` is kept
    // while the timer is off, so the symbol resumes where it stood.
    if (wanted && !stepping_.connected()) {
        stepping_ = Glib::signal_timeout().connect(
            [this] {
                step_ = (step_ + 1) % stepsPerTurn;
                queue_draw();
                return true;
            },
            kStepMilliseconds);
    } else if (!wanted) {
        stepping_.disconnect();
    }
}

void ActivityIndicator::measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                                      int& naturalBaseline) const {
    // Both directions ask for 16 pixels; -1 means no baseline.
    minimum = natural = kSize;
    minimumBaseline = naturalBaseline = -1;
}

void ActivityIndicator::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    if (!spinning_) return;
    const float width = float(get_width()), height = float(get_height());
    const float side = std::min(width, height);
    // Looked up at the size it is drawn, so that a larger indicator stays sharp.
    const int size = std::max(kSize, int(side));
    if (!symbol_ || symbolSize_ != size) {
        symbol_ = Gtk::IconTheme::get_for_display(get_display())
                      ->lookup_icon("process-working-symbolic", {}, size, get_scale_factor());
        symbolSize_ = size;
    }
    GtkSnapshot* s = snapshot->gobj();
    gtk_snapshot_save(s);
    if (!is_sensitive()) gtk_snapshot_push_opacity(s, 0.5);
    // Moves the origin to the centre, rotates, then steps back half a side, so the symbol turns
    // about its own middle. At step 3 the angle is 90 degrees; in a 40 by 16 area the symbol is 16
    // wide and centred at 20, 8.
    graphene_point_t centre = GRAPHENE_POINT_INIT(width / 2, height / 2);
    gtk_snapshot_translate(s, &centre);
    gtk_snapshot_rotate(s, float(step_) * 360.0f / stepsPerTurn);
    graphene_point_t corner = GRAPHENE_POINT_INIT(-side / 2, -side / 2);
    gtk_snapshot_translate(s, &corner);
    GdkRGBA color = *get_style_context()->get_color().gobj();
    gtk_symbolic_paintable_snapshot_symbolic(GTK_SYMBOLIC_PAINTABLE(symbol_->gobj()), s, side, side, &color, 1);
    // Must match the push above, under the same condition, before the restore.
    if (!is_sensitive()) gtk_snapshot_pop(s);
    gtk_snapshot_restore(s);
}

}  // namespace quill
