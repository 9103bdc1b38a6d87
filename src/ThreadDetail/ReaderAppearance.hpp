#pragma once

// The desktop's look as the reader's HTML needs it: whether a dark style is preferred, and
// the interface font's size in CSS pixels.

namespace quill::ReaderAppearance {

bool prefersDarkColorScheme();
// The size of the desktop's interface font (GTK's "gtk-font-name"), in CSS pixels.
double systemFontSize();

}  // namespace quill::ReaderAppearance
