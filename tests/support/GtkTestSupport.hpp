#pragma once

// For GUI tests (under Xvfb): initialises GTK and gtkmm once per process.

#include <gtkmm.h>
#include <gtkmm/init.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/MainLoopHarness.hpp"

namespace quill::test {

inline void ensureGtk() {
    static bool ready = [] {
        // The display server, busy with the clients of tests running beside this one on a
        // loaded machine, can refuse a connection for a moment: try again for a while. Once
        // GTK has initialised, only the display is still to open.
        bool opened = gtk_init_check();
        for (int attempt = 1; !opened && attempt < 20; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (GdkDisplay* display = gdk_display_open(nullptr)) {
                gdk_display_manager_set_default_display(gdk_display_manager_get(), display);
                opened = true;
            }
        }
        if (!opened) {
            std::fprintf(stderr, "cannot open display %s\n", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "(unset)");
            std::exit(1);
        }
        Gtk::init_gtkmm_internals();
        return true;
    }();
    (void)ready;
}

// A button's "clicked", as the end of a pointer click or a key press (a GTK button's own
// "activate" clicks only after its press animation).
inline void click(Gtk::Button& button) { g_signal_emit_by_name(button.gobj(), "clicked"); }

// Runs until `widget` has drawn `count` more frames.
inline void waitForFrames(Gtk::Widget& widget, int count = 3) {
    int frames = 0;
    widget.add_tick_callback([&frames, count](const Glib::RefPtr<Gdk::FrameClock>&) { return ++frames < count; });
    runMainLoopUntil([&] { return frames >= count; });
}

// A shown widget rendered as it is on screen (after `frames` frames, so that it has laid
// itself out), through its window's own renderer; none when nothing could be rendered.
inline GdkTexture* renderTexture(Gtk::Widget& widget, int frames = 3) {
    if (frames > 0) waitForFrames(widget, frames);
    int width = widget.get_width(), height = widget.get_height();
    GdkPaintable* paintable = gtk_widget_paintable_new(widget.gobj());
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    GskRenderer* renderer = gtk_native_get_renderer(gtk_widget_get_native(widget.gobj()));
    GdkTexture* texture = nullptr;
    if (node && renderer) {
        graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
        texture = gsk_renderer_render_texture(renderer, node, &bounds);
    }
    if (node) gsk_render_node_unref(node);
    g_object_unref(paintable);
    return texture;
}

// The pixels of a shown widget as it is on screen, read by place: red, green and blue, 0 to 255.
class RenderedPixels {
public:
    explicit RenderedPixels(Gtk::Widget& widget) {
        GdkTexture* texture = renderTexture(widget);
        if (!texture) return;
        width_ = gdk_texture_get_width(texture);
        height_ = gdk_texture_get_height(texture);
        pixels_.resize(static_cast<std::size_t>(width_) * height_ * 4);
        gdk_texture_download(texture, pixels_.data(), static_cast<gsize>(width_) * 4);
        g_object_unref(texture);
    }
    int width() const { return width_; }
    int height() const { return height_; }
    std::array<int, 3> at(int x, int y) const {
        // Cairo's order in memory: blue, green, red, alpha.
        const guchar* p = &pixels_[(static_cast<std::size_t>(y) * width_ + x) * 4];
        return {p[2], p[1], p[0]};
    }

private:
    int width_ = 0, height_ = 0;
    std::vector<guchar> pixels_;
};

// Renders a shown widget as it is on screen into a PNG file. Returns false when nothing could
// be rendered or written.
inline bool saveScreenshot(Gtk::Widget& widget, const std::filesystem::path& path) {
    GdkTexture* texture = renderTexture(widget);
    if (!texture) return false;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    bool saved = gdk_texture_save_to_png(texture, path.c_str());
    g_object_unref(texture);
    return saved;
}

// How many pixels of `texture` `matches(red, green, blue)` accepts (channels 0 to 255).
template <class Matches>
std::size_t countPixels(GdkTexture* texture, Matches matches) {
    int width = gdk_texture_get_width(texture), height = gdk_texture_get_height(texture);
    std::vector<guchar> pixels(static_cast<std::size_t>(width) * height * 4);
    // Cairo's order in memory: blue, green, red, alpha, premultiplied.
    gdk_texture_download(texture, pixels.data(), static_cast<gsize>(width) * 4);
    std::size_t count = 0;
    for (std::size_t i = 0; i < pixels.size(); i += 4)
        if (matches(pixels[i + 2], pixels[i + 1], pixels[i])) ++count;
    return count;
}

// The same of a shown widget as it is on screen after `frames` more frames, over what lies
// beneath it.
template <class Matches>
std::size_t countPixels(Gtk::Widget& widget, Matches matches, int frames = 3) {
    GdkTexture* texture = renderTexture(widget, frames);
    if (!texture) return 0;
    std::size_t count = countPixels(texture, matches);
    g_object_unref(texture);
    return count;
}

// Where tests keep screenshots for review: QUILLPOST_SCREENSHOT_DIR when set, else the
// temporary folder.
inline std::filesystem::path screenshotFolder() {
    const char* chosen = std::getenv("QUILLPOST_SCREENSHOT_DIR");
    return chosen && *chosen ? std::filesystem::path(chosen) : std::filesystem::temp_directory_path();
}

}  // namespace quill::test
