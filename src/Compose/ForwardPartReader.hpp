#pragma once

// Reads the HTML parts of a message to be forwarded as the message reader reads them (an
// HTML5 parser) and writes each so that it stays apart in the one page the forward is; the
// application gives the engine that does it. What a forward sends of a part the reading
// failed at (the reader ended, gave no answer in time) is the part's words.

#include <optional>
#include <string>
#include <vector>

#include "Compose/ForwardPart.hpp"
#include "Platform/Concurrency/Task.hpp"

namespace quill {

class ForwardPartReader {
public:
    virtual ~ForwardPartReader() = default;

    // One answer per part, in order; none for a part the reading failed at. Awaited on the
    // main actor; never throws.
    virtual Task<std::vector<std::optional<ForwardPart>>> read(std::vector<std::string> parts) = 0;
};

}  // namespace quill
