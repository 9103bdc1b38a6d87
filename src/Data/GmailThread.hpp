#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Data/Account.hpp"
#include "Data/GmailMessage.hpp"
#include "Data/LabelQueryFields.hpp"
#include "Platform/Store/PersistentModel.hpp"
#include "Platform/Time/Date.hpp"

namespace quill {

// What the row summary reads of one message.
struct RowSummarySource {
    std::string subject;
    std::optional<std::string> senderName;
    std::string senderEmail;
    Date internalDate{};
    bool isInTrash = false;
    bool hasAttachments = false;
};

// One stored Gmail conversation of one account, with the row summary the thread list draws
// from without loading any message.
struct GmailThread : LabelQueryFields {
    // 2: a sender's name that reads as another address gives way to the sender's address.
    // 3: an at sign's look-alikes count, and an address is shown as CorrespondentName shows it.
    // 4: characters that draw nothing count for nothing inside a look-alike at sign.
    static constexpr std::int64_t currentRowSummaryVersion = 4;

    PersistentID<GmailThread> id;
    std::string threadId;
    std::string snippet;
    Date lastMessageDate{};
    bool isRead = false;
    bool isStarred = false;
    // Row summary, written only by refreshRowSummary.
    std::string subject;
    std::vector<std::string> participantNames;
    std::int64_t messageCount = 0;
    bool hasAttachments = false;
    std::int64_t rowSummaryVersion = 0;
    // The server's id of the last change to the thread, as of the copy stored in full; none
    // when that is not known. A listing naming another id means the stored copy is stale.
    std::optional<std::string> historyId;
    std::optional<PersistentID<Account>> account;

    GmailThread() = default;
    // Derives the label query fields from `labelIds`; leaves the row summary empty at
    // version 0 and links nothing.
    GmailThread(std::string threadId, std::string snippet, Date lastMessageDate, bool isRead, bool isStarred,
                std::string labelIds);

    // The label token of one id: its JSON string encoding with the quotes, exactly as it
    // stands inside stored label text. An id that cannot be encoded is framed in quotes.
    static std::string encodedLabelToken(std::string_view labelId);

    // Threads that carry the label: their label text contains the token (instr, never LIKE:
    // the token's quotes keep "Label_1" from matching "Label_12").
    static Predicate hasLabel(std::string_view labelId);

    // The threads of a list (a label id; none: All Mail), as the server lists them, by the rule
    // its messages follow (GmailMessage::listedIn): Trash and Spam hold the threads with a
    // message in the trash or the spam; every other list leaves those messages out, and holds a
    // thread by the ones that are left. A thread none of whose messages is stored counts by its
    // own labels. Every list of threads read from the store goes through it.
    static Predicate listedIn(const std::optional<std::string>& labelId);

    // The order of a list's threads as the server lists them: newest first, and of equal dates
    // (mail imported with whole-second dates shares many) the greater thread id first. Every
    // page built from the store follows it, so that it lists what the server's pages list.
    static std::vector<SortDescriptor> listOrder();
    // The same order for rows in memory: whether (aDate, aId) comes before (bDate, bId).
    static bool listsBefore(Date aDate, std::string_view aId, Date bDate, std::string_view bId);

    // The thread is in the Trash and so is every one of the given messages (true without
    // any). ThreadQueries answers the same for the stored messages.
    bool isEntirelyInTrash(const std::vector<GmailMessage>& messages) const;

    // Recomputes the row summary from the sources in their given order. ThreadQueries reads
    // the sources of stored messages.
    void refreshRowSummary(const std::vector<RowSummarySource>& source);
};

template <>
struct ModelTraits<GmailThread> {
    static constexpr std::string_view entityName = "GmailThread";
    static constexpr auto fields = std::make_tuple(
        field("threadId", &GmailThread::threadId), field("snippet", &GmailThread::snippet),
        field("lastMessageDate", &GmailThread::lastMessageDate), field("isRead", &GmailThread::isRead),
        field("isStarred", &GmailThread::isStarred), field("isInInbox", &GmailThread::isInInbox, "0"),
        field("isInTrash", &GmailThread::isInTrash, "0"), field("isInSpam", &GmailThread::isInSpam, "0"),
        field("labelQueryFieldsVersion", &GmailThread::labelQueryFieldsVersion, "0"),
        field("subject", &GmailThread::subject, "''"),
        field("participantNames", &GmailThread::participantNames, "'[]'"),
        field("messageCount", &GmailThread::messageCount, "0"),
        field("hasAttachments", &GmailThread::hasAttachments, "0"),
        field("rowSummaryVersion", &GmailThread::rowSummaryVersion, "0"),
        field("historyId", &GmailThread::historyId),
        link("account", &GmailThread::account, DeleteRule::cascade), field("labelIds", &GmailThread::labelIds));
    static EntityOptions options() {
        // A list's newest threads of one account come in list order from the composite index,
        // without sorting every thread of the account first.
        return {.uniques = {{"threadId", "account"}},
                .indexes = {"lastMessageDate", "isInInbox", "isInTrash", "isInSpam", "isRead", "isStarred"},
                .compositeIndexes = {{"account", "lastMessageDate", "threadId"}}};
    }
};

}  // namespace quill
