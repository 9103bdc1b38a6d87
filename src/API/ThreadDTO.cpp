/*
 * Decodes the Gmail thread, label, history and profile replies into the records of the header.
 * Each decoder wraps its object in a JSONFields reader and asks for members by key and type;
 * messages inside threads and history are MessageDTO records. Small records are returned as braced
 * lists, filled by position, while the label and the history record are filled member by member.
 * The decoders share no state.
 */
#include "API/ThreadDTO.hpp"

#include "API/DecodingError.hpp"

namespace quill {

namespace {
using Text = std::string;
using Int = std::int64_t;

// Added and deleted history entries share their one member.
template <class T>
T decodeHistoryMessage(const nlohmann::json& json) {
    JSONFields f(json);
    // Works for a T whose single member is a MessageDTO; a further member in only one of the two
    // history types would need a decoder of its own.
    return {f.required<MessageDTO>("message")};
}
}  // namespace

ThreadRefDTO ThreadRefDTO::fromJSON(const nlohmann::json& json) {
    JSONFields f(json);
    // The order follows the struct: snippet before historyId. ThreadDTO below has historyId before
    // snippet, and since both are optional texts, a line copied from one to the other would
    // compile with the values exchanged.
    return {f.required<Text>("id"), f.optional<Text>("snippet"), f.optional<Text>("historyId")};
}

ThreadListDTO ThreadListDTO::fromJSON(const nlohmann::json& json) {
    JSONFields f(json);
    // A reply without "threads" gives an unset list, which callers have to tell apart from an
    // empty one.
    return {f.optional<std::vector<ThreadRefDTO>>("threads"), f.optional<Text>("nextPageToken"),
            f.optional<Int>("resultSizeEstimate")};
}

ThreadDTO ThreadDTO::fromJSON(const nlohmann::json& json) {
    JSONFields f(json);
    return {f.required<Text>("id"), f.optional<Text>("historyId"), f.optional<std::vector<MessageDTO>>("messages"),
            f.optional<Text>("snippet")};
}

LabelColorDTO LabelColorDTO::fromJSON(const nlohmann::json& json) {
    JSONFields f(json);
    return {f.optional<Text>("textColor"), f.optional<Text>("backgroundColor")};
}

LabelDTO LabelDTO::fromJSON(const nlohmann::json& json) {
    JSONFields f(json);
    // Filled by name because the four counts share one type, as do the visibility texts, so a slip
    // in a positional list would go unnoticed.
    LabelDTO l;
    l.id = f.required<Text>("id");
    l.name = f.required<Text>("name");
    l.type = f.optional<Text>("type");
    l.messagesTotal = f.optional<Int>("messagesTotal");
    l.messagesUnread = f.optional<Int>("messagesUnread");
    l.threadsTotal = f.optional<Int>("threadsTotal");
    l.threadsUnread = f.optional<Int>("threadsUnread");
    l.labelListVisibility = f.optional<Text>("labelListVisibility");
    l.messageListVisibility = f.optional<Text>("messageListVisibility");
    l.color = f.optional<LabelColorDTO>("color");
    return l;
}

LabelListDTO LabelListDTO::fromJSON(const nlohmann::json& json) {
    JSONFields f(json);
    return {f.optional<std::vector<LabelDTO>>("labels")};
}

HistoryMessageAddedDTO HistoryMessageAddedDTO::fromJSON(const nlohmann::json& json) {
    return decodeHistoryMessage<HistoryMessageAddedDTO>(json);
}

HistoryMessageDeletedDTO HistoryMessageDeletedDTO::fromJSON(const nlohmann::json& json) {
    return decodeHistoryMessage<HistoryMessageDeletedDTO>(json);
}

HistoryLabelChangeDTO HistoryLabelChangeDTO::fromJSON(const nlohmann::json& json) {
    JSONFields f(json);
    // The label list is required here, unlike the optional labelIds inside the message itself; the
    // two are separate values.
    return {f.required<MessageDTO>("message"), f.required<std::vector<Text>>("labelIds")};
}

HistoryRecordDTO HistoryRecordDTO::fromJSON(const nlohmann::json& json) {
    JSONFields f(json);
    HistoryRecordDTO r;
    r.id = f.required<Text>("id");
    r.messages = f.optional<std::vector<MessageDTO>>("messages");
    r.messagesAdded = f.optional<std::vector<HistoryMessageAddedDTO>>("messagesAdded");
    r.messagesDeleted = f.optional<std::vector<HistoryMessageDeletedDTO>>("messagesDeleted");
    // Both label lists have the same element type, so only the key and the member name keep
    // additions and removals apart.
    r.labelsAdded = f.optional<std::vector<HistoryLabelChangeDTO>>("labelsAdded");
    r.labelsRemoved = f.optional<std::vector<HistoryLabelChangeDTO>>("labelsRemoved");
    return r;
}

HistoryListDTO HistoryListDTO::fromJSON(const nlohmann::json& json) {
    JSONFields f(json);
    return {f.optional<std::vector<HistoryRecordDTO>>("history"), f.optional<Text>("nextPageToken"),
            f.optional<Text>("historyId")};
}

ProfileDTO ProfileDTO::fromJSON(const nlohmann::json& json) {
    JSONFields f(json);
    // The address is the one member a profile cannot do without; the two counts are told apart
    // only by their position.
    return {f.required<Text>("emailAddress"), f.optional<Int>("messagesTotal"), f.optional<Int>("threadsTotal"),
            f.optional<Text>("historyId")};
}

}  // namespace quill
