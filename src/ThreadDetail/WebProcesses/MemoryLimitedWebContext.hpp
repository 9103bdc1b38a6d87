#pragma once

#include <webkit/webkit.h>

#include "ThreadDetail/GLib/GObjectRef.hpp"

namespace quill {

// A web context whose processes are ended once past `limitMB`, checked every second: a page
// whose process grows without bound (a parser re-creating thousands of open elements in each
// of many paragraphs) ends there instead of taking the machine's memory. The engine checks
// only between tasks of the web process, so one script call that grows without pause is not
// cut by this alone.
GObjectRef<WebKitWebContext> memoryLimitedWebContext(unsigned limitMB);

}  // namespace quill
