#include <gtest/gtest.h>

#include "MessageViewTestSupport.hpp"
#include "ThreadDetail/InAppBrowserPresentation.hpp"
#include "support/CountingHTTPServer.hpp"

namespace quill {
namespace {

// Escape closes the in-app browser also while the page itself has the keyboard focus, as a
// user's key press through the X server reaches it.
TEST(InAppBrowserKeyboard, EscapeClosesTheBrowserWhileThePageHasFocus) {
    test::ensureGtk();
    test::CountingHTTPServer server;
    Gtk::Window window;
    Gtk::Label content{"Main content"};
    InAppBrowserPresentation presentation{content};
    window.set_default_size(1000, 700);
    window.set_child(presentation);
    window.present();

    presentation.open(server.origin() + "/page/one");
    auto* browser = presentation.browser();
    ASSERT_TRUE(browser);
    test::runMainLoopUntil([&] { return !webkit_web_view_is_loading(browser->webView()); });
    test::runMainLoopUntil([&] { return gtk_widget_get_height(GTK_WIDGET(browser->webView())) > 100; });

    // A click in the page's empty part gives it the focus.
    GtkWidget* page = GTK_WIDGET(browser->webView());
    GtkNative* native = gtk_widget_get_native(page);
    graphene_point_t inNative;
    graphene_point_t point = GRAPHENE_POINT_INIT(20.0f, static_cast<float>(gtk_widget_get_height(page) - 20));
    ASSERT_TRUE(gtk_widget_compute_point(page, GTK_WIDGET(native), &point, &inNative));
    double dx = 0, dy = 0;
    gtk_native_get_surface_transform(native, &dx, &dy);
    unsigned long xid = gdk_x11_surface_get_xid(gtk_native_get_surface(native));
    test::xdotool("mousemove --window " + std::to_string(xid) + " " + std::to_string(static_cast<int>(inNative.x + dx)) +
                  " " + std::to_string(static_cast<int>(inNative.y + dy)) + " click 1");
    test::runMainLoopUntil([&] { return gtk_widget_has_focus(page); });

    test::xdotool("key Escape");
    test::runMainLoopUntil([&] { return !presentation.request(); });
    EXPECT_FALSE(presentation.browser());
}

}  // namespace
}  // namespace quill
