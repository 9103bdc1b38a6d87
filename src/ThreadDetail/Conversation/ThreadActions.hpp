#pragma once

// The actions of an open thread: archive, spam and trash close the view at once and offer
// undo once the change succeeded; read, unread and star change quietly; reply, reply all
// and forward open a compose window for the newest shown message; the label picker's
// change takes the road of a closing action. Also the work a thread view does each time it
// comes on screen (fetch when nothing is shown, then mark an unread one read). Toolkit free:
// the sync engine, the application's alert and undo, and the view's dismiss and compose-window
// actions are handed in.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Compose/ComposeWindowRequest.hpp"
#include "Compose/ForwardPartReader.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Shared/ThreadUndoSnapshot.hpp"
#include "ThreadDetail/Conversation/LabelPickerModel.hpp"
#include "ThreadDetail/Conversation/ThreadConversation.hpp"

namespace quill {

// The optimistic thread changes of the sync engine: each applies the change to the store at
// once and answers whether the server took it.
class ThreadMutations {
public:
    virtual ~ThreadMutations() = default;
    virtual Task<void> loadThread(std::string threadId, std::string accountEmail) = 0;
    virtual Task<bool> archiveThread(std::string threadId) = 0;
    virtual Task<bool> reportSpam(std::string threadId) = 0;
    virtual Task<bool> trashThread(std::string threadId) = 0;
    virtual Task<bool> markThreadRead(std::string threadId) = 0;
    virtual Task<bool> markThreadUnread(std::string threadId) = 0;
    virtual Task<bool> starThread(std::string threadId) = 0;
    virtual Task<bool> unstarThread(std::string threadId) = 0;
    virtual Task<bool> modifyThreadLabels(std::string threadId, std::vector<std::string> addLabelIds,
                                          std::vector<std::string> removeLabelIds) = 0;
};

// What the actions need of the application.
class ThreadActionEnvironment {
public:
    virtual ~ThreadActionEnvironment() = default;
    // None while the store is not open. Read each time an action's task runs.
    virtual std::shared_ptr<ThreadMutations> mutations() = 0;
    virtual std::optional<std::string> currentUserEmail() const = 0;
    virtual std::optional<std::string> currentSenderDisplayName() const = 0;
    // The alert "Action Failed" with the sentence (and the engine's last error).
    virtual void presentSyncError(const std::string& sentence) = 0;
    virtual void registerUndo(const std::string& title, const std::string& undoFailureMessage,
                              std::vector<ThreadUndoSnapshot> snapshots) = 0;
    // Reads a forward's HTML parts as the message reader does; none sends each of several
    // parts as its words.
    virtual std::shared_ptr<ForwardPartReader> forwardPartReader() { return nullptr; }
};

enum class ClosingThreadAction { archive, reportSpam, trash };
enum class ReplyKind { reply, replyAll, forward };

struct ClosingActionTexts {
    const char* title;
    const char* failureMessage;
    const char* undoFailureMessage;
};

class ThreadActions {
public:
    static ClosingActionTexts texts(ClosingThreadAction action);

    // `conversation` shows the thread's rows as they are now, in place (until it is asked
    // again): their bodies may be megabytes, and nothing copies them but what a task takes.
    ThreadActions(std::string threadId, std::string accountEmail, ThreadActionEnvironment& environment,
                  std::function<const ThreadConversation*()> conversation);
    ThreadActions(const ThreadActions&) = delete;
    ThreadActions& operator=(const ThreadActions&) = delete;

    // The view's own callbacks. A task that outlives the view (its server round trip ends
    // after another thread opened) reaches them only while these actions still exist.
    std::function<void()> dismiss;
    // The request is the callee's to keep: moved along, never copied (a forward's carries
    // megabytes).
    std::function<void(ComposeWindowRequest)> openComposeWindow;
    // The fetch of an empty thread runs.
    std::function<void(bool)> onLoadingChanged;

    // Each time the view comes on screen: fetch when nothing is shown, then mark read when a
    // message is unread (a read conversation sends nothing). A view of an account that is no
    // longer the signed-in one does neither.
    Task<void> appear();
    bool isLoading() const { return isLoading_; }

    void perform(ClosingThreadAction action);
    void markThreadRead();
    void markThreadUnread();
    void toggleStar();
    void reply(ReplyKind kind);
    // The label picker's "Done" with a change.
    void applyLabelChange(LabelChange change);

private:
    const ThreadConversation& conversation() const { return *conversation_(); }
    bool isSignedInAccount() const;
    void setLoading(bool loading);
    void runQuietly(std::function<Task<bool>(ThreadMutations&, std::string)> operation);

    std::string threadId_;
    std::string accountEmail_;
    ThreadActionEnvironment& environment_;
    std::function<const ThreadConversation*()> conversation_;
    bool isLoading_ = false;
    // Held weakly by the detached tasks: gone with the actions, and with them the view.
    std::shared_ptr<ThreadActions*> self_ = std::make_shared<ThreadActions*>(this);
};

}  // namespace quill
