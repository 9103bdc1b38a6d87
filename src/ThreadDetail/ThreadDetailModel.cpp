/*
 * Keeps the shown state of one open thread in step with the store. A store change marks the state
 * dirty and starts a read loop unless one is running; the loop loads the rows on a serial
 * executor, then replaces the conversation, labels and visible messages together and emits the
 * change signal. Work that depends on the first result waits in a list until that read has been
 * published.
 */
#include "ThreadDetail/ThreadDetailModel.hpp"

#include "Platform/Log/Log.hpp"
#include "Platform/Store/ModelContext.hpp"

namespace quill {
namespace {

const Logger& log() {
    static const Logger logger("ThreadDetail");
    return logger;
}

}  // namespace

// The store connection of the reads, made and used on the model's actor only.
struct ThreadDetailModel::Reader {
    std::shared_ptr<ModelContainer> container;
    std::unique_ptr<ModelContext> context;

    ModelContext& ensureContext() {
        if (!context) context = std::make_unique<ModelContext>(*container);
        return *context;
    }
};

ThreadDetailModel::ThreadDetailModel(std::string threadId, std::string accountEmail,
                                     std::shared_ptr<ModelContainer> container, ThreadActionEnvironment& environment)
    : threadId_(std::move(threadId)),
      accountEmail_(std::move(accountEmail)),
      container_(std::move(container)),
      actions_(threadId_, accountEmail_, environment, [this] { return conversation_; }),
      reader_(std::make_shared<Reader>()),
      actor_(std::make_unique<SerialExecutor>("thread-detail-store")) {
    reader_->container = container_;
    // The overlay depends on whether an action is loading, so listeners are told although no row
    // changed.
    actions_.onLoadingChanged = [this](bool) { changed.emit(); };
    storeSubscription_ = container_->observeChanges([this](const StoreChanges& changes) {
        if (changes.contains("GmailThread") || changes.contains("GmailMessage") ||
            changes.contains("MessageAttachment") || changes.contains("GmailLabel"))
            scheduleRead();
    });
    scheduleRead();
}

ThreadDetailModel::~ThreadDetailModel() {
    *alive_ = false;
    // Both scopes are cancelled before the executor goes, since their tasks may be waiting on it.
    appearScope_.cancelAll();
    scope_.cancelAll();
    // The context goes on the thread that made it, before the actor's thread ends.
    actor_->post([reader = reader_] { reader->context.reset(); });
    actor_.reset();
}

std::string ThreadDetailModel::subject() const { return visible_.empty() ? std::string() : visible_.front().subject; }

ThreadDetailModel::Overlay ThreadDetailModel::overlay() const {
    // Loading wins over the empty state, so a running action is never covered by the notice that
    // there are no messages.
    if (actions_.isLoading()) return Overlay::loading;
    // Until the first read there is nothing to say yet.
    if (visible_.empty() && hasRead()) return Overlay::noMessages;
    return Overlay::none;
}

void ThreadDetailModel::scheduleRead() {
    // Set even when a read is running: that read may have passed the changed rows already, and the
    // flag makes the loop go round again.
    dirty_ = true;
    if (reading_) return;
    reading_ = true;
    scope_.spawn([this]() -> Task<void> { co_await readLoop(); });
}

Task<void> ThreadDetailModel::readLoop() {
    // A copy of the shared flag, as the model may be destroyed while the loop is suspended and its
    // members can't be asked then.
    auto alive = alive_;
    while (dirty_) {
        // Cleared before the read starts, not after, so a change arriving during the read is not
        // lost.
        dirty_ = false;
        struct Rows {
            ThreadConversation conversation;
            std::vector<GmailLabel> labels;
        };
        std::optional<Rows> rows;
        try {
            // The task captures the reader and copies of the ids, never the model, so it can
            // finish after the model is gone.
            rows = co_await actor_->run([reader = reader_, threadId = threadId_, email = accountEmail_] {
                auto& context = reader->ensureContext();
                return Rows{ThreadConversation::load(context, threadId, email),
                            LabelPickerModel::loadSelectableLabels(context, email)};
            });
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception& e) {
            // What is shown stays: a failed read is never shown as an empty thread.
            log().error("Could not read thread %s: %s", threadId_, e.what());
        }
        if (!*alive) co_return;
        // Rows already out of date are dropped. If three changes arrive during one read, its
        // result is discarded and a single further read covers all three.
        if (rows && !dirty_) {
            conversation_ = std::move(rows->conversation);
            labels_ = std::move(rows->labels);
            // The visible lists are derived once per read, so the subject and overlay need no
            // sorting or filtering of their own.
            visible_ = conversation_.visibleMessages();
            visibleIds_.clear();
            for (const auto& message : visible_) visibleIds_.push_back(message.messageId);
            ++readCount_;
            changed.emit();
            if (readCount_ == 1) {
                // The list is moved out first, so a callback that adds to or clears the member
                // does not disturb this loop.
                auto waiting = std::move(afterFirstRead_);
                for (auto& fn : waiting) fn();
            }
        }
    }
    reading_ = false;
}

void ThreadDetailModel::appear() {
    // Whether anything is shown is known only once the rows were read.
    auto start = [this] { appearScope_.spawn([this]() -> Task<void> { co_await actions_.appear(); }); };
    if (hasRead())
        start();
    else
        afterFirstRead_.push_back(start);
}

void ThreadDetailModel::disappear() {
    // A view that goes before the first read must not start its appearance work later, so the
    // waiting starts are dropped as well as the running ones.
    afterFirstRead_.clear();
    appearScope_.cancelAll();
}

void ThreadDetailModel::applyLabelPicker() {
    // The picker's choices are compared with the thread and labels last published, not with a
    // fresh read.
    actions_.applyLabelChange(picker_.changes(conversation_.thread, labels_));
}

}  // namespace quill
