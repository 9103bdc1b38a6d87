#pragma once

// A turning "working" symbol, in place of Gtk::Spinner where one turns for long (a sync
// waiting on a slow server). The theme turns Gtk::Spinner with a CSS transform that changes in
// every frame, and each such frame lays the whole window out again (the spinner's parent is
// allocated anew, the top-level window asks the X server for the screen's work area); every
// frame also costs a pass over the window's whole scene, which the cairo renderer draws
// clipped to what changed. This one turns the symbol inside its own drawing, in twelve steps
// a second: a step lays nothing out, and the window does its frame work twelve times a second
// instead of in every frame of the display. Stopped, it draws nothing and keeps its size;
// insensitive, it is drawn at half opacity.

#include <gtkmm.h>

namespace quill {

class ActivityIndicator : public Gtk::Widget {
public:
    static constexpr int stepsPerTurn = 12;

    ActivityIndicator();
    ~ActivityIndicator() override;

    void start();
    void stop();
    bool spinning() const { return spinning_; }

protected:
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;
    void on_map() override;
    void on_unmap() override;

private:
    void updateStepping();

    bool spinning_ = false;
    int step_ = 0;
    sigc::connection stepping_;
    Glib::RefPtr<Gtk::IconPaintable> symbol_;
    int symbolSize_ = 0;
};

}  // namespace quill
