#pragma once

#include <string>

namespace quill {

// The system clipboard as the copy-code path uses it.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // Empties it and takes ownership.
    virtual void clearContents() = 0;
    // Puts `text` on it as plain text; false when it could not be written.
    virtual bool setString(const std::string& text) = 0;
};

}  // namespace quill
