#pragma once

// A stored Gmail draft read back whole: the draft row keeps only To, subject and plain text,
// so reopening a draft loads its message to restore Cc, Bcc, attachments, the HTML body and
// the reply headers before it can be saved or sent again.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Compose/ComposeAttachment.hpp"
#include "Platform/Concurrency/Task.hpp"

namespace quill {

class GmailAPIClient;

struct LoadedDraft {
    std::string draftId;
    std::optional<std::string> threadId;
    std::vector<std::string> toRecipients;
    std::vector<std::string> ccRecipients;
    std::vector<std::string> bccRecipients;
    // The display names the three lists give, under the address in lower case.
    std::map<std::string, std::string> recipientNames;
    std::string subject;
    std::string body;
    std::optional<std::string> htmlBody;
    std::vector<ComposeAttachment> attachments;
    std::optional<std::string> inReplyTo;
    std::optional<std::string> references;

    // Fetches the draft in raw form with the account's token and reads it on the worker
    // pool. Throws the service's error, or DraftLoadError when the message cannot be read.
    static Task<LoadedDraft> load(GmailAPIClient& client, std::string draftId, std::string accountEmail);
    // Reads the message text (RFC 5322); throws DraftLoadError when it holds no message.
    static LoadedDraft parse(std::string draftId, std::optional<std::string> threadId, const std::string& messageText);
};

class DraftLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace quill
