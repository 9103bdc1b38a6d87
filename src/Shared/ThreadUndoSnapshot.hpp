#pragma once

#include <string>
#include <vector>

namespace quill {

// A thread's labels from before an undoable change: what an undo brings it back to.
struct ThreadUndoSnapshot {
    std::string threadId;
    std::vector<std::string> labelIds;
};

}  // namespace quill
