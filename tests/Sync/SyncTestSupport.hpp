#pragma once

// A real mail store file with an active account, Gmail-shaped message builders, and a
// row-by-row dump of the whole store for comparing states.

#include <sqlite3.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "API/DraftDTO.hpp"
#include "API/ThreadDTO.hpp"
#include "Data/Account.hpp"
#include "Data/Draft.hpp"
#include "Data/GmailMessage.hpp"
#include "Data/GmailThread.hpp"
#include "Data/MailStoreSchema.hpp"
#include "Data/MessageAttachment.hpp"
#include "Platform/Store/ModelContainer.hpp"
#include "Platform/Store/ModelContext.hpp"
#include "Shared/Base64URL.hpp"
#include "support/RawSQL.hpp"
#include "support/TempDir.hpp"

namespace quill::test {

// One Gmail message in the API's "full" format.
struct GmailMessageSpec {
    std::string id;
    std::string threadId;
    std::optional<std::vector<std::string>> labelIds = std::vector<std::string>{"INBOX"};
    std::optional<std::string> internalDate = "1700000000000";
    std::optional<std::string> snippet;
    std::vector<std::pair<std::string, std::string>> headers = {
        {"From", "\"Ann Sender\" <ann@example.com>"}, {"To", "bob@example.com"}, {"Subject", "Hello"}};
    std::optional<std::string> plain = "Plain body";
    std::optional<std::string> html;
    struct Attachment {
        std::optional<std::string> attachmentId;
        std::string filename;
        std::string mimeType = "application/pdf";
        std::int64_t size = 100;
        std::optional<std::string> contentId;
    };
    std::vector<Attachment> attachments;
    bool payload = true;

    nlohmann::json json() const {
        nlohmann::json m{{"id", id}, {"threadId", threadId}};
        if (labelIds) m["labelIds"] = *labelIds;
        if (internalDate) m["internalDate"] = *internalDate;
        if (snippet) m["snippet"] = *snippet;
        if (!payload) return m;
        nlohmann::json headerList = nlohmann::json::array();
        for (const auto& [name, value] : headers) headerList.push_back({{"name", name}, {"value", value}});
        nlohmann::json parts = nlohmann::json::array();
        if (plain)
            parts.push_back({{"mimeType", "text/plain"},
                             {"headers", {{{"name", "Content-Type"}, {"value", "text/plain; charset=UTF-8"}}}},
                             {"body", {{"size", plain->size()}, {"data", base64URLEncodedString(*plain)}}}});
        if (html)
            parts.push_back({{"mimeType", "text/html"},
                             {"headers", {{{"name", "Content-Type"}, {"value", "text/html; charset=UTF-8"}}}},
                             {"body", {{"size", html->size()}, {"data", base64URLEncodedString(*html)}}}});
        for (const auto& a : attachments) {
            nlohmann::json body{{"size", a.size}};
            if (a.attachmentId) body["attachmentId"] = *a.attachmentId;
            nlohmann::json partHeaders = nlohmann::json::array(
                {{{"name", "Content-Disposition"}, {"value", "attachment; filename=\"" + a.filename + "\""}}});
            if (a.contentId) partHeaders.push_back({{"name", "Content-ID"}, {"value", "<" + *a.contentId + ">"}});
            parts.push_back({{"mimeType", a.mimeType}, {"filename", a.filename}, {"headers", partHeaders}, {"body", body}});
        }
        m["payload"] = {{"mimeType", "multipart/mixed"}, {"headers", headerList}, {"parts", parts}};
        return m;
    }
    MessageDTO dto() const { return MessageDTO::fromJSON(json()); }
};

inline ThreadDTO makeThread(const std::string& id, const std::vector<GmailMessageSpec>& messages,
                            std::optional<std::string> snippet = std::nullopt) {
    nlohmann::json t{{"id", id}, {"messages", nlohmann::json::array()}};
    for (const auto& m : messages) t["messages"].push_back(m.json());
    if (snippet) t["snippet"] = *snippet;
    return ThreadDTO::fromJSON(t);
}

// Every user table, row by row in row-id order, every value with its storage class and
// exact bytes. The id counters of sqlite_sequence are left out: a rolled-back insert raises
// them on purpose, so that no later row reuses an id a dropped model still carries.
inline std::string dumpStore(const std::filesystem::path& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open store for dump");
    std::vector<std::string> tables;
    sqlite3_stmt* list = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name",
                       -1, &list, nullptr);
    while (sqlite3_step(list) == SQLITE_ROW) tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
    sqlite3_finalize(list);
    std::string out;
    for (const auto& table : tables) {
        out += "== " + table + "\n";
        std::string sql = "SELECT * FROM \"" + table + "\" ORDER BY rowid";
        sqlite3_stmt* rows = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &rows, nullptr);
        while (sqlite3_step(rows) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(rows); ++c) {
                int type = sqlite3_column_type(rows, c);
                out += std::to_string(type) + ":";
                if (type != SQLITE_NULL) {
                    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(rows, c));
                    out.append(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(rows, c)));
                }
                out += "|";
            }
            out += "\n";
        }
        sqlite3_finalize(rows);
    }
    sqlite3_close(db);
    return out;
}

