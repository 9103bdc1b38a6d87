/*
 * Keeps an open thread's view in step with the store. A store notice sets dirty flags or collects
 * rows not yet known to belong here, and a single read loop turns them into a job on the store
 * actor, then publishes the result and emits a change. Fresh messages start a second loop that
 * extracts body texts on a worker. Both loops follow one pattern: a flag is cleared before the
 * await, so that a change arriving meanwhile sets it again and causes another round. Work for the
 * view's appearance waits for the first read and has its own scope, so it can be cancelled without
 * stopping the reads.
 */
#include "ThreadDetail/Conversation/ThreadDetailModel.hpp"

#include <utility>

#include "Platform/Log/Log.hpp"
#include "Platform/Store/ModelContext.hpp"
#include "ThreadDetail/Conversation/MessageBubbleContent.hpp"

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
        // Made by the first job that needs it, so that the context is born on the actor's thread
        // and not on the constructor's.
        if (!context) context = std::make_unique<ModelContext>(*container);
        return *context;
    }
};

// The parameters are moved from, so actions_ is built from the members, which must be declared
// before it. It gets the address of conversation_, whose content is replaced in place, and so sees
// each new read.
ThreadDetailModel::ThreadDetailModel(std::string threadId, std::string accountEmail,
                                     std::shared_ptr<ModelContainer> container, ThreadActionEnvironment& environment)
    : threadId_(std::move(threadId)),
      accountEmail_(std::move(accountEmail)),
      container_(std::move(container)),
      actions_(threadId_, accountEmail_, environment, [this] { return &conversation_; }),
      reader_(std::make_shared<Reader>()),
      actor_(std::make_unique<SerialExecutor>("thread-detail-store")) {
    reader_->container = container_;
    actions_.onLoadingChanged = [this](bool) { changed.emit(); };
    // Subscribed before the first read is scheduled, so a change made during that read is noticed.
    storeSubscription_ = container_->observeChanges([this](const StoreChanges& changes) { storeChanged(changes); });
    conversationDirty_ = labelsDirty_ = true;
    scheduleRead();
}

ThreadDetailModel::~ThreadDetailModel() {
    *alive_ = false;
    // The flag is lowered first: a loop that resumes later looks at its own copy of the pointer
    // and leaves.
    appearScope_.cancelAll();
    scope_.cancelAll();
    // The context goes on the thread that made it, before the actor's thread ends.
    actor_->post([reader = reader_] { reader->context.reset(); });
    actor_.reset();
}

std::string ThreadDetailModel::subject() const { return visible_.empty() ? std::string() : visible_.front().subject; }

// Loading wins over the empty notice, since a thread being fetched may have no messages yet.
ThreadDetailModel::Overlay ThreadDetailModel::overlay() const {
    if (actions_.isLoading()) return Overlay::loading;
    // Until the first read there is nothing to say yet.
    if (visible_.empty() && hasRead()) return Overlay::noMessages;
    return Overlay::none;
}

void ThreadDetailModel::storeChanged(const StoreChanges& changes) {
    bool schedule = false;
    if (changes.contains("GmailLabel")) labelsDirty_ = schedule = true;
    // Rows sort into three kinds: known ones call for a full read, unknown ones are first checked
    // against the store, and the rest are ignored. If message 4 is known, a change to 4 reloads
    // the thread, while a new message 9 is merely asked about.
    StoreChanges unknown = conversation_.unknownRows(changes, knownRows_);
    bool touchesRead = false;
    for (const auto& [table, known] : knownRows_) {
        auto changed = changes.rowsByTable.find(table);
        if (changed == changes.rowsByTable.end()) continue;
        for (std::int64_t id : changed->second) touchesRead = touchesRead || known.contains(id);
    }
    if (touchesRead) {
        conversationDirty_ = schedule = true;
    } else if (!unknown.empty() && !conversationDirty_) {
        unclaimedRows_.merge(unknown);
        schedule = true;
    }
    if (schedule) scheduleRead();
}

void ThreadDetailModel::scheduleRead() {
    // A running loop tests the flags again after each round, so setting them is enough; a second
    // loop would read the same rows twice.
    if (reading_) return;
    reading_ = true;
    scope_.spawn([this]() -> Task<void> { co_await readLoop(); });
}

