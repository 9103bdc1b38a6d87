/*
 * Models several mail accounts side by side, keyed by address, each with its own labels, messages,
 * drafts, history and contacts. Tests fill and inspect it through the public methods, while client
 * requests enter through gmail() and people(), which answer with an HttpReply. Messages stay JSON
 * objects inside a MessageTable, which keeps one map by id and an index by thread that have to
 * agree. The id counter and the history page size are shared by all accounts.
 */
#pragma once

// The in-memory accounts behind the fake server: labels, messages grouped into threads,
// attachments, drafts, the history feed and two contact directories, answering the Gmail v1 and
// People v1 calls the client makes. Not thread-safe: the server serialises calls.

#include "support/FakeGmailServer/FakeHttp.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quill::test::fake {

class FakeMailbox {
public:
    void addAccount(const std::string& email, const std::string& name);
    // One account object or {"accounts": [...]}; throws std::runtime_error on malformed input.
    void seed(const nlohmann::json& fixture);
    bool hasAccount(const std::string& email) const;
    // Has the shape of the account lookup that the OAuth authority calls, where an empty optional
    // stands for an unknown address.
    std::optional<std::string> nameOf(const std::string& email) const;
    std::vector<std::string> accountEmails() const;

    // The message is taken by value, so the caller's JSON object is not changed by whatever is
    // filled in here.
    void addMessage(const std::string& email, nlohmann::json message);
    std::vector<std::string> addSyntheticThreads(const std::string& email, std::size_t count,
                                                 const std::vector<std::string>& labelIds);
    std::optional<nlohmann::json> message(const std::string& email, const std::string& id) const;
    std::vector<std::string> threadMessageIds(const std::string& email, const std::string& threadId) const;
    std::vector<std::string> draftIds(const std::string& email) const;
    std::string historyId(const std::string& email) const;
    // History ids are strings in this interface, as in the JSON replies, but 64-bit integers
    // inside Account.
    void expireHistoryBefore(const std::string& email, const std::string& historyId);
    // Applies to all accounts. A small size lets a test see several pages without recording a long
    // history.
    void setHistoryPageSize(std::size_t size) { historyPageSize_ = size; }

    // `segments` follow "/gmail/v1/users/{user}/", each percent-decoded.
    HttpReply gmail(const std::string& email, const std::string& method, const std::vector<std::string>& segments,
                    const NameValues& query, const std::string& body);
    // `resource` is "people:searchContacts" or "otherContacts:search".
    HttpReply people(const std::string& email, const std::string& resource, const NameValues& query);

private:
    struct Contact {
        std::string resourceName;
        std::string name;
        std::vector<std::string> emails;
    };
    // Holds ids only; the content of the draft is the message that messageId names.
    struct Draft {
        std::string id;
        std::string messageId;
    };
    // An account's messages by id, also filed by thread so that a thread is found without a
    // scan. A message's threadId is set when it is put and never changed afterwards.
    class MessageTable {
    public:
        using Map = std::map<std::string, nlohmann::json>;
        // Stores or replaces the message under `id`.
        nlohmann::json& put(const std::string& id, nlohmann::json message);
        void erase(const std::string& id);
        // The pointer refers into a std::map node, so it stays valid while other messages are
        // added or erased, and dies only with its own entry. Editing labels through it is fine,
        // but changing threadId would leave byThread_ filed under the old thread.
        nlohmann::json* find(const std::string& id);
        const nlohmann::json* find(const std::string& id) const;
        // std::map::at throws std::out_of_range for an unknown id, so use this only for ids known
        // to be present and find() otherwise.
        nlohmann::json& at(const std::string& id) { return byId_.at(id); }
        const nlohmann::json& at(const std::string& id) const { return byId_.at(id); }
        bool contains(const std::string& id) const { return byId_.count(id) > 0; }
        std::size_t size() const { return byId_.size(); }
        // Iteration is const and in string order of the ids, not in order of arrival or date.
        Map::const_iterator begin() const { return byId_.begin(); }
        Map::const_iterator end() const { return byId_.end(); }
        // The ids of the thread's messages, in id order.
        const std::set<std::string>& idsOfThread(const std::string& threadId) const;

    private:
        void unfile(const std::string& id, const nlohmann::json& message);

