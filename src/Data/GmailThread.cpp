#include "Data/GmailThread.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <set>

#include "Data/JSONListColumn.hpp"
#include "Platform/Store/ModelContext.hpp"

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

bool GmailThread::isEntirelyInTrash(const std::vector<GmailMessage>& messages) const {
    if (!isInTrash) return false;
    return std::all_of(messages.begin(), messages.end(), [](const GmailMessage& m) { return m.isInTrash; });
}

bool GmailThread::isEntirelyInTrash(ModelContext& context) const {
    if (!isInTrash) return false;
    bool entirely = true;
    context.query(
        "SELECT NOT EXISTS (SELECT 1 FROM \"GmailMessage\" WHERE \"thread\" = ? AND \"isInTrash\" = 0)",
        [&](const Statement& row) { entirely = row.integer(0) != 0; }, static_cast<long long>(id.rowId));
    return entirely;
}

void GmailThread::refreshRowSummary(ModelContext& context, const std::vector<GmailMessage>* from) {
    std::vector<RowSummarySource> source;
    if (!from) {
        context.query(
            "SELECT \"subject\", \"senderName\", \"senderEmail\", \"internalDate\", \"isInTrash\", "
            "EXISTS (SELECT 1 FROM \"MessageAttachment\" WHERE \"message\" = m.\"id\") "
            "FROM \"GmailMessage\" m WHERE \"thread\" = ? ORDER BY \"id\"",
            [&](const Statement& row) {
                source.push_back({row.text(0),
                                  row.isNull(1) ? std::nullopt : std::optional<std::string>(row.text(1)),
                                  row.text(2), ColumnCodec<Date>::read(row, 3), row.integer(4) != 0,
                                  row.integer(5) != 0});
            },
            static_cast<long long>(id.rowId));
    } else {
        std::string ids = "[";
        for (const auto& message : *from)
            if (message.id.isStored()) ids += (ids.size() > 1 ? "," : "") + std::to_string(message.id.rowId);
        ids += "]";
        std::set<std::int64_t> withAttachments;
        if (ids != "[]")
            context.query(
                "SELECT DISTINCT \"message\" FROM \"MessageAttachment\" "
                "WHERE \"message\" IN (SELECT value FROM json_each(?))",
                [&](const Statement& row) { withAttachments.insert(row.integer(0)); }, ids);
        source.reserve(from->size());
        for (const auto& m : *from)
            source.push_back({m.subject, m.senderName, m.senderEmail, m.internalDate, m.isInTrash,
                              m.id.isStored() && withAttachments.count(m.id.rowId) > 0});
    }
    refreshRowSummary(source);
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
        const std::string& name = s->senderName ? *s->senderName : s->senderEmail;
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
