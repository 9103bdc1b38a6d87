#include <gtest/gtest.h>
#include <gtkmm.h>

#include "Data/GmailLabel.hpp"
#include "Shared/SymbolIcons.hpp"
#include "support/GtkTestSupport.hpp"

using namespace quill;

// Every symbol a view draws must be an icon the desktop theme really has; an unknown one
// shows the missing-image icon rather than nothing.
TEST(SymbolIcons, EverySymbolInUseIsAnIconOfTheTheme) {
    test::ensureGtk();
    auto theme = Gtk::IconTheme::get_for_display(Gdk::Display::get_default());
    std::vector<std::string> symbols = {"envelope.fill", "key",       "ellipsis", "paperclip", "arrow.up", "xmark.circle.fill",
                                        "person.crop.circle.badge.exclamationmark"};
    for (const char* labelId : {"INBOX", "SENT", "DRAFT", "SPAM", "TRASH", "STARRED", "IMPORTANT", "UNREAD", "Label_7"})
        symbols.push_back(GmailLabel(labelId, "n", "system", 0, 0, "labelShow").sfSymbolName());
    for (const auto& symbol : symbols) {
        std::string icon(symbolIconName(symbol));
        EXPECT_NE(icon, "image-missing-symbolic") << symbol;
        EXPECT_TRUE(theme->has_icon(icon)) << symbol << " → " << icon;
    }
    EXPECT_EQ(symbolIconName("no.such.symbol"), "image-missing-symbolic");
}
