/*
 * Shows a strip with an icon and a label whenever the observed connection state is false. The
 * constructor builds the row and subscribes, and update then maps each reported state to
 * visibility.
 */
#include "Shared/OfflineBannerView.hpp"

#include "Shared/SymbolIcons.hpp"
#include "Shared/ViewStyle.hpp"

namespace quill {

OfflineBannerView::OfflineBannerView(NetworkMonitor& networkMonitor) : Gtk::Box(Gtk::Orientation::HORIZONTAL, 6) {
    installViewStyle();
    add_css_class("offline-banner");
    set_hexpand(true);
    set_halign(Gtk::Align::FILL);
    icon_.set_from_icon_name(std::string(symbolIconName("wifi.slash")));
    label_.set_text("No Internet Connection");
    label_.add_css_class("offline-banner-label");
    // Centred inside a strip as wide as offered.
    icon_.set_hexpand(true);
    icon_.set_halign(Gtk::Align::END);
    label_.set_hexpand(true);
    label_.set_halign(Gtk::Align::START);
    append(icon_);
    append(label_);
    subscription_ = networkMonitor.isConnected.observe([this](bool connected) { update(connected); });
    // Sets the starting state, so a monitor that is already offline shows the strip without
    // waiting for a change.
    update(networkMonitor.isConnected.get());
}

void OfflineBannerView::update(bool connected) {
    set_visible(!connected);
}

}  // namespace quill
