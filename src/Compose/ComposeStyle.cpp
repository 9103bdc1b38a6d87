#include "Compose/ComposeStyle.hpp"

#include "Shared/ViewStyle.hpp"

namespace quill {

namespace {

constexpr const char* css = R"css(
.recipient-field { padding: 2px 12px; }
.recipient-entry { min-height: 28px; background: none; box-shadow: none; }
.recipient-chip { border-radius: 14px; padding: 0 4px 0 8px; background: alpha(currentColor, 0.08); }
.recipient-chip-label { font-size: 0.9em; }
.recipient-chip-remove { min-width: 16px; min-height: 16px; padding: 0; opacity: 0.6; }
.suggestion-dropdown { border-radius: 8px; border: 1px solid alpha(currentColor, 0.15);
                       background: @theme_base_color; box-shadow: 0 4px 8px alpha(black, 0.15); }
.suggestion-row { padding: 7px 12px; }
.suggestion-row.highlighted { background: alpha(currentColor, 0.08); }
.suggestion-name { font-size: 0.9em; }
.suggestion-address { font-size: 0.8em; }
.compose-subject-row { padding: 0 12px; }
.compose-subject-entry { background: none; box-shadow: none; min-height: 32px; }
.compose-form separator { margin-left: 12px; }
.compose-attachment-strip { padding: 6px 12px; }
.compose-attachment-chip { padding: 6px 10px; border-radius: 8px; background: alpha(currentColor, 0.08); }
.compose-attachment-name { font-size: 0.85em; }
.compose-attachment-size { font-size: 0.75em; }
.compose-attachment-remove { min-width: 16px; min-height: 16px; padding: 0; opacity: 0.6; }
.compose-body, .compose-body textview, .compose-body textview text { background: none; }
.compose-notice { padding: 6px 12px; font-size: 0.9em; background: alpha(@warning_color, 0.15); }
)css";

}  // namespace

void installComposeStyle() { addStyleSheet(css); }

}  // namespace quill
