/*
 * Turns a stored message into the strings, rows and numbers that a bubble's widgets show. The
 * functions keep no state between calls and touch no widgets. The sender and date functions fill
 * the header and details grid, while messageBodyHTML picks the body and passes plain text through
 * plainTextBodyHTML. The two height functions share a threshold: the starting height's floor of 44
 * lies just under the 45 that heightChangeReport requires.
 */
#include "ThreadDetail/Conversation/MessageBubbleContent.hpp"

#include <unicode/datefmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

#include "Platform/Text/ASCII.hpp"
#include "Shared/CorrespondentName.hpp"
#include "Shared/HTMLText.hpp"

namespace quill::MessageBubbleContent {

namespace {

// A decimal number with at least one digit after the point: 13 gives "13.0".
std::string decimalText(double value) {
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, error == std::errc() ? end : buffer);
    // An exponent form such as "1e+20" is already a complete number, so it gets no ".0".
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

std::string senderDisplayName(const GmailMessage& message) {
    return CorrespondentName::shownFor(message.senderName, message.senderEmail);
}

std::string senderAddressLine(const GmailMessage& message) {
    std::string address = CorrespondentName::shownAddress(message.senderEmail);
    if (message.senderName && !CorrespondentName::mayStandFor(*message.senderName, message.senderEmail))
        return *message.senderName + " <" + address + ">";
    return address;
}

std::vector<HeaderMetadataRow> headerMetadataRows(const GmailMessage& message, const std::string& formattedDate) {
    std::vector<HeaderMetadataRow> rows;
    using CorrespondentName::shownAddresses;
    if (auto to = message.decodedToRecipients(); !to.empty()) rows.push_back({"To", shownAddresses(to)});
    if (auto cc = message.decodedCcRecipients(); !cc.empty()) rows.push_back({"Cc", shownAddresses(cc)});
    rows.push_back({"Date", formattedDate});
    auto optionalRow = [&](const char* label, const std::optional<std::string>& value) {
        if (value && !value->empty()) rows.push_back({label, *value});
    };
    optionalRow("Message-ID", message.messageIdHeader);
    optionalRow("In-Reply-To", message.inReplyTo);
    optionalRow("References", message.references);
    return rows;
}

std::string formattedDetailDate(Date date, std::string_view timeZoneId) {
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort));
    if (!format) return {};
    if (!timeZoneId.empty()) {
        // The format takes ownership of the zone, so it must not be deleted here.
        format->adoptTimeZone(icu::TimeZone::createTimeZone(
            icu::UnicodeString::fromUTF8(icu::StringPiece(timeZoneId.data(), static_cast<int32_t>(timeZoneId.size())))));
    }
    auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    icu::UnicodeString text;
    format->format(static_cast<UDate>(milliseconds), text);
    std::string result;
    text.toUTF8String(result);
    return result;
}

std::string plainTextBodyHTML(std::string_view plainText, bool darkColorScheme, double systemFontSize) {
    std::string html = "<div style=\"white-space: pre-wrap; overflow-wrap: anywhere; font-size: ";
    html += decimalText(systemFontSize);
    html += "px; color: ";
    html += darkColorScheme ? "#f5f5f5" : "#222222";
    html += "\">";
    html += detectedLinksHTML(plainText);
    html += "</div>";
    return html;
}

std::optional<std::string> messageBodyHTML(const GmailMessage& message, bool darkColorScheme, double systemFontSize) {
    // Returned unchanged, because the view compares this string with the stored HTML to match a
    // finished inline image run to its body.
    if (message.bodyHTML && !message.bodyHTML->empty()) return *message.bodyHTML;
    if (message.bodyPlainText && !message.bodyPlainText->empty()) {
        return plainTextBodyHTML(*message.bodyPlainText, darkColorScheme, systemFontSize);
    }
    return std::nullopt;
}

// Must test the same conditions as messageBodyHTML: if they differed, the view could want a body
// that makeBody then declines to make.
bool hasBody(const GmailMessage& message) {
    return (message.bodyHTML && !message.bodyHTML->empty()) ||
           (message.bodyPlainText && !message.bodyPlainText->empty());
}

bool containsExternalImages(const std::optional<std::string>& html) {
    if (!html || html->empty()) return false;
    std::string lower = lowercasedASCII(*html);
    // The two searches are independent, so an embedded picture plus an ordinary https link also
    // counts.
    return lower.find("<img") != std::string::npos &&
           (lower.find("http://") != std::string::npos || lower.find("https://") != std::string::npos);
}

std::optional<std::pair<double, double>> heightChangeReport(double oldHeight, double newHeight) {
    double change = newHeight - oldHeight;
    // From 100 to 130 gives (100, 30), and 100 to 100.4 gives nothing. From 44 to 300 also gives
    // nothing, so growth from the minimum starting height goes unreported.
    if (std::fabs(change) > 0.5 && oldHeight > 45) return std::pair{oldHeight, change};
    return std::nullopt;
}

// Without a cached height the fallback of 1 loses to 44; a cached 30 also gives 44, and 320 stays
// 320.
double initialBodyHeight(std::optional<double> cachedHeight) { return std::max(44.0, cachedHeight.value_or(1)); }

}  // namespace quill::MessageBubbleContent
