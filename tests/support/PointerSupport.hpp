#pragma once

// The pointer of a test's private display (see PrivateDisplay.hpp), moved through the X
// server with xdotool, and the tooltip GTK shows under it.

#include <gtkmm.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/MainLoopHarness.hpp"
#include "support/PrivateDisplay.hpp"

#include <gdk/x11/gdkx.h>  // after gtkmm, whose names its macros clash with

namespace quill::test {

// Moves the pointer onto the middle of `widget` in two motions, as a hand makes them (GTK
// waits for a further motion after hiding a tooltip), then runs the xdotool commands `then`
// ("click", "1", …). False when xdotool failed.
inline bool movePointerOnto(Gtk::Window& window, Gtk::Widget& widget, const std::vector<std::string>& then = {}) {
    double x = 0, y = 0, surfaceX = 0, surfaceY = 0;
    if (!widget.translate_coordinates(window, widget.get_width() / 2.0, widget.get_height() / 2.0, x, y)) return false;
    gtk_native_get_surface_transform(GTK_NATIVE(window.gobj()), &surfaceX, &surfaceY);
    std::string xid = std::to_string(gdk_x11_surface_get_xid(window.get_surface()->gobj()));
    for (int dx : {-1, 0}) {
        std::vector<std::string> arguments{"mousemove", "--window", xid, "--sync",
                                           std::to_string(int(x + surfaceX) + dx), std::to_string(int(y + surfaceY))};
        if (dx == 0) arguments.insert(arguments.end(), then.begin(), then.end());
        if (!xdotool(arguments)) return false;
    }
    return true;
}

// The text of the tooltip `window` shows now, if it shows one.
inline std::optional<std::string> shownTooltip(Gtk::Window& window) {
    for (auto* child = window.get_first_child(); child; child = child->get_next_sibling()) {
        if (std::string(G_OBJECT_TYPE_NAME(child->gobj())) != "GtkTooltipWindow" || !child->get_mapped()) continue;
        std::vector<Gtk::Widget*> pending{child};
        while (!pending.empty()) {
            Gtk::Widget* widget = pending.back();
            pending.pop_back();
            if (auto* label = dynamic_cast<Gtk::Label*>(widget); label && label->get_visible())
                return std::string(label->get_text());
            for (auto* c = widget->get_first_child(); c; c = c->get_next_sibling()) pending.push_back(c);
        }
    }
    return std::nullopt;
}

// Rests the pointer on `widget` until `window` shows `text` as its tooltip; false if it has not
// within a wait's limit. On a busy machine GTK can take both motions of a move in one frame, as one, and
// then waits for a further motion: the pointer is moved again after a pause, as a hand would.
inline bool hoverUntilTooltip(Gtk::Window& window, Gtk::Widget& widget, const std::string& text) {
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + kWaitLimit;
    while (Clock::now() < deadline) {
        if (!movePointerOnto(window, widget)) return false;
        auto again = Clock::now() + std::chrono::seconds(3);
        runMainLoopUntil([&] { return shownTooltip(window) == text || Clock::now() >= again; });
        if (shownTooltip(window) == text) return true;
    }
    return false;
}

// The requests this process has sent to the X server of `widget` so far.
inline unsigned long xRequestsSent(const Gtk::Widget& widget) {
    return XNextRequest(gdk_x11_display_get_xdisplay(const_cast<Gtk::Widget&>(widget).get_display()->gobj()));
}

}  // namespace quill::test
