/*
 * Holds the picker's ticks as a set of label ids and works out what to send. `open` seeds the set
 * from the thread, `toggle` edits it, and `changes` compares it with the labels the thread carries
 * at that moment, so a label changed elsewhere in the meantime is measured against its current
 * state.
 */
#include "ThreadDetail/Conversation/LabelPickerModel.hpp"

#include <algorithm>

#include "Data/Account.hpp"
#include "Platform/Store/ModelContext.hpp"
#include "ThreadDetail/Conversation/ThreadConversation.hpp"

namespace quill {

std::vector<GmailLabel> LabelPickerModel::selectableLabels(const std::vector<GmailLabel>& labels) {
    std::vector<GmailLabel> kept;
    for (const auto& label : labels) {
        if (!label.account) continue;
        // The inbox is listed whatever its type or visibility; the other conditions apply to the
        // rest.
        if (label.labelId == "INBOX" ||
            (label.type == "user" && !label.labelId.starts_with("CATEGORY_") && label.shouldShowInList())) {
            kept.push_back(label);
        }
    }
    std::stable_sort(kept.begin(), kept.end(), [](const GmailLabel& a, const GmailLabel& b) {
        bool inboxA = a.labelId == "INBOX", inboxB = b.labelId == "INBOX";
        if (inboxA != inboxB) return inboxA;
        // Two inbox entries count as equal; returning true both ways would break the strict
        // ordering the sort requires.
        if (inboxA) return false;
        return a.sortKey() < b.sortKey();
    });
    return kept;
}

std::vector<GmailLabel> LabelPickerModel::loadSelectableLabels(ModelContext& context, const std::string& accountEmail) {
    FetchDescriptor<GmailLabel> descriptor;
    descriptor.predicate = belongsToAccount(accountEmail);
    return selectableLabels(context.fetch(descriptor));
}

std::string LabelPickerModel::rowTitle(const GmailLabel& label) {
    return label.labelId == "INBOX" ? std::string("Inbox") : label.name;
}

void LabelPickerModel::open(const std::optional<GmailThread>& thread) {
    selected_.clear();
    // Without a thread the picker starts with no ticks.
    if (!thread) return;
    for (auto& id : thread->decodedLabelIds()) selected_.insert(std::move(id));
}

void LabelPickerModel::toggle(const std::string& labelId) {
    // `erase` returns how many ids it removed, so 0 means the label was not ticked and is added.
    if (!selected_.erase(labelId)) selected_.insert(labelId);
}

// With INBOX and A ticked, a thread carrying INBOX, B and UNREAD, and INBOX, A and B listed, A is
// added and B removed; UNREAD is not listed and stays. Without a thread there is no snapshot and
// nothing to remove.
LabelChange LabelPickerModel::changes(const std::optional<GmailThread>& thread,
                                      const std::vector<GmailLabel>& selectable) const {
    LabelChange change;
    std::set<std::string> current;
    if (thread) {
        auto ids = thread->decodedLabelIds();
        current.insert(ids.begin(), ids.end());
        // The ids are moved away here, so `current` has to be filled first.
        change.snapshot = makeThreadUndoSnapshot(thread->threadId, std::move(ids));
    }
    for (const auto& label : selectable) {
        const auto& id = label.labelId;
        bool ticked = selected_.contains(id), carried = current.contains(id);
        if (ticked && !carried) change.addLabelIds.push_back(id);
        if (!ticked && carried) change.removeLabelIds.push_back(id);
    }
    // A label listed twice is sent once.
    for (auto* list : {&change.addLabelIds, &change.removeLabelIds}) {
        // `unique` drops only neighbouring duplicates, hence the sort.
        std::sort(list->begin(), list->end());
        list->erase(std::unique(list->begin(), list->end()), list->end());
    }
    return change;
}

}  // namespace quill
