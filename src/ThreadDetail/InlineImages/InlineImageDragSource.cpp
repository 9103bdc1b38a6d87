/*
 * Turns a press and a move on a widget into a drag of an inline image as a file. A press opens the
 * sequence, offer() then names the picture under it, and the transfer prepares a file while the
 * button is held. Once the pointer has moved far enough, startIfNeeded() takes that file and
 * begins the drag. candidate_, pressLocation_ and hasStartedDrag_ hold the state between events,
 * and a primary press or release resets them.
 */
#include "ThreadDetail/InlineImages/InlineImageDragSource.hpp"

#include <tuple>

#include "ThreadDetail/InlineImages/InlineImageTransfer.hpp"

namespace quill {

InlineImageDragSource::InlineImageDragSource(Gtk::Widget& widget, InlineImageTransfer& transfer)
    : transfer_(transfer) {
    // Raw events, seen before the engine's own gestures claim the press.
    GtkEventController* controller = gtk_event_controller_legacy_new();
    controller_ = controller;
    gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
    g_signal_connect(controller, "event",
                     G_CALLBACK(+[](GtkEventControllerLegacy*, GdkEvent* event, gpointer self) -> gboolean {
                         return static_cast<InlineImageDragSource*>(self)->handleEvent(event);
                     }),
                     this);
    gtk_widget_add_controller(widget.gobj(), controller);  // the widget takes the reference
}

// The handler holds a plain pointer to this object, so it must be gone before the object is.
InlineImageDragSource::~InlineImageDragSource() { g_signal_handlers_disconnect_by_data(controller_, this); }

// Has to come after the press it belongs to, because a primary press clears the candidate.
void InlineImageDragSource::offer(const InlineImageCandidate& candidate) {
    candidate_ = candidate;
    pictureChecked();
}

void InlineImageDragSource::pictureChecked() {
    // Prepares the file only while a press is held and no drag has begun, so that it can be ready
    // when the pointer has moved far enough.
    if (candidate_ && pressLocation_ && !hasStartedDrag_) transfer_.prepareDragFile(*candidate_);
}

bool InlineImageDragSource::handleEvent(GdkEvent* event) {
    switch (gdk_event_get_event_type(event)) {
        case GDK_BUTTON_PRESS:
            if (gdk_button_event_get_button(event) == GDK_BUTTON_PRIMARY) {
                // The candidate of an earlier press may be another picture and must not be dragged
                // from here.
                candidate_.reset();
                double x = 0, y = 0;
                gdk_event_get_position(event, &x, &y);
                pressLocation_ = {x, y};
                hasStartedDrag_ = false;
            }
            // The press is only noted; the engine still gets it for clicks and selections.
            return false;
        case GDK_MOTION_NOTIFY: {
            // Swallows further moves, or the engine would start selecting text during the drag.
            if (hasStartedDrag_) return true;
            // Without the primary button held this is plain hovering. It also covers a release
            // that never reached this handler.
            if (!pressLocation_ || !(gdk_event_get_modifier_state(event) & GDK_BUTTON1_MASK)) return false;
            double x = 0, y = 0;
            gdk_event_get_position(event, &x, &y);
            return startIfNeeded(event, x, y);
        }
        case GDK_BUTTON_RELEASE:
            if (gdk_button_event_get_button(event) == GDK_BUTTON_PRIMARY) {
                // A press that became no drag needs no file.
                if (!hasStartedDrag_) transfer_.discardPreparedDragFile();
                candidate_.reset();
                pressLocation_.reset();
                hasStartedDrag_ = false;
            }
            return false;
        default:
            return false;
    }
}

bool InlineImageDragSource::startIfNeeded(GdkEvent* event, double x, double y) {
    if (hasStartedDrag_ || !candidate_ || !pressLocation_) return false;
    auto [pressX, pressY] = *pressLocation_;
    // Measured from the press, not from the last event: a move of (2, 2) is about 2.8 and waits,
    // (3, 0) is 3 and starts.
    if (!InlineImageCandidate::hasMovedEnoughForDrag(x - pressX, y - pressY)) return false;
    GdkSurface* surface = gdk_event_get_surface(event);
    if (!surface) return false;
    auto file = transfer_.takeDragFile(*candidate_);
    if (!file) {
        // Not a checked picture, or no file: the engine handles the press.
        candidate_.reset();
        return false;
    }
    GFile* gfile = g_file_new_for_path(file->c_str());
    GSList* files = g_slist_prepend(nullptr, gfile);
    auto content = GObjectRef<GdkContentProvider>::adopt(gdk_content_provider_new_typed(GDK_TYPE_FILE_LIST, files));
    // The provider has its own copy of the list, with its own references to the file, so both
    // local ones are released here.
    g_slist_free(files);
    g_object_unref(gfile);
    // Event positions are the surface's own coordinates, as the drag wants its start.
    auto drag = GObjectRef<GdkDrag>::adopt(
        gdk_drag_begin(surface, gdk_event_get_device(event), content.get(), GDK_ACTION_COPY, pressX, pressY));
    if (!drag) {
        // No drag will report its end, so the file is given back right away.
        transfer_.dragCancelled(*file);
        return false;
    }
    // The drop target reads the file; the drag ends when it has, or when nobody takes it (and
    // then the file goes at once).
    struct DragEnd {
        // The drag can outlast this object. The transfer is touched only while the object still
        // lives, and alive tells that.
        std::weak_ptr<bool> alive;
        InlineImageTransfer* transfer;
        std::filesystem::path file;
    };
    auto finished = +[](GdkDrag* d, gpointer) { gdk_drag_drop_done(d, TRUE); };
    auto cancelled = +[](GdkDrag* d, GdkDragCancelReason, gpointer data) {
        auto* end = static_cast<DragEnd*>(data);
        if (!end->alive.expired()) end->transfer->dragCancelled(end->file);
        // Tells GDK that the drop failed, which may play the animation of a cancelled drag.
        gdk_drag_drop_done(d, FALSE);
    };
    g_signal_connect(drag.get(), "dnd-finished", G_CALLBACK(finished), nullptr);
    // The closure owns the DragEnd and deletes it when the handler is disconnected or the drag
    // goes away.
    g_signal_connect_data(drag.get(), "cancel", G_CALLBACK(cancelled), new DragEnd{alive_, &transfer_, *file},
                          +[](gpointer data, GClosure*) { delete static_cast<DragEnd*>(data); }, GConnectFlags(0));
    // Needs the candidate, so it must come before the reset below.
    showDragPicture(drag.get(), *candidate_);
    // Keeps the reference to the drag beyond this function.
    activeDrag_ = std::move(drag);
    lastDraggedFile_ = *file;
    hasStartedDrag_ = true;
    candidate_.reset();
    return true;
}

void InlineImageDragSource::showDragPicture(GdkDrag* drag, const InlineImageCandidate& candidate) {
    // The picture the check decoded, at its fitted size.
    auto [width, height] = InlineImageCandidate::fittedDragSize(0, 0);
    Gtk::Widget* shown = nullptr;
    if (auto picture = transfer_.dragPicture(candidate)) {
        // Replaces the 96 × 96 set above, which remains the size of the icon when there is no
        // picture.
        std::tie(width, height) = InlineImageCandidate::fittedDragSize(picture->width, picture->height);
        auto* image = Gtk::make_managed<Gtk::Picture>(Gdk::Texture::create_for_pixbuf(Glib::wrap(picture->pixbuf.get(), true)));
        image->set_size_request(static_cast<int>(width), static_cast<int>(height));
        shown = image;
    } else {
        auto* icon = Gtk::make_managed<Gtk::Image>();
        icon->set_from_icon_name("image-x-generic");
        icon->set_pixel_size(static_cast<int>(width));
        shown = icon;
    }
    Glib::wrap(GTK_DRAG_ICON(gtk_drag_icon_get_for_drag(drag)))->set_child(*shown);
    // Puts the pointer at the middle of the picture: 140 × 35 gives the point (70, 17).
    gdk_drag_set_hotspot(drag, static_cast<int>(width / 2), static_cast<int>(height / 2));
}

}  // namespace quill
