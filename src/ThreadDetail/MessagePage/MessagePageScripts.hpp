#pragma once

// The scripts every message web view runs in its own isolated script world (the page's own
// scripts never run): the page's tools, showing the body's parts, auto-linking, height reports,
// inline-image reports; the one-shot measuring scripts; and the application's own style.
// No script reads a property of the document, the window or a part by name once a message is
// in the page: a message's named elements and ids answer those. Each takes what it uses from
// the tools, taken from the interface prototypes before the message is in.

#include <string>

namespace quill::MessagePageScripts {

// The isolated world the scripts and the message handlers live in.
inline constexpr const char* kWorldName = "quillpost-message";
inline constexpr const char* kMetricsHandler = "emailViewportMetrics";
inline constexpr const char* kInlineImageHandler = "inlineImageDrag";

// An expression for the page's tools (undefined on a page pageTools did not run in).
inline constexpr const char* kTools = "window[Symbol.for(\"quillpost.page\")]";

// Injected at document start, main frame only, before the others: every DOM method and getter
// the scripts use, bound to no object, each script's install guard, the page's measurement,
// its mark, and find's highlights, under a symbol of the window.
const std::string& pageTools();

// Injected at document end, main frame only, in this order.
// Each part the envelope carries as text is parsed by the engine alone, in a document of its
// own, and put in the carrier's place. A lone part becomes the page: its html and body
// attributes go to the page's own, its head to the page's head. Each of several parts goes
// into a container of its own, with its html and body attributes on that container, so that
// the engine's parse state, and every attribute, ends with the part. Never acted on: scripts,
// refreshes and other "http-equiv" directives; between several parts, meta elements, base
// URLs, links and titles either. An element's first thousand attributes are kept. A part
// that cannot be shown is shown as its words, and the parts after it still are.
const std::string& shownParts();
const std::string& autoLink();
// Height reports: on load, on resizes of the view and whenever the page's size changes.
const std::string& viewportMetrics();
const std::string& inlineImageDrag();

// A user style sheet at the user level: no message's rule, important or not, overrides it.
// Hidden scroll bars and find's highlights.
const std::string& applicationStyle();

// Returns {scale, rawHeight}.
std::string oneShotMetrics();
// Returns the raw height alone (pre-rendering).
std::string oneShotRawHeight();

}  // namespace quill::MessagePageScripts
