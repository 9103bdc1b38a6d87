#pragma once

// For GUI tests (under Xvfb): initialises GTK and gtkmm once per process.

#include <gtkmm.h>
#include <gtkmm/init.h>

#include <cstdlib>
#include <filesystem>

#include "support/MainLoopHarness.hpp"

namespace quill::test {

inline void ensureGtk() {
    static bool ready = [] {
        gtk_init();
        Gtk::init_gtkmm_internals();
        return true;
    }();
    (void)ready;
}

// A button's "clicked", as the end of a pointer click or a key press (a GTK button's own
// "activate" clicks only after its press animation).
inline void click(Gtk::Button& button) { g_signal_emit_by_name(button.gobj(), "clicked"); }

// Renders a shown widget as it is on screen into a PNG file (after a few frames, so that it
// has laid itself out). Returns false when nothing could be rendered or written.
inline bool saveScreenshot(Gtk::Widget& widget, const std::filesystem::path& path) {
    int frames = 0;
    widget.add_tick_callback([&](const Glib::RefPtr<Gdk::FrameClock>&) { return ++frames < 3; });
    runMainLoopUntil([&] { return frames >= 3; });
    int width = widget.get_width(), height = widget.get_height();
    GdkPaintable* paintable = gtk_widget_paintable_new(widget.gobj());
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    GskRenderer* renderer = gtk_native_get_renderer(gtk_widget_get_native(widget.gobj()));
    bool saved = false;
    if (node && renderer) {
        graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
        GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        saved = gdk_texture_save_to_png(texture, path.c_str());
        g_object_unref(texture);
    }
    if (node) gsk_render_node_unref(node);
    g_object_unref(paintable);
    return saved;
}

// Where tests keep screenshots for review: QUILLPOST_SCREENSHOT_DIR when set, else the
// temporary folder.
inline std::filesystem::path screenshotFolder() {
    const char* chosen = std::getenv("QUILLPOST_SCREENSHOT_DIR");
    return chosen && *chosen ? std::filesystem::path(chosen) : std::filesystem::temp_directory_path();
}

}  // namespace quill::test
