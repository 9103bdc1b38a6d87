#pragma once

#include <set>
#include <string>
#include <vector>

#include "Shared/NewEmailInfo.hpp"

namespace quill {

// What one incremental sync over the history feed found.
struct HistorySyncResult {
    bool hasChanges = false;                  // the feed held at least one record
    std::set<std::string> affectedThreadIds;  // threads named by any added, deleted or relabelled message
    std::vector<NewEmailInfo> newEmails;      // messages newly added to the inbox, of the threads fetched

    bool operator==(const HistorySyncResult&) const = default;
};

}  // namespace quill
