/*
 * Remembers the message ids last asked for and the code sources last applied. When the offer gains
 * an id not yet asked for, the callback runs; the list then takes messageIdsToRead, reads, and
 * passes the result to apply, which names the rows to bind again.
 */
#include "Inbox/ThreadRowCodes.hpp"

#include <algorithm>

namespace quill {

namespace {

// Compares message ids in order but not the thread copies, because source() replaces that copy
// anyway.
bool sameSource(const ThreadCodeSource& a, const ThreadCodeSource& b) {
    return a.accountEmail == b.accountEmail &&
           std::equal(a.messages.begin(), a.messages.end(), b.messages.begin(), b.messages.end(),
                      [](const GmailMessage& x, const GmailMessage& y) { return x.messageId == y.messageId; });
}

}  // namespace

ThreadRowCodes::ThreadRowCodes(VerificationCodeAutoFill* publisher, std::function<void()> offerChanged)
    : publisher_(publisher) {
    if (!publisher_) return;
    codesChanged_ = publisher_->availableCodes.observe([this, offerChanged = std::move(offerChanged)](const auto&) {
        // A code that went needs no read (the button drops it by itself); a new one does.
        auto offered = publisher_->offeredMessageIds();
        // With a and b asked for, an offer of b alone is silent, while b and c calls back.
        if (!std::includes(asked_.begin(), asked_.end(), offered.begin(), offered.end())) offerChanged();
    });
}

std::set<std::string> ThreadRowCodes::messageIdsToRead() {
    if (!publisher_) return {};
    asked_ = publisher_->offeredMessageIds();
    return asked_;
}

std::set<std::string> ThreadRowCodes::apply(std::map<std::string, ThreadCodeSource> sources) {
    std::set<std::string> changed;
    // Finds sources that went or differ; the second loop finds new ones. From t1, t2 to an equal
    // t2 and t3, the result is t1 and t3.
    for (const auto& [id, source] : sources_) {
        auto now = sources.find(id);
        if (now == sources.end() || !sameSource(source, now->second)) changed.insert(id);
    }
    for (const auto& [id, source] : sources)
        if (!sources_.contains(id)) changed.insert(id);
    sources_ = std::move(sources);
    return changed;
}

ThreadCodeSource ThreadRowCodes::source(const GmailThread& thread) const {
    auto found = sources_.find(thread.threadId);
    if (found == sources_.end()) return ThreadCodeSource{thread, std::nullopt, {}};
    ThreadCodeSource source = found->second;
    source.thread = thread;
    return source;
}

}  // namespace quill
