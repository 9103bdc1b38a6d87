#include "Data/GmailThread.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>

#include "Data/JSONListColumn.hpp"
#include "Shared/CorrespondentName.hpp"

namespace quill {

namespace {

// Canonically equivalent names are one name: compare their NFC forms. Byte order of UTF-8
// is code-point order, the tie order of the summary.
std::string canonicalName(const std::string& name) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return name;
    icu::UnicodeString normalised = nfc->normalize(icu::UnicodeString::fromUTF8(name), status);
    if (U_FAILURE(status)) return name;
    std::string out;
    normalised.toUTF8String(out);
    return out;
}

}  // namespace

GmailThread::GmailThread(std::string threadId, std::string snippet, Date lastMessageDate, bool isRead, bool isStarred,
                         std::string labelIds)
    : threadId(std::move(threadId)),
      snippet(std::move(snippet)),
      lastMessageDate(lastMessageDate),
      isRead(isRead),
      isStarred(isStarred) {
    this->labelIds = std::move(labelIds);
    refreshLabelQueryFields();
}

std::string GmailThread::encodedLabelToken(std::string_view labelId) {
    if (auto token = encodeJSONString(labelId)) return *token;
    return "\"" + std::string(labelId) + "\"";
}

Predicate GmailThread::hasLabel(std::string_view labelId) {
    return Predicate("instr(\"labelIds\", ?) > 0", encodedLabelToken(labelId));
}

Predicate GmailThread::listedIn(const std::optional<std::string>& labelId) {
    // The columns are named alike on threads and messages: the messages' rule serves threads.
    Predicate own = GmailMessage::listedIn(labelId);
    // Any message in the trash or the spam puts its label on the thread.
    if (labelId == "TRASH" || labelId == "SPAM") return own;
    // A thread outside the trash and the spam has its messages' labels; one partly inside is
    // listed by a message outside (the subquery's names are its message's columns).
    return own || Predicate::enclosing("EXISTS (SELECT 1 FROM \"GmailMessage\" WHERE \"GmailMessage\".\"thread\" = "
                                       "\"GmailThread\".\"id\" AND ",
                                       own, ")");
}

std::vector<SortDescriptor> GmailThread::listOrder() {
    // Gmail orders its lists by date and leaves the order of equal dates undocumented; taken
    // here: the greater thread id first (its ids grow with time: the later thread first).
    return {SortDescriptor{"\"lastMessageDate\"", false}, SortDescriptor{"\"threadId\"", false}};
}

bool GmailThread::listsBefore(Date aDate, std::string_view aId, Date bDate, std::string_view bId) {
    if (aDate != bDate) return aDate > bDate;
    return aId > bId;
}

bool GmailThread::isEntirelyInTrash(const std::vector<GmailMessage>& messages) const {
    if (!isInTrash) return false;
    return std::all_of(messages.begin(), messages.end(), [](const GmailMessage& m) { return m.isInTrash; });
}

void GmailThread::refreshRowSummary(const std::vector<RowSummarySource>& source) {
    std::vector<const RowSummarySource*> sorted;
    sorted.reserve(source.size());
    for (const auto& s : source) sorted.push_back(&s);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto* a, const auto* b) { return a->internalDate < b->internalDate; });

    std::vector<const RowSummarySource*> shown;
    std::copy_if(sorted.begin(), sorted.end(), std::back_inserter(shown), [](const auto* s) { return !s->isInTrash; });
    if (shown.empty()) shown = sorted;

    struct Participant {
        Date earliest;
        std::string name;
    };
    std::map<std::string, Participant> participants;  // by canonical name
    for (const auto* s : shown) {
        std::string name = CorrespondentName::shownFor(s->senderName, s->senderEmail);
        auto [it, inserted] = participants.try_emplace(canonicalName(name), Participant{s->internalDate, name});
        if (!inserted && s->internalDate < it->second.earliest) it->second.earliest = s->internalDate;
    }
    std::vector<std::pair<const std::string*, const Participant*>> ordered;
    for (const auto& [key, participant] : participants) ordered.emplace_back(&key, &participant);
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        if (a.second->earliest != b.second->earliest) return a.second->earliest < b.second->earliest;
        return *a.first < *b.first;
    });

    subject = shown.empty() ? std::string() : shown.front()->subject;
    messageCount = static_cast<std::int64_t>(shown.size());
    hasAttachments = std::any_of(source.begin(), source.end(), [](const auto& s) { return s.hasAttachments; });
    participantNames.clear();
    for (const auto& [key, participant] : ordered) participantNames.push_back(participant->name);
    rowSummaryVersion = currentRowSummaryVersion;
}

}  // namespace quill
