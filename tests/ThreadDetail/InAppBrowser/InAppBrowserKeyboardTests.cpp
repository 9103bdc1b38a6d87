#include <gtest/gtest.h>

#include "ThreadDetail/MessagePage/MessageViewTestSupport.hpp"
#include "ThreadDetail/MessagePage/RecordingLinkRouting.hpp"
#include "ThreadDetail/InAppBrowser/InAppBrowserPresentation.hpp"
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
    test::RecordingLinkRouting links;
    InAppBrowserPresentation presentation{content, links};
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

// A real pointer click (button 1 or 3) at (x, y) of `widget`.
void clickAt(Gtk::Widget& widget, double x, double y, int button) {
    test::pointerToPoint(widget.gobj(), x, y);
    test::xdotool("click " + std::to_string(button));
}

// A left or right click in the window outside the browser's panel, even on a control outside
// the mailbox, closes the browser and reaches nothing else; a click in the panel is the
// panel's, and one at the window's very edge is left to what lies there.
TEST(InAppBrowserOutsideClicks, AClickOutsideThePanelClosesTheBrowserAndGoesNowhereElse) {
    test::ensureGtk();
    test::CountingHTTPServer server;
    Gtk::Window window;
    Gtk::Box column{Gtk::Orientation::VERTICAL};
    Gtk::Button outside{"A control outside the mailbox"};
    int outsideClicks = 0;
    outside.signal_clicked().connect([&] { ++outsideClicks; });
    Gtk::Label content{"Main content"};
    test::RecordingLinkRouting links;
    InAppBrowserPresentation presentation{content, links};
    presentation.set_vexpand(true);
    column.append(outside);
    column.append(presentation);
    window.set_default_size(1000, 700);
    // Without decorations the control reaches the window's very edge.
    window.set_decorated(false);
    window.set_child(column);
    window.present();
    test::runMainLoopUntil([&] { return outside.get_height() > 0; });

    auto openPage = [&] {
        presentation.open(server.origin() + "/page/one");
        ASSERT_TRUE(presentation.browser());
        test::runMainLoopUntil([&] { return !webkit_web_view_is_loading(presentation.browser()->webView()); });
        test::runMainLoopUntil([&] { return gtk_widget_get_height(GTK_WIDGET(presentation.browser()->webView())) > 100; });
    };
    openPage();
    Gtk::Widget* page = Glib::wrap(GTK_WIDGET(presentation.browser()->webView()));
    clickAt(*page, 20, 20, 1);
    test::drainMainLoop();
    EXPECT_TRUE(presentation.request()) << "a click in the panel";

    clickAt(outside, outside.get_width() / 2.0, outside.get_height() / 2.0, 1);
    test::runMainLoopUntil([&] { return !presentation.request(); });
    test::drainMainLoop();
    EXPECT_EQ(outsideClicks, 0) << "the click that closed the browser reached the control";

    openPage();
    clickAt(outside, outside.get_width() / 2.0, outside.get_height() / 2.0, 3);
    test::runMainLoopUntil([&] { return !presentation.request(); });

    openPage();
    graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0), inWindow;
    ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(outside.gobj()), GTK_WIDGET(window.gobj()), &origin, &inWindow));
    clickAt(outside, 3 - inWindow.x, outside.get_height() / 2.0, 1);
    test::runMainLoopUntil([&] { return outsideClicks == 1; });
    EXPECT_TRUE(presentation.request()) << "a click at the window's edge";

    presentation.close();
    clickAt(outside, outside.get_width() / 2.0, outside.get_height() / 2.0, 1);
    test::runMainLoopUntil([&] { return outsideClicks == 2; });
    window.unset_child();
}

}  // namespace
}  // namespace quill
