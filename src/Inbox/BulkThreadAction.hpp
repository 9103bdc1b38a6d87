#pragma once

// The five actions of the selection bar and the texts their outcomes are told with.

#include <cstdint>
#include <string>
#include <string_view>

#include "Sync/BulkOperationResult.hpp"

namespace quill {

enum class BulkThreadAction { markRead, markUnread, archive, trash, star };

struct BulkThreadActionText {
    static constexpr const char* kAlertTitle = "Bulk Action Result";
    static constexpr const char* kActionWord = "Completed for";
    static constexpr const char* kArchiveUndoFailure = "Could not undo archiving these threads.";
    static constexpr const char* kTrashUndoFailure = "Could not undo moving these threads to trash.";

    // "Completed for 7 threads", or with failures "Completed for 3 of 5 threads (2 failed)".
    static std::string resultMessage(const BulkOperationResult& result, std::string_view action);
    // "Archived 1 thread", "Archived 12 threads".
    static std::string undoTitle(std::string_view verb, std::int64_t count);
    // "Moved 1 thread to trash", "Moved 4 threads to trash".
    static std::string trashUndoTitle(std::int64_t count);
};

}  // namespace quill
