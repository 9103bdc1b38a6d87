#pragma once

// The HTML alternative a compose window opened before it was made: a forward's, whose parts
// the part reader reads while the window is already open. Settled once, on the main loop, with
// the HTML to send in place of the one the window opened with, or with none to keep that one.
// Whoever makes it settles it whatever happens, within its reading's bounds: a send waits.

#include <optional>
#include <string>

#include "Platform/Concurrency/SharedResult.hpp"

namespace quill {

using PendingHTMLBody = SharedResult<std::optional<std::string>>;

}  // namespace quill
