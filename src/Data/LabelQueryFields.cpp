/*
 * Keeps the inbox, trash and spam flags in step with the label text; setting a list and refreshing
 * from the text both end in updateLabelQueryFields.
 */
#include "Data/LabelQueryFields.hpp"

#include <algorithm>

#include "Data/JSONListColumn.hpp"

namespace quill {

void LabelQueryFields::setLabelIds(const std::vector<std::string>& ids) {
    auto text = encodeJSONStringList(ids);
    // Leaving before any assignment keeps text, flags and version describing the same list.
    if (!text) return;
    labelIds = std::move(*text);
    updateLabelQueryFields(ids);
}

void LabelQueryFields::refreshLabelQueryFields() { updateLabelQueryFields(decodedLabelIds()); }

std::vector<std::string> LabelQueryFields::decodedLabelIds() const { return decodeLabelIds(labelIds); }

std::vector<std::string> LabelQueryFields::decodeLabelIds(const std::string& text) {
    return decodeJSONStringList(text);
}

void LabelQueryFields::updateLabelQueryFields(const std::vector<std::string>& ids) {
    // Matches whole ids, case included: ["INBOX","UNREAD"] sets isInInbox and clears the other
    // two.
    auto holds = [&](const char* id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
    isInInbox = holds("INBOX");
    isInTrash = holds("TRASH");
    isInSpam = holds("SPAM");
    labelQueryFieldsVersion = currentVersion;
}

}  // namespace quill
