#pragma once

// One open thread of one account, without a toolkit: the thread row, its messages and their
// attachment rows read again on a store actor after every change notice that touches them
// (rows of other threads cost nothing but, for rows added since the last read, one look-up
// of whose they are);
// what the shown messages' bodies say (read on a worker after the rows, for find over bodies
// not shown yet and for the room a body will take);
// the account's labels for the label picker; the overlay over the list; the work done each
// time the view comes on screen; the actions, the find state and the picker's ticks. The
// view binds to `changed` and reads the rest.
//
// Main actor only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Data/GmailLabel.hpp"
#include "Platform/Concurrency/Executor.hpp"
#include "Platform/Concurrency/TaskScope.hpp"
#include "Platform/Observation/Observable.hpp"
#include "Platform/Store/ModelContainer.hpp"
#include "ThreadDetail/Conversation/LabelPickerModel.hpp"
#include "ThreadDetail/StoredText/StoredBodyText.hpp"
#include "ThreadDetail/Conversation/ThreadActions.hpp"
#include "ThreadDetail/Conversation/ThreadConversation.hpp"
#include "ThreadDetail/Conversation/ThreadFindState.hpp"

namespace quill {

class ThreadDetailModel {
public:
    // What is drawn over the message list.
    enum class Overlay { none, loading, noMessages };

    ThreadDetailModel(std::string threadId, std::string accountEmail, std::shared_ptr<ModelContainer> container,
                      ThreadActionEnvironment& environment);
    ~ThreadDetailModel();
    ThreadDetailModel(const ThreadDetailModel&) = delete;
    ThreadDetailModel& operator=(const ThreadDetailModel&) = delete;

    const std::string& threadId() const { return threadId_; }
    const std::string& accountEmail() const { return accountEmail_; }

    // The rows as last read; empty until the first read has finished.
    const ThreadConversation& conversation() const { return conversation_; }
    const std::vector<GmailMessage>& visibleMessages() const { return visible_; }
    const std::vector<std::string>& visibleMessageIds() const { return visibleIds_; }
    bool hasRead() const { return readCount_ > 0; }
    // How often the conversation was read, and whether a read or look-up is on its way.
    std::size_t conversationReadCount() const { return readCount_; }
    bool isReading() const { return reading_; }
    // What a shown message's body says; none until it has been read, or without a body.
    std::shared_ptr<const StoredBodyText> bodyText(const std::string& messageId) const;
    // The newest shown message's subject (shown only while a message is listed).
    std::string subject() const;
    Overlay overlay() const;

    // The labels the picker lists, as last read.
    const std::vector<GmailLabel>& selectableLabels() const { return labels_; }

    ThreadActions& actions() { return actions_; }
    ThreadFindState& find() { return find_; }
    LabelPickerModel& labelPicker() { return picker_; }
    // The picker's "Done": the change against the thread's labels now, sent when not empty.
    void applyLabelPicker();

    // Each time the view comes on screen: after the first read, fetch the thread when nothing
    // is shown, then mark it read (ThreadActions::appear). Leaving the screen cancels it.
    void appear();
    void disappear();

    // Something shown changed: rows, overlay or labels.
    Signal<> changed;
    // Bodies' texts were read (after the rows that hold them).
    Signal<> bodyTextsRead;

private:
    struct Reader;
    void storeChanged(const StoreChanges& changes);
    void scheduleRead();
    Task<void> readLoop();
    void scheduleBodyTexts();
    Task<void> readBodyTexts();

    std::string threadId_;
    std::string accountEmail_;
    std::shared_ptr<ModelContainer> container_;
    ThreadConversation conversation_;
    // The rows of `conversation_`, by table.
    std::map<std::string, std::set<std::int64_t>, std::less<>> knownRows_;
    std::vector<GmailMessage> visible_;
    std::vector<std::string> visibleIds_;
    std::vector<GmailLabel> labels_;
    struct BodyText {
        std::size_t bodyHash = 0;  // of the body it was read from
        std::shared_ptr<const StoredBodyText> text;
    };
    std::map<std::string, BodyText> bodyTexts_;
    bool readingTexts_ = false;
    bool textsDirty_ = false;
    std::size_t readCount_ = 0;
    // What the next pass reads: the conversation, the labels, or first the owner of rows
    // added since the last read.
    bool conversationDirty_ = false;
    bool labelsDirty_ = false;
    StoreChanges unclaimedRows_;
    bool reading_ = false;
    std::vector<std::function<void()>> afterFirstRead_;
    ThreadActions actions_;
    ThreadFindState find_;
    LabelPickerModel picker_;
    std::shared_ptr<Reader> reader_;
    std::unique_ptr<SerialExecutor> actor_;
    Subscription storeSubscription_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    TaskScope appearScope_;
    TaskScope scope_;  // last: its tasks use the members above
};

}  // namespace quill
