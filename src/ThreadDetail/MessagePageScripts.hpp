#pragma once

// The scripts every message web view runs in its own isolated script world (the page's own
// scripts never run): showing the body's parts, auto-linking, height reports, inline-image
// reports, hidden scroll bars; and the one-shot measuring scripts.

#include <string>

namespace quill::MessagePageScripts {

// The isolated world the scripts and the message handlers live in.
inline constexpr const char* kWorldName = "quillpost-message";
inline constexpr const char* kMetricsHandler = "emailViewportMetrics";
inline constexpr const char* kInlineImageHandler = "inlineImageDrag";

// Injected at document end, main frame only, in this order.
// Each part the envelope carries as text is parsed by the engine alone, in a document of its
// own, and put in the carrier's place. A lone part becomes the page: its html and body
// attributes go to the page's own, its head to the page's head. Each of several parts goes
// into a container of its own, with its html and body attributes on that container, so that
// the engine's parse state, and every attribute, ends with the part. Never acted on: scripts,
// refreshes and other "http-equiv" directives; between several parts, meta elements, base
// URLs, links and titles either.
const std::string& shownParts();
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
