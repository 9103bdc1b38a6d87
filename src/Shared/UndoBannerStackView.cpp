#include "Shared/UndoBannerStackView.hpp"

#include <algorithm>

namespace quill {

UndoBannerStackView::UndoBannerStackView(UndoActionCenter& undoCenter)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 10), undoCenter_(undoCenter) {
    set_halign(Gtk::Align::START);
    set_valign(Gtk::Align::END);
    set_margin_start(margin);
    set_margin_bottom(margin);
    // Over the content: only the cards take pointer events.
    set_can_target(true);
    subscription_ = undoCenter_.currentItem.observe([this](const std::optional<UndoAction>& item) { update(item); });
    signal_map().connect([this] { attachToWindow(); });
    signal_unmap().connect([this] { detachFromWindow(); });
    update(undoCenter_.currentItem.get());
}

UndoBannerStackView::~UndoBannerStackView() {
    detachFromWindow();
}

UndoBannerView* UndoBannerStackView::currentBanner() const {
    for (const Entry& entry : entries_)
        if (!entry.leaving) return entry.banner;
    return nullptr;
}

void UndoBannerStackView::update(const std::optional<UndoAction>& item) {
    UndoBannerView* current = currentBanner();
    if (current && item && current->actionId() == item->id) return;
    for (Entry& entry : entries_)
        if (!entry.leaving) leave(entry);
    if (!item) return;

    std::string id = item->id;
    auto* banner = Gtk::make_managed<UndoBannerView>(
        *item, [this, id] { undoCenter_.undo(id); }, [this, id] { undoCenter_.dismiss(id); }, dismissThreshold);
    auto* fade = Gtk::make_managed<Gtk::Revealer>();
    fade->set_transition_type(Gtk::RevealerTransitionType::CROSSFADE);
    fade->set_transition_duration(transitionMilliseconds);
    fade->set_child(*banner);
    auto* slide = Gtk::make_managed<Gtk::Revealer>();
    slide->set_transition_type(Gtk::RevealerTransitionType::SLIDE_RIGHT);
    slide->set_transition_duration(transitionMilliseconds);
    slide->set_child(*fade);
    slide->set_halign(Gtk::Align::START);
    // Once in, the card may be swiped past the edge of its resting place unclipped.
    slide->property_child_revealed().signal_changed().connect([slide, fade] {
        Gtk::Overflow overflow = slide->get_child_revealed() ? Gtk::Overflow::VISIBLE : Gtk::Overflow::HIDDEN;
        slide->set_overflow(overflow);
        fade->set_overflow(overflow);
    });
    append(*slide);
    entries_.push_back({slide, fade, banner});
    slide->set_reveal_child(true);
    fade->set_reveal_child(true);
    beginPending_ = false;
    inSequence_ = false;
}

void UndoBannerStackView::leave(Entry& entry) {
    entry.leaving = true;
    Gtk::Revealer* slide = entry.slide;
    // Removed in a later turn: this may run inside the revealer's own notification or while
    // the entries are being walked. Dropped with the stack.
    auto finished = [this, slide] {
        if (slide->get_child_revealed()) return;
        Glib::signal_idle().connect_once(sigc::bind(sigc::mem_fun(*this, &UndoBannerStackView::removeEntry), slide));
    };
    slide->property_child_revealed().signal_changed().connect(finished);
    slide->set_overflow(Gtk::Overflow::HIDDEN);
    entry.fade->set_overflow(Gtk::Overflow::HIDDEN);
    slide->set_reveal_child(false);
    entry.fade->set_reveal_child(false);
    // Unmapped revealers change at once and may not announce it.
    if (!slide->get_child_revealed()) finished();
}

void UndoBannerStackView::removeEntry(Gtk::Revealer* slide) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [slide](const Entry& e) { return e.slide == slide; });
    if (it == entries_.end()) return;
    entries_.erase(it);
    remove(*slide);
}

