#pragma once

// The scripts every message web view runs in its own isolated script world (the page's own
// scripts never run): auto-linking, height reports, inline-image reports, hidden scroll bars;
// and the one-shot measuring scripts.

#include <string>

namespace quill::MessagePageScripts {

// The isolated world the scripts and the message handlers live in.
inline constexpr const char* kWorldName = "quillpost-message";
inline constexpr const char* kMetricsHandler = "emailViewportMetrics";
inline constexpr const char* kInlineImageHandler = "inlineImageDrag";

// Injected at document end, main frame only, in this order.
const std::string& autoLink();
const std::string& viewportMetrics();
const std::string& inlineImageDrag();
// Injected at document start.
const std::string& hideScrollbars();

// The shared height computation: defines `scale` and `rawHeight`.
const std::string& measuringBody();
// Returns {scale, rawHeight}.
std::string oneShotMetrics();
// Returns the raw height alone (pre-rendering).
std::string oneShotRawHeight();

}  // namespace quill::MessagePageScripts
