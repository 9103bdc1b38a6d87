#pragma once

// The "Labels" section of the sidebar: the signed-in account's user labels as a tree
// derived from their names alone ("/" separates the levels), with parents that collapse
// everything below them. The collapsed set lives as long as the main view; the first time
// the section has labels to show, every parent starts collapsed.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Data/GmailLabel.hpp"

namespace quill {

class SidebarLabelTree {
public:
    // A stored label with the address of the account it belongs to (none without one).
    struct Entry {
        GmailLabel label;
        std::optional<std::string> accountEmail;
    };

    // One row of the section.
    struct Row {
        std::string labelId;
        std::string name;  // the full name: the destination's title
        std::string title;  // the name after its nearest ancestor that is a label, else the whole name
        std::string symbol;
        std::int64_t depth = 0;  // how many of its ancestors are labels of the list
        std::int64_t unreadCount = 0;
        bool hasChildren = false;
        bool isCollapsed = false;
        friend bool operator==(const Row&, const Row&) = default;
    };

    // The account's user labels that the list shows, leaving out "CATEGORY_" ids, sorted by
    // their sort key (equal keys keep their order). Two absent addresses are equal.
    static std::vector<GmailLabel> userLabels(const std::vector<Entry>& labels,
                                              const std::optional<std::string>& accountEmail);
    // The names that are a proper prefix, followed by "/", of a name of `labels`.
    static std::unordered_set<std::string> parentNames(const std::vector<GmailLabel>& labels);

    // The rows shown, in order: labels none of whose ancestors is collapsed.
    std::vector<Row> rows(const std::vector<GmailLabel>& userLabels) const;

    void toggleCollapse(const std::string& name);
    // Once per tree: every label of `userLabels` that has children starts collapsed.
    void initializeCollapsed(const std::vector<GmailLabel>& userLabels);

    const std::set<std::string>& collapsedParentLabels() const { return collapsed_; }
    bool hasInitializedCollapsedLabels() const { return initialized_; }

private:
    std::set<std::string> collapsed_;
    bool initialized_ = false;
};

}  // namespace quill
