#pragma once

// The RFC 5322 / MIME text of an outgoing message and the base64url "raw" value the Gmail
// API takes for sending and for drafts.
//
// Header values and parameters (addresses, subject, reply headers, file names, media types,
// content ids) never carry a line break into the message: CR and LF become a blank, NUL and
// the other C0 controls are removed (a tab becomes a blank), so no value can start a header
// of its own.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quill {

enum class MIMEAttachmentDisposition { attachment, inline_ };

struct MIMEAttachment {
    std::string filename;
    // Written as given, except that a multipart type, which no file part can carry, is
    // written as application/octet-stream.
    std::string mimeType;
    std::string data;  // the file's bytes
    MIMEAttachmentDisposition disposition = MIMEAttachmentDisposition::attachment;
    // Without angle brackets; what the HTML body refers to an inline image by.
    std::optional<std::string> contentID;

    bool operator==(const MIMEAttachment&) const = default;
};

namespace MIMEEncoder {

// The message text: header lines, then a single text part, or multipart/alternative,
// related and mixed as the HTML body and attachments require. Lines end in CRLF.
std::string encode(const std::string& from, const std::vector<std::string>& to, const std::vector<std::string>& cc,
                   const std::vector<std::string>& bcc, const std::string& subject, const std::string& plainTextBody,
                   const std::optional<std::string>& htmlBody, const std::vector<MIMEAttachment>& attachments,
                   const std::optional<std::string>& inReplyTo, const std::optional<std::string>& references);

// The same message as base64url without "=", encoded as it is built so that the message text
// and its encoding are never both held in memory.
std::string base64URLEncodedMessage(const std::string& from, const std::vector<std::string>& to,
                                    const std::vector<std::string>& cc, const std::vector<std::string>& bcc,
                                    const std::string& subject, const std::string& plainTextBody,
                                    const std::optional<std::string>& htmlBody,
                                    const std::vector<MIMEAttachment>& attachments,
                                    const std::optional<std::string>& inReplyTo,
                                    const std::optional<std::string>& references);

// One address as a header value: the bare address, or a quoted or encoded display name
// followed by the address in angle brackets.
std::string formattedAddress(const std::optional<std::string>& name, const std::string& email);

// "EEE, dd MMM yyyy HH:mm:ss Z" in English, in the local time zone.
std::string rfc2822Date(std::chrono::system_clock::time_point date);

// A header value made safe to write: line breaks to blanks, other control characters out.
std::string headerSafe(const std::string& value);

}  // namespace MIMEEncoder

}  // namespace quill