Task<void> ThreadDetailModel::readLoop() {
    auto alive = alive_;
    while (conversationDirty_ || labelsDirty_ || !unclaimedRows_.empty()) {
        bool readConversation = conversationDirty_, readLabels = labelsDirty_;
        // Taken and reset together before the await, so that whatever arrives during the job is
        // left for the next round.
        StoreChanges unclaimed = std::exchange(unclaimedRows_, {});
        conversationDirty_ = labelsDirty_ = false;
        // Copied out here because the job runs on the actor and must not touch conversation_.
        std::optional<std::int64_t> threadRow;
        if (conversation_.thread) threadRow = conversation_.thread->id.rowId;
        struct Rows {
            std::optional<ThreadConversation> conversation;
            std::optional<std::vector<GmailLabel>> labels;
        };
        std::optional<Rows> rows;
        try {
            rows = co_await actor_->run([reader = reader_, threadId = threadId_, email = accountEmail_, readConversation,
                                         readLabels, threadRow, unclaimed = std::move(unclaimed)] {
                auto& context = reader->ensureContext();
                Rows read;
                // A known change loads at once; with unclaimed rows alone the count query decides,
                // and a notice about another thread costs no load.
                if (readConversation || (!unclaimed.empty() &&
                                         ThreadConversation::claimsAnyOf(context, threadId, email, threadRow, unclaimed)))
                    read.conversation = ThreadConversation::load(context, threadId, email);
                if (readLabels) read.labels = LabelPickerModel::loadSelectableLabels(context, email);
                return read;
            });
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception& e) {
            // What is shown stays: a failed read is never shown as an empty thread.
            log().error("Could not read thread %s: %s", threadId_, e.what());
        }
        // The model may have gone during the await; the local copy of the flag can be read without
        // it.
        if (!*alive) co_return;
        if (!rows) continue;
        bool shown = false;
        if (rows->labels) {
            labels_ = std::move(*rows->labels);
            shown = true;
        }
        // A conversation overtaken by a change to it is read again, not shown.
        if (rows->conversation && !conversationDirty_) {
            conversation_ = std::move(*rows->conversation);
            // Set along with the conversation, so that the next notice is compared with the rows
            // now shown.
            knownRows_ = conversation_.rowIds();
            visible_ = conversation_.visibleMessages();
            visibleIds_.clear();
            for (const auto& message : visible_) visibleIds_.push_back(message.messageId);
            ++readCount_;
            shown = true;
        }
        if (!shown) continue;
        if (rows->conversation) scheduleBodyTexts();
        changed.emit();
        if (readCount_ == 1 && !afterFirstRead_.empty()) {
            // Moved out before the calls, so that a callback may change the member list without
            // disturbing this iteration.
            auto waiting = std::move(afterFirstRead_);
            for (auto& fn : waiting) fn();
        }
    }
    // No await lies between the last test of the loop and this line, so the loop cannot be
    // suspended with its work done and the flag still set.
    reading_ = false;
}

// Null until the text was read. The shared pointer keeps a text alive for its holder after a newer
// one has replaced it.
std::shared_ptr<const StoredBodyText> ThreadDetailModel::bodyText(const std::string& messageId) const {
    auto it = bodyTexts_.find(messageId);
    return it == bodyTexts_.end() ? nullptr : it->second.text;
}

void ThreadDetailModel::scheduleBodyTexts() {
    textsDirty_ = true;
    if (readingTexts_) return;
    readingTexts_ = true;
    scope_.spawn([this]() -> Task<void> { co_await readBodyTexts(); });
}

Task<void> ThreadDetailModel::readBodyTexts() {
    auto alive = alive_;
    while (textsDirty_) {
        textsDirty_ = false;
        struct Body {
            GmailMessage message;
            std::size_t knownHash = 0;
        };
        std::vector<Body> bodies;
        for (const auto& message : visible_) {
            auto known = bodyTexts_.find(message.messageId);
            // The message is copied because visible_ may be replaced while the worker reads.
            bodies.push_back({message, known == bodyTexts_.end() ? 0 : known->second.bodyHash});
        }
        // Bodies can be megabytes of markup: read on a worker, and only those that changed.
        auto read = co_await onWorker([bodies = std::move(bodies)] {
            std::vector<std::pair<std::string, BodyText>> out;
            for (const auto& body : bodies) {
                // The text, not its colour or size, is what counts here.
                auto html = MessageBubbleContent::messageBodyHTML(body.message, false, 13);
                if (!html) continue;
                std::size_t hash = std::hash<std::string>{}(*html);
                // An unchanged body is left out, so its stored text and the pointers to it stay
                // the same.
                if (hash == body.knownHash) continue;
                out.push_back({body.message.messageId, BodyText{hash, std::make_shared<const StoredBodyText>(*html)}});
            }
            return out;
        });
        if (!*alive) co_return;
        for (auto& [id, text] : read) bodyTexts_[id] = std::move(text);
        // Listeners hear nothing when no body changed, for example after a change of the read flag
        // alone.
        if (!read.empty()) bodyTextsRead.emit();
    }
    readingTexts_ = false;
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
    // A view that leaves before the first read must not fetch or mark the thread read once that
    // read arrives.
    afterFirstRead_.clear();
    appearScope_.cancelAll();
}

void ThreadDetailModel::applyLabelPicker() {
    // The difference is taken against the labels and thread row as last read; an empty one is
    // dropped by applyLabelChange().
    actions_.applyLabelChange(picker_.changes(conversation_.thread, labels_));
}

}  // namespace quill
