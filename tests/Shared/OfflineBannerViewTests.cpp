/*
 * Takes the banner from connected to offline and back through reports to a fake monitor, checking
 * in each state whether it shows and how much room it uses. The label below it serves as the
 * gauge: its top edge sits at 0 in the box exactly when nothing above it takes height.
 */
#include <gtest/gtest.h>

#include "Shared/OfflineBannerView.hpp"
#include "support/FakeNetworkMonitor.hpp"
#include "support/GtkTestSupport.hpp"

using namespace quill;

TEST(OfflineBannerView, ShowsWhileOfflineAndTakesNoRoomOtherwise) {
    test::ensureGtk();
    test::FakeNetworkMonitor monitor;
    auto* window = new Gtk::Window();
    window->set_default_size(480, 200);
    Gtk::Box column(Gtk::Orientation::VERTICAL);
    auto* banner = Gtk::make_managed<OfflineBannerView>(monitor);
    Gtk::Label content("Inbox");
    // The label claims all the spare height but sits at the top of it, so its y within the box is
    // the height used above it.
    content.set_vexpand(true);
    content.set_valign(Gtk::Align::START);
    column.append(*banner);
    column.append(content);
    window->set_child(column);
    window->present();
    test::runMainLoopUntil([&] { return window->get_mapped(); });

    // Before any report: connected, nothing shown, the content starts at the top.
    EXPECT_FALSE(banner->get_visible());
    test::saveScreenshot(*window, test::screenshotFolder() / "offline-banner-hidden.png");
    graphene_rect_t bounds;
    ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(content.gobj()), GTK_WIDGET(column.gobj()), &bounds));
    EXPECT_EQ(bounds.origin.y, 0);

    monitor.report(false);
    EXPECT_TRUE(banner->get_visible());
    EXPECT_EQ(banner->label().get_text(), "No Internet Connection");
    EXPECT_TRUE(test::saveScreenshot(*window, test::screenshotFolder() / "offline-banner.png"));
    ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(banner->gobj()), GTK_WIDGET(column.gobj()), &bounds));
    EXPECT_EQ(bounds.size.width, column.get_width());
    EXPECT_GT(bounds.size.height, 16);

    monitor.report(true);
    EXPECT_FALSE(banner->get_visible());
    test::saveScreenshot(*window, test::screenshotFolder() / "offline-banner-hidden.png");
    ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(content.gobj()), GTK_WIDGET(column.gobj()), &bounds));
    EXPECT_EQ(bounds.origin.y, 0);

    // The box and the label live on the stack, so they leave the window before it is destroyed;
    // the managed banner goes with the box.
    window->unset_child();
    window->destroy();
    test::drainMainLoop();
}
