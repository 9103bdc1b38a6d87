#pragma once

namespace quill {

// The composer's style sheet, installed once for the default display.
void installComposeStyle();

}  // namespace quill