void UndoBannerStackView::attachToWindow() {
    auto* window = dynamic_cast<Gtk::Window*>(get_root());
    if (!window || window == window_) return;
    detachFromWindow();
    window_ = window;
    // On the whole window, in the capture phase: a swipe that started on the card goes on
    // when the pointer leaves it, and a consumed event never reaches the content below.
    scroll_ = Gtk::EventControllerScroll::create();
    scroll_->set_flags(Gtk::EventControllerScroll::Flags::BOTH_AXES);
    scroll_->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    scroll_->signal_scroll_begin().connect([this] {
        beginPending_ = true;
        inSequence_ = true;
    });
    scroll_->signal_scroll().connect([this](double dx, double dy) { return onScroll(dx, dy); }, false);
    scroll_->signal_scroll_end().connect([this] { onScrollEnd(); });
    window_->add_controller(scroll_);
}

void UndoBannerStackView::detachFromWindow() {
    if (window_ && scroll_) window_->remove_controller(scroll_);
    window_ = nullptr;
    scroll_.reset();
}

bool UndoBannerStackView::pointerOverBanner(UndoBannerView& banner) const {
    if (!scroll_ || !window_) return false;
    GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(scroll_->gobj()));
    // Scroll events carry no position of their own, and a signal may come without an event:
    // ask where the pointer is.
    double x = 0, y = 0;
    if (!event || !gdk_event_get_position(event, &x, &y)) {
        GdkSurface* surface =
            event ? gdk_event_get_surface(event) : gtk_native_get_surface(GTK_NATIVE(window_->gobj()));
        GdkSeat* seat = surface ? gdk_display_get_default_seat(gdk_surface_get_display(surface)) : nullptr;
        GdkDevice* device = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!device || !surface || !gdk_surface_get_device_position(surface, device, &x, &y, nullptr)) return false;
    }
    // Surface coordinates to the window's own, then to the card's resting place.
    double sx = 0, sy = 0;
    window_->get_surface_transform(sx, sy);
    graphene_point_t inWindow = GRAPHENE_POINT_INIT(static_cast<float>(x - sx), static_cast<float>(y - sy));
    graphene_point_t inBanner;
    if (!gtk_widget_compute_point(GTK_WIDGET(window_->gobj()), GTK_WIDGET(banner.gobj()), &inWindow, &inBanner))
        return false;
    return banner.contains(inBanner.x, inBanner.y);
}

bool UndoBannerStackView::onScroll(double dx, double dy) {
    UndoBannerView* banner = currentBanner();
    if (!banner) return false;
    // GTK's deltas say where the view goes (positive dx: to the right, the content moving
    // left); the swipe rule's say where the content goes. A leftward two-finger swipe with
    // natural scrolling, which moves content to the left, comes as a positive dx on X11 and
    // on Wayland alike, and must push the card to the left.
    ScrollWheelEvent event;
    event.deltaX = -dx;
    event.deltaY = -dy;
    event.hasPreciseDeltas =
        gtk_event_controller_scroll_get_unit(scroll_->gobj()) == GDK_SCROLL_UNIT_SURFACE;
    if (beginPending_) {
        event.phase = ScrollPhase::began;
        beginPending_ = false;
    } else if (inSequence_) {
        event.phase = ScrollPhase::changed;
    }
    return banner->coordinator().handleScrollWheel(event, pointerOverBanner(*banner));
}

void UndoBannerStackView::onScrollEnd() {
    bool wasInSequence = inSequence_;
    beginPending_ = false;
    inSequence_ = false;
    UndoBannerView* banner = currentBanner();
    if (!banner || !wasInSequence) return;
    ScrollWheelEvent event;
    event.hasPreciseDeltas = true;
    event.phase = ScrollPhase::ended;
    banner->coordinator().handleScrollWheel(event, pointerOverBanner(*banner));
}

}  // namespace quill
