#pragma once

// The desktop's look as the reader's HTML needs it: whether a dark style is preferred (and
// when that changes), and the interface font's size in CSS pixels.

#include <gdk/gdk.h>
#include <sigc++/connection.h>

#include <functional>
#include <optional>

typedef struct _GtkWidget GtkWidget;

namespace quill::ReaderAppearance {

// A dark style is asked for by the application setting or by a dark theme.
bool prefersDarkColorScheme();
// Calls `changed` after each switch between light and dark, until the connection goes.
sigc::connection observeColorScheme(std::function<void()> changed);
// The colour the conversation is drawn on (the theme's background, as `widget`'s style
// sees it); none when the theme names none.
std::optional<GdkRGBA> conversationBackground(GtkWidget* widget);
// The size of the desktop's interface font (GTK's "gtk-font-name"), in CSS pixels.
double systemFontSize();

}  // namespace quill::ReaderAppearance