        Map byId_;
        std::map<std::string, std::set<std::string>> byThread_;
    };
    struct Account {
        std::string email;
        std::string name;
        // Counted per account from 1000, so history ids of two accounts cannot be compared.
        std::uint64_t historyId = 1000;
        std::uint64_t oldestHistoryId = 1;
        std::vector<nlohmann::json> labels;
        MessageTable messages;
        // The key needs both ids, because an attachment is requested together with the message
        // that carries it.
        std::map<std::pair<std::string, std::string>, std::string> attachments;  // (message, attachment) → bytes
        std::vector<Draft> drafts;
        std::vector<nlohmann::json> history;
        std::vector<Contact> contacts;
        std::vector<Contact> otherContacts;
    };

    // The pointer form lets a caller handle an unknown address itself; require() returns a
    // reference and so cannot report absence through its result.
    Account* find(const std::string& email);
    const Account* find(const std::string& email) const;
    Account& require(const std::string& email);
    std::string newId();
    void seedAccount(const nlohmann::json& fixture);
    void storeMessage(Account& account, nlohmann::json message);
    bool labelExists(const Account& account, const std::string& id) const;
    std::vector<const nlohmann::json*> threadMessages(const Account& account, const std::string& threadId) const;
    void recordHistory(Account& account, const std::string& kind, const std::vector<nlohmann::json*>& messages,
                       const std::map<std::string, std::vector<std::string>>& labelsByMessage = {});
    // Takes a list so that one message and a whole thread can share the same path.
    std::optional<HttpReply> changeLabels(Account& account, const std::vector<nlohmann::json*>& messages,
                                          const std::vector<std::string>& add, const std::vector<std::string>& remove,
                                          bool checkLabels);
    nlohmann::json messageInFormat(const nlohmann::json& message, const std::string& format,
                                   const std::vector<std::string>& metadataHeaders) const;
    nlohmann::json threadJSON(const Account& account, const std::string& threadId, const std::string& format,
                              const std::vector<std::string>& metadataHeaders) const;
    // The optional result cannot say why it is empty, so the reply for a failure travels through
    // `error`.
    std::optional<std::string> createFromRaw(Account& account, const nlohmann::json& messageBody,
                                             std::vector<std::string> labelIds, HttpReply& error);

    // Handlers that are const and take a const Account cannot alter the mailbox. Those taking a
    // plain Account& may change it, so keep a new read-only call in the first group.
    HttpReply profile(const Account& account) const;
    HttpReply listLabels(const Account& account) const;
    HttpReply getLabel(const Account& account, const std::string& id) const;
    HttpReply listThreads(const Account& account, const NameValues& query) const;
    HttpReply getThread(const Account& account, const std::string& id, const NameValues& query) const;
    HttpReply modifyThread(Account& account, const std::string& id, const std::string& body);
    HttpReply trashThread(Account& account, const std::string& id, bool trash);
    HttpReply getMessage(const Account& account, const std::string& id, const NameValues& query) const;
    HttpReply modifyMessage(Account& account, const std::string& id, const std::string& body);
    HttpReply trashMessage(Account& account, const std::string& id, bool trash);
    HttpReply sendMessage(Account& account, const std::string& body);
    HttpReply getAttachment(const Account& account, const std::string& messageId, const std::string& attachmentId) const;
    HttpReply listHistory(const Account& account, const NameValues& query) const;
    HttpReply listDrafts(const Account& account, const NameValues& query) const;
    HttpReply getDraft(const Account& account, const std::string& id, const NameValues& query) const;
    HttpReply createDraft(Account& account, const std::string& body);
    HttpReply updateDraft(Account& account, const std::string& id, const std::string& body);
    HttpReply sendDraft(Account& account, const std::string& body);
    HttpReply deleteDraft(Account& account, const std::string& id);

    // A std::map keeps Account addresses stable as accounts are added, but iterates by email
    // address; accountOrder_ carries an order of its own.
    std::map<std::string, Account> accounts_;
    std::vector<std::string> accountOrder_;
    std::uint64_t nextId_ = 0x18c4a00000000000ULL;
    std::size_t historyPageSize_ = 100;
};

}  // namespace quill::test::fake
