#pragma once

namespace quill {

// Adds a view's style sheet to the display, once per sheet (at application priority).
void addStyleSheet(const char* css);

// Installs the style sheet of the shared views (undo and offline banners).
void installViewStyle();

}  // namespace quill
