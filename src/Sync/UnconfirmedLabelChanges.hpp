#pragma once

// The label changes made to stored threads that the server has not answered yet: for each
// such thread, the labels its stored copy shows until the answer comes. A copy of the thread
// fetched meanwhile still holds the server's labels from before the change; it is stored with
// these labels instead, so that neither a listing nor an opened conversation brings the old
// state back on screen while the change is on its way.
//
// Written by the optimistic changes, read by the store's writer of fetched threads. Both
// touch it only while holding the store's write lock, so what it says always matches the
// store they write to. Any thread may call it.

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quill {

class UnconfirmedLabelChanges {
public:
    struct Thread {
        // The value each changed label shows (true: carried).
        std::map<std::string, bool> labels;
        // The messages the changes were made to; a message stored after them keeps the
        // server's labels, as the change never reached it.
        std::set<std::string> messageIds;

        // A fetched message's labels as its stored copy must show them.
        std::vector<std::string> shownLabels(const std::string& messageId, const std::vector<std::string>& fetched) const;
    };

    // Sets the thread's entry; none: the thread has no unanswered change left.
    void set(const std::string& accountEmail, const std::string& threadId, std::optional<Thread> thread);
    std::optional<Thread> find(const std::string& accountEmail, const std::string& threadId) const;

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Thread> threads_;
};

}  // namespace quill
