/*
 * Plain value records that hold what the thread, label, history and profile replies carry. Lists
 * nest by value: a thread holds messages, and a history list holds records that hold changes, each
 * with a message. A member that is not optional is one its decoder requires; an optional one keeps
 * "absent" distinct from zero or empty, and the defaulted comparisons respect that difference.
 * Several decoders fill their record by position, so the order of members here is part of the
 * contract.
 */
#pragma once

// Wire records of the Gmail thread, label, history and profile replies.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "API/MessageDTO.hpp"

namespace quill {

// Has to stay an aggregate, as its decoder returns a braced list; a declared constructor would
// break that.
struct ThreadRefDTO {
    std::string id;
    std::optional<std::string> snippet;
    std::optional<std::string> historyId;

    static ThreadRefDTO fromJSON(const nlohmann::json& json);
    bool operator==(const ThreadRefDTO&) const = default;
};

// Two replies differ under == when one has no thread list and the other an empty one.
struct ThreadListDTO {
    std::optional<std::vector<ThreadRefDTO>> threads;
    std::optional<std::string> nextPageToken;
    std::optional<std::int64_t> resultSizeEstimate;

    static ThreadListDTO fromJSON(const nlohmann::json& json);
    bool operator==(const ThreadListDTO&) const = default;
};

// Unlike ThreadRefDTO it can carry the messages themselves, and its historyId stands before the
// snippet; reordering the members means reordering the decoder's list as well.
struct ThreadDTO {
    std::string id;
    std::optional<std::string> historyId;
    std::optional<std::vector<MessageDTO>> messages;
    std::optional<std::string> snippet;

    static ThreadDTO fromJSON(const nlohmann::json& json);
    bool operator==(const ThreadDTO&) const = default;
};

struct LabelColorDTO {
    std::optional<std::string> textColor;
    std::optional<std::string> backgroundColor;

    static LabelColorDTO fromJSON(const nlohmann::json& json);
    bool operator==(const LabelColorDTO&) const = default;
};

// Only id and name are required. An unset count means the reply gave none, so it should not be
// read as zero.
struct LabelDTO {
    std::string id;
    std::string name;
    std::optional<std::string> type;
    std::optional<std::int64_t> messagesTotal;
    std::optional<std::int64_t> messagesUnread;
    std::optional<std::int64_t> threadsTotal;
    std::optional<std::int64_t> threadsUnread;
    std::optional<std::string> labelListVisibility;
    std::optional<std::string> messageListVisibility;
    std::optional<LabelColorDTO> color;

    static LabelDTO fromJSON(const nlohmann::json& json);
    bool operator==(const LabelDTO&) const = default;
};

struct LabelListDTO {
    std::optional<std::vector<LabelDTO>> labels;

    static LabelListDTO fromJSON(const nlohmann::json& json);
    bool operator==(const LabelListDTO&) const = default;
};

// Same shape as HistoryMessageDeletedDTO but a type of its own, so a list of added messages cannot
// be assigned to one of deleted messages.
struct HistoryMessageAddedDTO {
    MessageDTO message;

    static HistoryMessageAddedDTO fromJSON(const nlohmann::json& json);
    bool operator==(const HistoryMessageAddedDTO&) const = default;
};

struct HistoryMessageDeletedDTO {
    MessageDTO message;

    static HistoryMessageDeletedDTO fromJSON(const nlohmann::json& json);
    bool operator==(const HistoryMessageDeletedDTO&) const = default;
};

// Serves both added and removed labels; which of the two it is follows only from the
// HistoryRecordDTO list that holds it. The labelIds here are the change, apart from the message's
// own labelIds.
struct HistoryLabelChangeDTO {
    MessageDTO message;
    std::vector<std::string> labelIds;

    static HistoryLabelChangeDTO fromJSON(const nlohmann::json& json);
    bool operator==(const HistoryLabelChangeDTO&) const = default;
};

// The lists are independent of each other, so one record may carry several kinds of change or
// none.
struct HistoryRecordDTO {
    std::string id;
    std::optional<std::vector<MessageDTO>> messages;
    std::optional<std::vector<HistoryMessageAddedDTO>> messagesAdded;
    std::optional<std::vector<HistoryMessageDeletedDTO>> messagesDeleted;
    std::optional<std::vector<HistoryLabelChangeDTO>> labelsAdded;
    std::optional<std::vector<HistoryLabelChangeDTO>> labelsRemoved;

    static HistoryRecordDTO fromJSON(const nlohmann::json& json);
    bool operator==(const HistoryRecordDTO&) const = default;
};

// This historyId belongs to the whole reply, whereas each record in the list has an id of its own.
struct HistoryListDTO {
    std::optional<std::vector<HistoryRecordDTO>> history;
    std::optional<std::string> nextPageToken;
    std::optional<std::string> historyId;

    static HistoryListDTO fromJSON(const nlohmann::json& json);
    bool operator==(const HistoryListDTO&) const = default;
};

struct ProfileDTO {
    std::string emailAddress;
    std::optional<std::int64_t> messagesTotal;
    std::optional<std::int64_t> threadsTotal;
    std::optional<std::string> historyId;

    static ProfileDTO fromJSON(const nlohmann::json& json);
    bool operator==(const ProfileDTO&) const = default;
};

}  // namespace quill
