#pragma once

// Every REST call the application makes to the Gmail API and the People API, as a plain
// value: its method, its URL without query, its ordered query items and the finished URL.
// The service hosts come from the application configuration (GmailAPIBaseURL,
// PeopleAPIBaseURL), defaulting to Google's public hosts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/AppInfo/AppInfo.hpp"

namespace quill {

enum class HTTPMethod { GET, POST, PUT, DELETE };
std::string_view rawValue(HTTPMethod method);

enum class MessageFormat { full, metadata, minimal, raw };
std::string_view rawValue(MessageFormat format);

struct URLQueryItem {
    std::string name;
    std::string value;
    bool operator==(const URLQueryItem&) const = default;
};

class APIEndpoint {
public:
    enum class Case {
        listMessages,
        getMessage,
        modifyMessage,
        trashMessage,
        untrashMessage,
        listThreads,
        getThread,
        modifyThread,
        trashThread,
        untrashThread,
        getLabel,
        listDrafts,
        getDraft,
        updateDraft,
        deleteDraft,
        listHistory,
        getAttachment,
        searchContacts,
        searchOtherContacts,
        getProfile,
        sendMessage,
        batchModifyMessages,
        listLabels,
        createDraft,
        sendDraft,
    };

    static constexpr const char* kDefaultGmailBaseURL = "https://gmail.googleapis.com";
    static constexpr const char* kDefaultPeopleBaseURL = "https://people.googleapis.com";

    static APIEndpoint listMessages(std::int64_t maxResults, std::optional<std::string> pageToken,
                                    std::optional<std::string> query,
                                    std::optional<std::vector<std::string>> labelIds, bool includeSpamTrash);
    static APIEndpoint getMessage(std::string id, MessageFormat format);
    static APIEndpoint modifyMessage(std::string id);
    static APIEndpoint trashMessage(std::string id);
    static APIEndpoint untrashMessage(std::string id);
    static APIEndpoint listThreads(std::int64_t maxResults, std::optional<std::string> pageToken,
                                   std::optional<std::string> query,
                                   std::optional<std::vector<std::string>> labelIds, bool includeSpamTrash);
    static APIEndpoint getThread(std::string id, MessageFormat format);
    static APIEndpoint modifyThread(std::string id);
    static APIEndpoint trashThread(std::string id);
    static APIEndpoint untrashThread(std::string id);
    static APIEndpoint getLabel(std::string id);
    static APIEndpoint listDrafts(std::int64_t maxResults, std::optional<std::string> pageToken);
    static APIEndpoint getDraft(std::string id, MessageFormat format);
    static APIEndpoint updateDraft(std::string id);
    static APIEndpoint deleteDraft(std::string id);
    static APIEndpoint listHistory(std::string startHistoryId, std::optional<std::string> pageToken,
                                   std::optional<std::vector<std::string>> historyTypes);
    static APIEndpoint getAttachment(std::string messageId, std::string attachmentId);
    static APIEndpoint searchContacts(std::string query, std::int64_t pageSize);
    static APIEndpoint searchOtherContacts(std::string query, std::int64_t pageSize);
    static APIEndpoint getProfile();
    static APIEndpoint sendMessage();
    static APIEndpoint batchModifyMessages();
    static APIEndpoint listLabels();
    static APIEndpoint createDraft();
    static APIEndpoint sendDraft();

    Case kind() const { return case_; }
    HTTPMethod method() const;
    // Scheme, host and the path of the call, each identifier percent-encoded as one segment.
    std::string path(const AppInfo& appInfo = AppInfo::shared()) const;
    // The query in the order the service expects; empty for calls without query.
    std::vector<URLQueryItem> queryItems() const;
    // The finished URL; absent when the configured host is unusable or an identifier is
    // empty (which would address the parent resource instead).
    std::optional<std::string> url(const AppInfo& appInfo = AppInfo::shared()) const;

    // The identifiers of the call, in argument order (for logs and tests).
    const std::vector<std::string>& identifiers() const { return ids_; }

    bool operator==(const APIEndpoint&) const = default;

    // Percent-encoding of one identifier as one path segment: everything outside the
    // unreserved and sub-delimiter characters, ":" and "@" is escaped, "/" included, and a
    // segment of "." or ".." is escaped entirely so it cannot walk up the path.
    static std::string pathComponent(std::string_view identifier);
    // Percent-encoding of one query name or value so that "+", "&", "=", "#", "%" and blanks
    // reach the server as themselves.
    static std::string queryComponent(std::string_view text);

private:
    explicit APIEndpoint(Case c) : case_(c) {}
    static std::vector<URLQueryItem> buildListQuery(std::int64_t maxResults, const std::optional<std::string>& pageToken,
                                                    const std::optional<std::string>& query,
                                                    const std::optional<std::vector<std::string>>& labelIds,
                                                    bool includeSpamTrash);

    Case case_;
    std::vector<std::string> ids_;
    std::int64_t count_ = 0;
    std::optional<std::string> pageToken_;
    std::optional<std::string> query_;
    std::optional<std::vector<std::string>> list_;
    bool flag_ = false;
    MessageFormat format_ = MessageFormat::full;
};

}  // namespace quill
