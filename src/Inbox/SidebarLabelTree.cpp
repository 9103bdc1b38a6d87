#include "Inbox/SidebarLabelTree.hpp"

#include <algorithm>

namespace quill {

std::vector<GmailLabel> SidebarLabelTree::userLabels(const std::vector<Entry>& labels,
                                                     const std::optional<std::string>& accountEmail) {
    struct Keyed {
        std::string key;
        const GmailLabel* label;
    };
    std::vector<Keyed> kept;
    for (const auto& entry : labels) {
        const GmailLabel& label = entry.label;
        if (entry.accountEmail != accountEmail) continue;
        if (label.type != "user" || label.labelId.starts_with("CATEGORY_") || !label.shouldShowInList()) continue;
        kept.push_back({label.sortKey(), &label});
    }
    // Keys computed once; a plain byte comparison of UTF-8 is code-point order.
    std::stable_sort(kept.begin(), kept.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    std::vector<GmailLabel> sorted;
    sorted.reserve(kept.size());
    for (const auto& k : kept) sorted.push_back(*k.label);
    return sorted;
}

std::unordered_set<std::string> SidebarLabelTree::parentNames(const std::vector<GmailLabel>& labels) {
    std::unordered_set<std::string> parents;
    for (const auto& label : labels) {
        // Every prefix that ends before a "/" has this label below it.
        for (std::size_t slash = label.name.find('/'); slash != std::string::npos;
             slash = label.name.find('/', slash + 1))
            parents.insert(label.name.substr(0, slash));
    }
    return parents;
}

std::vector<SidebarLabelTree::Row> SidebarLabelTree::rows(const std::vector<GmailLabel>& userLabels) const {
    auto parents = parentNames(userLabels);
    std::unordered_set<std::string_view> names;
    for (const auto& label : userLabels) names.insert(label.name);
    std::vector<Row> rows;
    rows.reserve(userLabels.size());
    for (const auto& label : userLabels) {
        bool hidden = false;
        if (!collapsed_.empty()) {
            for (std::size_t slash = label.name.find('/'); slash != std::string::npos && !hidden;
                 slash = label.name.find('/', slash + 1))
                hidden = collapsed_.count(label.name.substr(0, slash)) > 0;
        }
        if (hidden) continue;
        // A row sits below those of its ancestors that are labels of the section, titled by the
        // part of its name after the nearest of them: a level that is no label gives no
        // indentation, so a label is never drawn as the child of whichever label precedes it.
        std::int64_t depth = 0;
        std::size_t titleStart = 0;
        std::string_view name = label.name;
        for (std::size_t slash = name.find('/'); slash != std::string_view::npos; slash = name.find('/', slash + 1)) {
            if (!names.count(name.substr(0, slash))) continue;
            ++depth;
            titleStart = slash + 1;
        }
        rows.push_back(Row{
            .labelId = label.labelId,
            .name = label.name,
            .title = label.name.substr(titleStart),
            .symbol = label.sfSymbolName(),
            .depth = depth,
            .unreadCount = label.messagesUnread,
            .hasChildren = parents.count(label.name) > 0,
            .isCollapsed = collapsed_.count(label.name) > 0,
        });
    }
    return rows;
}

void SidebarLabelTree::toggleCollapse(const std::string& name) {
    if (!collapsed_.erase(name)) collapsed_.insert(name);
}

void SidebarLabelTree::initializeCollapsed(const std::vector<GmailLabel>& userLabels) {
    if (initialized_) return;
    initialized_ = true;
    auto parents = parentNames(userLabels);
    collapsed_.clear();
    for (const auto& label : userLabels)
        if (parents.count(label.name)) collapsed_.insert(label.name);
}

}  // namespace quill