// A real store file with one active account.
class SyncStoreFixture {
public:
    static constexpr const char* kAccount = "ann@example.com";

    explicit SyncStoreFixture(std::string email = kAccount)
        : email(std::move(email)), container(ModelContainer::open(dir / "mail.sqlite", mailStoreSchema())) {
        addAccount(this->email, true);
    }

    std::filesystem::path path() const { return dir / "mail.sqlite"; }
    ModelContext& main() { return container->mainContext(); }
    void rawExec(const std::string& sql) const { runRawSQL(path(), sql); }

    Account addAccount(const std::string& email, bool active) {
        Account account(email, email, std::nullopt, active);
        main().insert(account);
        main().save();
        return account;
    }
    void setActive(const std::string& email) {
        for (Account& account : main().fetch<Account>()) {
            account.isActive = account.emailAddress == email;
            main().update(account);
        }
        main().save();
    }
    Account account() { return account(email); }
    Account account(const std::string& address) {
        return main().fetch<Account>({Account::withEmailAddress(address)}).at(0);
    }
    std::optional<GmailThread> thread(const std::string& threadId) { return thread(threadId, email); }
    std::optional<GmailThread> thread(const std::string& threadId, const std::string& address) {
        auto rows = main().fetch<GmailThread>(
            {Predicate("\"threadId\" = ?", threadId) && belongsToAccount(address), {}, 1});
        if (rows.empty()) return std::nullopt;
        return rows.front();
    }
    std::optional<GmailMessage> message(const std::string& messageId) { return message(messageId, email); }
    std::optional<GmailMessage> message(const std::string& messageId, const std::string& address) {
        auto rows = main().fetch<GmailMessage>(
            {Predicate("\"messageId\" = ?", messageId) && belongsToAccount(address), {}, 1});
        if (rows.empty()) return std::nullopt;
        return rows.front();
    }
    std::vector<MessageAttachment> attachments(const GmailMessage& message) {
        return main().fetch<MessageAttachment>({MessageAttachment::ofMessage(message.id), {SortDescriptor{"\"id\""}}});
    }
    std::int64_t count(const char* table);

    std::string email;
    TempDir dir;
    std::shared_ptr<ModelContainer> container;
};

inline std::int64_t SyncStoreFixture::count(const char* table) {
    std::string t = table;
    if (t == "GmailThread") return main().fetchCount<GmailThread>();
    if (t == "GmailMessage") return main().fetchCount<GmailMessage>();
    if (t == "MessageAttachment") return main().fetchCount<MessageAttachment>();
    if (t == "Draft") return main().fetchCount<Draft>();
    return main().fetchCount<Account>();
}

}  // namespace quill::test
