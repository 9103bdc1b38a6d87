#pragma once

// The undo card: the offer's title and an "Undo" button on a rounded card. The card moves
// sideways by the swipe's offset while the view itself keeps the card's resting place,
// which is where a swipe must start.

#include <gtkmm.h>

#include <functional>

#include "Shared/SwipeDismissCoordinator.hpp"
#include "Shared/UndoAction.hpp"

namespace quill {

class UndoBannerView : public Gtk::Widget {
public:
    static constexpr int maximumWidth = 360;

    UndoBannerView(const UndoAction& action, std::function<void()> onUndo, std::function<void()> onDismiss,
                   double dismissThreshold);
    ~UndoBannerView() override;

    const std::string& actionId() const { return actionId_; }
    SwipeDismissCoordinator& coordinator() { return coordinator_; }
    double horizontalOffset() const { return coordinator_.horizontalOffset(); }
    Gtk::Button& undoButton() { return button_; }
    Gtk::Label& titleLabel() { return title_; }
    Gtk::Box& card() { return card_; }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    void setOffset(double offset, bool animated);
    void releaseCard();

    std::string actionId_;
    SwipeDismissCoordinator coordinator_;
    Gtk::Box card_{Gtk::Orientation::HORIZONTAL, 12};
    Gtk::Box text_{Gtk::Orientation::VERTICAL, 2};
    Gtk::Label title_;
    Gtk::Button button_;
    double shownOffset_ = 0;
    guint springTick_ = 0;
};

}  // namespace quill
