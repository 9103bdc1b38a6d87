#pragma once

// The store queries about one thread that its model cannot answer alone: the messages its
// row summary reads and whether all of it is in the Trash. The model stays a plain record;
// the SQL lives here.

#include <vector>

#include "Data/GmailMessage.hpp"
#include "Data/GmailThread.hpp"

namespace quill {

class ModelContext;

class ThreadQueries {
public:
    // The row-summary sources of the thread's stored messages, in row order.
    static std::vector<RowSummarySource> rowSummarySources(ModelContext& context, const GmailThread& thread);
    // The sources of the given messages, in their order; attachments are read from the store.
    static std::vector<RowSummarySource> rowSummarySources(ModelContext& context,
                                                           const std::vector<GmailMessage>& messages);

    // Recomputes the thread's row summary from the given messages, or, without a list, from
    // its stored messages.
    static void refreshRowSummary(ModelContext& context, GmailThread& thread,
                                  const std::vector<GmailMessage>* from = nullptr);

    // The thread is in the Trash and so is every one of its stored messages.
    static bool isEntirelyInTrash(ModelContext& context, const GmailThread& thread);
};

}  // namespace quill
