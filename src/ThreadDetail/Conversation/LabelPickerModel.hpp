#pragma once

// The thread label picker without its popover: which labels it lists and in what order,
// the ticks seeded from the thread, and the change "Done" sends. Only listed labels are ever
// added or removed, so the labels a user cannot see (UNREAD, CATEGORY_*, hidden labels)
// survive every change. Toolkit free.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Data/GmailLabel.hpp"
#include "Data/GmailThread.hpp"
#include "Shared/ThreadUndoSnapshot.hpp"

namespace quill {

class ModelContext;

struct LabelChange {
    std::vector<std::string> addLabelIds;
    std::vector<std::string> removeLabelIds;
    std::optional<ThreadUndoSnapshot> snapshot;
    bool empty() const { return addLabelIds.empty() && removeLabelIds.empty(); }
};

class LabelPickerModel {
public:
    static constexpr const char* kFailureMessage = "Could not update this thread's labels.";
    static constexpr const char* kUndoTitle = "Updated thread labels";
    static constexpr const char* kUndoFailureMessage = "Could not undo the label changes on this thread.";

    // Labels of the account (`labels` already limited to it): "INBOX" first, then the
    // user's shown labels outside CATEGORY_*, by sort key; equal keys keep their order.
    static std::vector<GmailLabel> selectableLabels(const std::vector<GmailLabel>& labels);
    static std::vector<GmailLabel> loadSelectableLabels(ModelContext& context, const std::string& accountEmail);
    // "Inbox" for the inbox, else the full name.
    static std::string rowTitle(const GmailLabel& label);

    // Seeds the ticks from the thread's labels, listed or not.
    void open(const std::optional<GmailThread>& thread);
    void toggle(const std::string& labelId);
    bool isSelected(const std::string& labelId) const { return selected_.contains(labelId); }
    const std::set<std::string>& selectedLabelIds() const { return selected_; }

    // The difference between the ticks and the thread's labels now, limited to the listed
    // labels, with the thread's snapshot for undo.
    LabelChange changes(const std::optional<GmailThread>& thread, const std::vector<GmailLabel>& selectable) const;

private:
    std::set<std::string> selected_;
};

}  // namespace quill
