#include "Sync/UnconfirmedLabelChanges.hpp"

namespace quill {

std::vector<std::string> UnconfirmedLabelChanges::Thread::shownLabels(const std::string& messageId,
                                                                      const std::vector<std::string>& fetched) const {
    if (!messageIds.contains(messageId)) return fetched;
    std::set<std::string> shown(fetched.begin(), fetched.end());
    for (const auto& [label, carried] : labels) {
        if (carried)
            shown.insert(label);
        else
            shown.erase(label);
    }
    return {shown.begin(), shown.end()};
}

void UnconfirmedLabelChanges::set(const std::string& accountEmail, const std::string& threadId,
                                  std::optional<Thread> thread) {
    std::lock_guard lock(mutex_);
    if (thread)
        threads_[{accountEmail, threadId}] = std::move(*thread);
    else
        threads_.erase({accountEmail, threadId});
}

std::optional<UnconfirmedLabelChanges::Thread> UnconfirmedLabelChanges::find(const std::string& accountEmail,
                                                                             const std::string& threadId) const {
    std::lock_guard lock(mutex_);
    auto it = threads_.find({accountEmail, threadId});
    if (it == threads_.end()) return std::nullopt;
    return it->second;
}

}  // namespace quill
