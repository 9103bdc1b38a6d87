#pragma once

// Shows the undo centre's current offer as a card in the bottom-leading corner of its
// window (the root view places it as an overlay above all content). Each offer is a new
// card that slides in from the leading edge and fades in; a replaced, undone, dismissed or
// expired offer slides out and fades. Horizontal scrolling that starts on the card swipes
// it; 80 points to the leading edge dismiss the offer.

#include <gtkmm.h>

#include <list>

#include "Shared/UndoActionCenter.hpp"
#include "Shared/UndoBannerView.hpp"

namespace quill {

class UndoBannerStackView : public Gtk::Box {
public:
    static constexpr double dismissThreshold = 80;
    static constexpr int margin = 16;
    static constexpr unsigned transitionMilliseconds = 250;

    explicit UndoBannerStackView(UndoActionCenter& undoCenter);
    ~UndoBannerStackView() override;

    // The card of the current offer, or null.
    UndoBannerView* currentBanner() const;
    // Cards on screen, leaving ones included.
    std::size_t bannerCount() const { return entries_.size(); }

private:
    struct Entry {
        Gtk::Revealer* slide;
        Gtk::Revealer* fade;
        UndoBannerView* banner;
        bool leaving = false;
    };

    void update(const std::optional<UndoAction>& item);
    void leave(Entry& entry);
    void removeEntry(Gtk::Revealer* slide);
    void attachToWindow();
    void detachFromWindow();
    bool onScroll(double dx, double dy);
    void onScrollEnd();
    bool pointerOverBanner(UndoBannerView& banner) const;

    UndoActionCenter& undoCenter_;
    std::list<Entry> entries_;
    Subscription subscription_;
    Gtk::Window* window_ = nullptr;
    Glib::RefPtr<Gtk::EventControllerScroll> scroll_;
    // Touchpad sequences: the next event begins one, and one is in progress.
    bool beginPending_ = false;
    bool inSequence_ = false;
};

}  // namespace quill
