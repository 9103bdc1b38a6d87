#include "ThreadDetail/Conversation/ThreadActions.hpp"

#include <algorithm>

#include "Compose/ComposeState.hpp"
#include "Compose/PendingHTMLBody.hpp"

namespace quill {

namespace {

bool hasUnreadMessage(const ThreadConversation& conversation) {
    // The row's flag is derived from all its messages.
    if (conversation.thread) return !conversation.thread->isRead;
    return std::any_of(conversation.queryMessages.begin(), conversation.queryMessages.end(),
                       [](const GmailMessage& message) { return !message.isRead; });
}

}  // namespace

ClosingActionTexts ThreadActions::texts(ClosingThreadAction action) {
    switch (action) {
        case ClosingThreadAction::archive:
            return {"Archived thread", "Could not archive this thread.", "Could not undo archiving this thread."};
        case ClosingThreadAction::reportSpam:
            return {"Moved thread to spam", "Could not move this thread to spam.",
                    "Could not undo moving this thread to spam."};
        case ClosingThreadAction::trash:
            return {"Moved thread to trash", "Could not move this thread to trash.",
                    "Could not undo moving this thread to trash."};
    }
    return {"", "", ""};
}

ThreadActions::ThreadActions(std::string threadId, std::string accountEmail, ThreadActionEnvironment& environment,
                             std::function<const ThreadConversation*()> conversation)
    : threadId_(std::move(threadId)),
      accountEmail_(std::move(accountEmail)),
      environment_(environment),
      conversation_(std::move(conversation)) {}

bool ThreadActions::isSignedInAccount() const {
    auto current = environment_.currentUserEmail();
    return current && *current == accountEmail_;
}

void ThreadActions::setLoading(bool loading) {
    if (isLoading_ == loading) return;
    isLoading_ = loading;
    if (onLoadingChanged) onLoadingChanged(loading);
}

Task<void> ThreadActions::appear() {
    // A view left open across an account switch must not fetch or mark read in the name of
    // the account now signed in.
    if (!isSignedInAccount()) co_return;
    if (!conversation().hasVisibleMessages()) {
        auto email = environment_.currentUserEmail();
        setLoading(true);
        if (auto mutations = environment_.mutations()) co_await mutations->loadThread(threadId_, *email);
        setLoading(false);
    }
    if (!isSignedInAccount()) co_return;
    // A read conversation stays as stored: marking it read again would send a request and
    // drop the stored version, so that the next listing fetches the whole thread once more.
    if (!hasUnreadMessage(conversation())) co_return;
    if (auto mutations = environment_.mutations()) co_await mutations->markThreadRead(threadId_);
}

void ThreadActions::perform(ClosingThreadAction action) {
    auto snapshot = conversation().undoSnapshot();
    auto text = texts(action);
    if (dismiss) dismiss();
    // The task outlives the view: it holds copies of what it needs, and the environment is
    // the application's, which lives as long as the process.
    spawnDetached([&environment = environment_, threadId = threadId_, action, snapshot, text]() -> Task<void> {
        bool ok = false;
        if (auto mutations = environment.mutations()) {
            switch (action) {
                case ClosingThreadAction::archive: ok = co_await mutations->archiveThread(threadId); break;
                case ClosingThreadAction::reportSpam: ok = co_await mutations->reportSpam(threadId); break;
                case ClosingThreadAction::trash: ok = co_await mutations->trashThread(threadId); break;
            }
        }
        if (!ok) {
            environment.presentSyncError(text.failureMessage);
        } else if (snapshot) {
            environment.registerUndo(text.title, text.undoFailureMessage, {*snapshot});
        }
    });
}

void ThreadActions::runQuietly(std::function<Task<bool>(ThreadMutations&, std::string)> operation) {
    spawnDetached([&environment = environment_, threadId = threadId_, operation]() -> Task<void> {
        if (auto mutations = environment.mutations()) co_await operation(*mutations, threadId);
    });
}

void ThreadActions::markThreadRead() {
    runQuietly([](ThreadMutations& m, std::string id) { return m.markThreadRead(std::move(id)); });
}

void ThreadActions::markThreadUnread() {
    runQuietly([](ThreadMutations& m, std::string id) { return m.markThreadUnread(std::move(id)); });
}

void ThreadActions::toggleStar() {
    // Star or unstar is decided when the task runs, from the rows as they are then; a view
    // gone by then leaves the state it showed at the press.
    bool starredAtPress = conversation().isStarred();
    std::weak_ptr<ThreadActions*> weak = self_;
    runQuietly([weak, starredAtPress](ThreadMutations& m, std::string id) {
        auto self = weak.lock();
        bool starred = self ? (*self)->conversation().isStarred() : starredAtPress;
        return starred ? m.unstarThread(std::move(id)) : m.starThread(std::move(id));
    });
}

void ThreadActions::reply(ReplyKind kind) {
    const GmailMessage* newest = conversation().newestVisibleMessage();
    if (!newest) return;
    auto from = environment_.currentUserEmail();
    if (!from) return;
    auto name = environment_.currentSenderDisplayName();
    std::shared_ptr<ForwardPartReader> reader = kind == ReplyKind::forward ? environment_.forwardPartReader() : nullptr;
    // Reading the message's body (its words, each HTML part of a forward) is the worker's: a
    // body may be large. The window opens at once, on the main loop while the view is still
    // there. A forward of several HTML parts opens with each part as its words in its HTML
    // alternative, which then takes each part as the part reader read it once it answers.
    std::weak_ptr<ThreadActions*> weak = self_;
    // The newest shown message is the one copy made here: the worker reads it while the
    // conversation may change on the main loop.
    spawnDetached([weak, kind, latest = *newest, from = *from, name, reader]() -> Task<void> {
        struct Opening {
            ComposeWindowRequest request;
            std::vector<std::string> parts;
        };
        Opening opening = co_await onWorker([&latest, kind, &from, &name, &reader] {
            std::shared_ptr<ComposeState> state;
            switch (kind) {
                case ReplyKind::reply: state = ComposeState::reply(latest, from, name); break;
                case ReplyKind::replyAll: state = ComposeState::replyAll(latest, from, name); break;
                case ReplyKind::forward: state = ComposeState::forward(latest, from, name); break;
            }
            Opening made{ComposeWindowRequest::fromComposeState(*state), {}};
            if (reader) made.parts = ComposeState::forwardedHTMLParts(latest);
            return made;
        });
        std::shared_ptr<PendingHTMLBody> pending;
        if (!opening.parts.empty()) pending = std::make_shared<PendingHTMLBody>();
        // Settled however the reading ends, so that a send waiting for it goes on.
        struct Settle {
            std::shared_ptr<PendingHTMLBody> pending;
            ~Settle() {
                if (pending) pending->set(std::nullopt);
            }
        } settle{pending};
        opening.request.pendingHTMLBody = pending;
        {
            auto self = weak.lock();
            if (!self || !(*self)->openComposeWindow) co_return;
            (*self)->openComposeWindow(std::move(opening.request));
        }
        if (!pending) co_return;
        std::vector<std::optional<ForwardPart>> readParts;
        try {
            readParts = co_await reader->read(std::move(opening.parts));
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            // Each part keeps its words.
            co_return;
        }
        std::optional<std::string> html = co_await onWorker([&latest, &from, &name, &readParts] {
            return ComposeState::forward(latest, from, name, readParts)->htmlBody.get();
        });
        pending->set(std::move(html));
    });
}

void ThreadActions::applyLabelChange(LabelChange change) {
    if (change.empty()) return;
    std::weak_ptr<ThreadActions*> weak = self_;
    spawnDetached([&environment = environment_, threadId = threadId_, change = std::move(change),
                   weak]() -> Task<void> {
        auto mutations = environment.mutations();
        if (!mutations) {
            environment.presentSyncError(LabelPickerModel::kFailureMessage);
            co_return;
        }
        bool ok = co_await mutations->modifyThreadLabels(threadId, change.addLabelIds, change.removeLabelIds);
        if (!ok) {
            environment.presentSyncError(LabelPickerModel::kFailureMessage);
            co_return;
        }
        if (change.snapshot) {
            environment.registerUndo(LabelPickerModel::kUndoTitle, LabelPickerModel::kUndoFailureMessage,
                                     {*change.snapshot});
        }
        // The view closes only while it is still there: another thread may have replaced it.
        if (auto self = weak.lock(); self && (*self)->dismiss) (*self)->dismiss();
    });
}

}  // namespace quill
