#pragma once

// What a message bubble shows of its stored message, as text: the sender line, the rows of
// the details grid, the HTML handed to the body view (a plain-text body wrapped in a
// pre-wrap block), whether the body mentions remote images, and which body height changes
// are worth telling the thread. Toolkit free.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Data/GmailMessage.hpp"

namespace quill {

struct HeaderMetadataRow {
    std::string label;
    std::string value;
    bool operator==(const HeaderMetadataRow&) const = default;
};

namespace MessageBubbleContent {

// The sender line, collapsed or expanded: the name, or the address when there is no name or
// the name may not stand alone for it (CorrespondentName). An empty name stays empty.
std::string senderDisplayName(const GmailMessage& message);
// The line under the sender line in an expanded bubble: the address, or "name <address>" when
// the sender line shows the address in place of a name, so that the name is seen beside the
// address it came with. Addresses as CorrespondentName shows them.
std::string senderAddressLine(const GmailMessage& message);

// "To", "Cc" (only when not empty; their addresses as CorrespondentName shows them), "Date"
// (always), then "Message-ID", "In-Reply-To" and "References" when present and not empty;
// values as stored.
std::vector<HeaderMetadataRow> headerMetadataRows(const GmailMessage& message, const std::string& formattedDate);

// The date of the details grid: abbreviated date and short time in the user's locale, in
// `timeZoneId` (an Olson id; empty for the user's zone).
std::string formattedDetailDate(Date date, std::string_view timeZoneId = {});

// The HTML body when it is not empty; else the plain-text body in a pre-wrap block with its
// links as anchors; else none ("No content").
std::optional<std::string> messageBodyHTML(const GmailMessage& message, bool darkColorScheme, double systemFontSize);
// Whether messageBodyHTML has a body to give, without making it (bodies can be megabytes).
bool hasBody(const GmailMessage& message);

// The block a plain-text body is shown in.
std::string plainTextBodyHTML(std::string_view plainText, bool darkColorScheme, double systemFontSize);

// The lower-cased body holds "<img" and "http://" or "https://" anywhere.
bool containsExternalImages(const std::optional<std::string>& html);

// (old height, change) to report for a change from `oldHeight` to `newHeight`: only changes
// of more than half a point from a height above 45.
std::optional<std::pair<double, double>> heightChangeReport(double oldHeight, double newHeight);

// The first body height: the larger of 44 and the cached measurement.
double initialBodyHeight(std::optional<double> cachedHeight);

}  // namespace MessageBubbleContent
}  // namespace quill
