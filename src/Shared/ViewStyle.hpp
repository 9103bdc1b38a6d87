#pragma once

namespace quill {

// Installs the style sheet of the shared views (undo and offline banners) once per process.
void installViewStyle();

}  // namespace quill
