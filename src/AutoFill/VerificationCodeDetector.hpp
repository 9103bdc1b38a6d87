#pragma once

// Finds the one one-time verification code of a received message, if it carries exactly one.
// Pure functions without state, callable from any thread at once.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AutoFillShared/VerificationCode.hpp"

namespace quill {

class VerificationCodeDetector {
public:
    VerificationCodeDetector() = delete;

    // Nothing when the sender has no usable domain, no keyword names a code, or the readings of
    // the text do not agree on one code. `receivedAt` is in reference seconds.
    static std::optional<VerificationCode> detect(const std::string& messageID, const std::string& accountEmail,
                                                  const std::optional<std::string>& senderName,
                                                  const std::string& senderEmail, const std::string& subject,
                                                  const std::string& body, double receivedAt);

    // The text of an HTML body (one text or several parts) for `detect`, part by part: script
    // and style elements removed, every other tag turned into a line break, entities decoded.
    // Linear in the length of `html`.
    static std::string plainText(std::string_view html);

    // The lines of `body` that hold 4 to 8 ASCII digits and nothing else but white space, as
    // "(?m)^\s*([0-9]{4,8})\s*$" finds them, in linear time.
    static std::vector<std::string> codeLines(std::string_view body);
};

}  // namespace quill
