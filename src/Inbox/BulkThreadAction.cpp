/*
 * Builds the sentences that report a bulk action and name its undo, with the singular form kept
 * for a count of exactly one.
 */
#include "Inbox/BulkThreadAction.hpp"

namespace quill {

std::string BulkThreadActionText::resultMessage(const BulkOperationResult& result, std::string_view action) {
    std::string text(action);
    if (result.failureCount == 0)
        return text + " " + std::to_string(result.successCount) + (result.successCount == 1 ? " thread" : " threads");
    // With any failure the wording stays plural whatever the counts, so even a total of 1 reads
    // "of 1 threads".
    return text + " " + std::to_string(result.successCount) + " of " + std::to_string(result.totalCount()) +
           " threads (" + std::to_string(result.failureCount) + " failed)";
}

std::string BulkThreadActionText::undoTitle(std::string_view verb, std::int64_t count) {
    if (count == 1) return std::string(verb) + " 1 thread";
    return std::string(verb) + " " + std::to_string(count) + " threads";
}

std::string BulkThreadActionText::trashUndoTitle(std::int64_t count) {
    if (count == 1) return "Moved 1 thread to trash";
    return "Moved " + std::to_string(count) + " threads to trash";
}

}  // namespace quill
