#pragma once

// The URL-safe base64 in which the Gmail API carries bodies, attachments and raw messages.
// Bytes are carried in std::string.

#include <optional>
#include <string>
#include <string_view>

namespace quill {

// Decodes base64url (or standard base64), padding as needed. Any character outside the
// alphabet, white space included, or a length that cannot decode gives nothing.
std::optional<std::string> dataFromBase64URLEncoded(std::string_view text);

// Standard base64 with "+" → "-", "/" → "_" and no "=".
std::string base64URLEncodedString(std::string_view bytes);

}  // namespace quill
