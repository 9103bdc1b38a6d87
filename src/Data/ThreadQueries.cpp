/*
 * Gathers what a thread's row summary needs and checks whether the thread lies wholly in the
 * trash. Summary sources come either from the stored messages or from a list the caller holds;
 * refreshRowSummary picks one of the two and passes the result to the thread. The thread is
 * changed in memory only, so the caller has to update and save it.
 */
#include "Data/ThreadQueries.hpp"

#include <set>
#include <string>

#include "Platform/Store/ModelContext.hpp"

namespace quill {

std::vector<RowSummarySource> ThreadQueries::rowSummarySources(ModelContext& context, const GmailThread& thread) {
    std::vector<RowSummarySource> source;
    // The EXISTS subquery yields the attachment flag with the message row, so no second query or
    // attachment load is needed.
    context.query(
        "SELECT \"subject\", \"senderName\", \"senderEmail\", \"internalDate\", \"isInTrash\", "
        "EXISTS (SELECT 1 FROM \"MessageAttachment\" WHERE \"message\" = m.\"id\") "
        "FROM \"GmailMessage\" m WHERE \"thread\" = ? ORDER BY \"id\"",
        [&](const Statement& row) {
            source.push_back({row.text(0), row.isNull(1) ? std::nullopt : std::optional<std::string>(row.text(1)),
                              row.text(2), ColumnCodec<Date>::read(row, 3), row.integer(4) != 0,
                              row.integer(5) != 0});
        },
        static_cast<long long>(thread.id.rowId));
    return source;
}

std::vector<RowSummarySource> ThreadQueries::rowSummarySources(ModelContext& context,
                                                               const std::vector<GmailMessage>& messages) {
    // Builds a JSON array of row ids and skips messages not stored yet: rows 4, unstored and 9
    // give "[4,9]".
    std::string ids = "[";
    for (const auto& message : messages)
        if (message.id.isStored()) ids += (ids.size() > 1 ? "," : "") + std::to_string(message.id.rowId);
    ids += "]";
    std::set<std::int64_t> withAttachments;
    // "[]" means that no message is stored, so none can have attachment rows and the query is
    // skipped.
    if (ids != "[]")
        context.query(
            "SELECT DISTINCT \"message\" FROM \"MessageAttachment\" "
            "WHERE \"message\" IN (SELECT value FROM json_each(?))",
            [&](const Statement& row) { withAttachments.insert(row.integer(0)); }, ids);
    std::vector<RowSummarySource> source;
    source.reserve(messages.size());
    // Text, date and trash flag come from the objects passed in, so unsaved changes to them count.
    for (const auto& m : messages)
        source.push_back({m.subject, m.senderName, m.senderEmail, m.internalDate, m.isInTrash,
                          m.id.isStored() && withAttachments.count(m.id.rowId) > 0});
    return source;
}

void ThreadQueries::refreshRowSummary(ModelContext& context, GmailThread& thread,
                                      const std::vector<GmailMessage>* from) {
    // A null pointer means the stored messages are read; a pointer to an empty list is used as it
    // is and gives no sources.
    thread.refreshRowSummary(from ? rowSummarySources(context, *from) : rowSummarySources(context, thread));
}

bool ThreadQueries::isEntirelyInTrash(ModelContext& context, const GmailThread& thread) {
    // The thread's own flag settles the common case without a query.
    if (!thread.isInTrash) return false;
    bool entirely = true;
    // Yields exactly one row. A thread flagged as trash with no stored messages gives true,
    // because no message outside the trash exists.
    context.query(
        "SELECT NOT EXISTS (SELECT 1 FROM \"GmailMessage\" WHERE \"thread\" = ? AND \"isInTrash\" = 0)",
        [&](const Statement& row) { entirely = row.integer(0) != 0; }, static_cast<long long>(thread.id.rowId));
    return entirely;
}

}  // namespace quill
