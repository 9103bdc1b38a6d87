/*
 * Runs store reads as closures on one executor and hands each result back to the awaiting
 * coroutine. The closures share one State, whose context is made by the first read that needs it
 * and reused by later ones. The static functions do the fetching on whatever context they are
 * given, so the same code serves the actor and a caller with its own context.
 */
#include "Inbox/ThreadPageReader.hpp"

#include <unordered_map>

#include "Data/GmailMessage.hpp"
#include "Data/JSONListColumn.hpp"
#include "Inbox/ThreadListQuery.hpp"
#include "Platform/Store/ModelContext.hpp"

namespace quill {

struct ThreadPageReader::State {
    std::shared_ptr<ModelContainer> container;
    std::unique_ptr<ModelContext> context;  // made and used on the actor only

    ModelContext& ensureContext() {
        if (!context) context = std::make_unique<ModelContext>(*container);
        return *context;
    }
};

ThreadPageReader::ThreadPageReader(std::shared_ptr<ModelContainer> container)
    : state_(std::make_shared<State>()), actor_(std::make_unique<SerialExecutor>("thread-list-store")) {
    // Set before the constructor returns, so no read can be posted while the container is still
    // null.
    state_->container = std::move(container);
}

ThreadPageReader::~ThreadPageReader() {
    // The context goes on the thread that made it, before the actor's thread ends.
    actor_->post([state = state_] { state->context.reset(); });
    actor_.reset();
}

std::vector<GmailThread> ThreadPageReader::readThreads(ModelContext& context, const std::vector<std::string>& ids,
                                                       const Predicate& listPredicate) {
    if (ids.empty()) return {};
    auto json = encodeJSONStringList(ids);
    if (!json) return {};
    // The ids go into the query as one JSON text. The list's own predicate still applies, so an id
    // whose thread does not match it is left out.
    Predicate predicate = listPredicate && ThreadListQuery::threadIdIn(*json);
    std::vector<GmailThread> found = context.fetch<GmailThread>({.predicate = predicate});
    std::unordered_map<std::string, std::size_t> byId;
    for (std::size_t i = 0; i < found.size(); ++i) byId.emplace(found[i].threadId, i);
    // The fetch asks for no order, so the order is rebuilt from ids: for ids c, a, x and found
    // rows a, c the result is c, a, and x is passed over.
    std::vector<GmailThread> ordered;
    ordered.reserve(found.size());
    for (const auto& id : ids) {
        auto it = byId.find(id);
        if (it == byId.end()) continue;
        // The row is moved out of found, so its entry must go from byId as well, or a repeated id
        // would return an emptied thread.
        ordered.push_back(std::move(found[it->second]));
        byId.erase(it);  // an id listed twice shows once
    }
    return ordered;
}

Task<std::vector<GmailThread>> ThreadPageReader::threads(std::vector<std::string> ids, Predicate listPredicate) {
    // The closure holds the State itself and not the reader, so what it works on stays alive until
    // it has run.
    auto state = state_;
    co_return co_await actor_->run([state, ids = std::move(ids), listPredicate = std::move(listPredicate)] {
        return readThreads(state->ensureContext(), ids, listPredicate);
    });
}

std::optional<LatestMessageBody> ThreadPageReader::readLatestMessageBody(ModelContext& context,
                                                                       PersistentID<GmailThread> thread) {
    // Newest first; among equal dates the one stored first. One row: one body read.
    auto newest = context.fetch(FetchDescriptor<GmailMessage>{
        GmailMessage::inThread(thread), {SortDescriptor{"\"internalDate\"", false}, SortDescriptor{"\"id\""}}, 1});
    // A missing body and an empty one both count as none.
    if (newest.empty() || !newest[0].bodyHTML || newest[0].bodyHTML->empty()) return std::nullopt;
    return LatestMessageBody{std::move(newest[0].messageId), std::move(*newest[0].bodyHTML)};
}

Task<std::optional<LatestMessageBody>> ThreadPageReader::latestMessageBody(PersistentID<GmailThread> thread) {
    auto state = state_;
    co_return co_await actor_->run([state, thread] { return readLatestMessageBody(state->ensureContext(), thread); });
}

Task<ThreadPageReader::Rows> ThreadPageReader::rows(std::vector<std::string> ids, Predicate listPredicate,
                                                   std::set<std::string> offeredMessageIds) {
    auto state = state_;
    co_return co_await actor_->run([state, ids = std::move(ids), listPredicate = std::move(listPredicate),
                                    offered = std::move(offeredMessageIds)] {
        ModelContext& context = state->ensureContext();
        Rows rows;
        // Both reads happen in one closure on one context, and code sources are looked up just for
        // the threads that were found.
        rows.threads = readThreads(context, ids, listPredicate);
        rows.codeSources = VerificationCodeAutoFill::loadOfferedCodeSources(context, rows.threads, offered);
        return rows;
    });
}

Task<std::int64_t> ThreadPageReader::messageCount(Predicate predicate) {
    auto state = state_;
    co_return co_await actor_->run(
        [state, predicate = std::move(predicate)] { return state->ensureContext().fetchCount<GmailMessage>(predicate); });
}

}  // namespace quill
