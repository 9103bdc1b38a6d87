#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quill {

// The label list of a thread or message (a JSON list column) with the Booleans derived from
// it, which the mailbox queries filter on instead of reading the text.
struct LabelQueryFields {
    static constexpr std::int64_t currentVersion = 1;

    bool isInInbox = false;
    bool isInTrash = false;
    bool isInSpam = false;
    // 0: never derived (a row stored before the fields existed); 1: the current rule.
    std::int64_t labelQueryFieldsVersion = 0;
    std::string labelIds;

    // Stores the list and derives the flags from it. A list that cannot be encoded (an id
    // that is not UTF-8) changes nothing.
    void setLabelIds(const std::vector<std::string>& ids);
    // Derives the flags from the stored text; undecodable text gives all false.
    void refreshLabelQueryFields();
    std::vector<std::string> decodedLabelIds() const;
    static std::vector<std::string> decodeLabelIds(const std::string& text);

protected:
    void updateLabelQueryFields(const std::vector<std::string>& ids);
};

}  // namespace quill
