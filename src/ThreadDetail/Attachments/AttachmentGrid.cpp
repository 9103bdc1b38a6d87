/*
 * Turns attachments and a width into what the section shows: kinds, texts, order and card
 * positions in numbers. The kind is worked out first from the image test, then the PDF test, then
 * the media type, and the labels, icons and previewability follow from it. columnCount() is the
 * base of the layout, and gridHeight() builds on it, so height and columns agree for the same
 * width and item count. The functions keep no state between calls.
 */
#include "ThreadDetail/Attachments/AttachmentGrid.hpp"

#include <unicode/coll.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

#include "Platform/Text/ASCII.hpp"
#include "ThreadDetail/InlineImages/InlineImageReferences.hpp"

namespace quill::AttachmentGrid {

namespace {

// "Application/PDF; name=x" gives "application/pdf", and ";application/pdf" gives the same because
// empty pieces are skipped. Since spaces stay, "application/pdf ;x" does not equal the bare type.
// Empty text gives an empty result.
std::string mimeEssence(const std::string& mimeType) {
    // The first non-empty piece before ";", untrimmed.
    std::string lower = lowercasedASCII(mimeType);
    std::size_t start = 0;
    while (start <= lower.size()) {
        auto end = lower.find(';', start);
        if (end == std::string::npos) end = lower.size();
        if (end > start) return lower.substr(start, end - start);
        start = end + 1;
    }
    return {};
}

}  // namespace

bool isPDFAttachment(const MessageAttachment& attachment) {
    if (mimeEssence(attachment.mimeType) == "application/pdf") return true;
    // The name decides when the media type is a generic one. A file called just ".pdf" has no
    // extension by std::filesystem's rules, so it does not count here.
    auto extension = std::filesystem::path(attachment.filename).extension().string();
    return lowercasedASCII(extension) == ".pdf";
}

// The order of the tests matters, as the first match wins: what the image test accepts is an image
// even if its name ends in ".pdf".
AttachmentKind kind(const MessageAttachment& attachment) {
    if (InlineImageReferences::isImageAttachment(attachment)) return AttachmentKind::image;
    if (isPDFAttachment(attachment)) return AttachmentKind::pdf;
    auto lower = lowercasedASCII(attachment.mimeType);
    // A substring test, so "application/gzip" is an archive too, while "application/x-tar"
    // contains neither word and stays a plain file.
    if (lower.find("zip") != std::string::npos || lower.find("archive") != std::string::npos) {
        return AttachmentKind::archive;
    }
    return AttachmentKind::file;
}

bool isPreviewable(const MessageAttachment& attachment) {
    auto k = kind(attachment);
    return k == AttachmentKind::image || k == AttachmentKind::pdf;
}

std::string displayType(AttachmentKind kind) {
    switch (kind) {
        case AttachmentKind::image: return "Image";
        case AttachmentKind::pdf: return "PDF";
        case AttachmentKind::archive: return "Archive";
        case AttachmentKind::file: return "File";
    }
    return "File";
}

std::string iconName(AttachmentKind kind) {
    switch (kind) {
        case AttachmentKind::image: return "photo";
        case AttachmentKind::pdf: return "doc.richtext";
        case AttachmentKind::archive: return "archivebox";
        case AttachmentKind::file: return "doc";
    }
    return "doc";
}

// Whole kilobytes are cut, not rounded: 1023 gives "1023 B", 1536 gives "1 KB" and 1048575 gives
// "1023 KB". From 1048576 on there is one decimal, so 1572864 gives "1.5 MB". Megabytes are the
// largest unit.
std::string formattedSize(std::int64_t bytes) {
    if (bytes <= 1023) return std::to_string(bytes) + " B";
    if (bytes <= 1'048'575) return std::to_string(bytes / 1024) + " KB";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(bytes) / 1'048'576.0);
    return buffer;
}

std::string metadata(const MessageAttachment& attachment) {
    return displayType(kind(attachment)) + " - " + formattedSize(attachment.size);
}

std::vector<MessageAttachment> visibleAttachments(const std::vector<MessageAttachment>& attachments,
                                                  const std::set<std::string>& inlineAttachmentIds) {
    auto rows = InlineImageReferences::deduplicatedAttachments(attachments);
    if (inlineAttachmentIds.empty()) return rows;
    std::erase_if(rows, [&](const MessageAttachment& a) { return inlineAttachmentIds.contains(a.attachmentId); });
    return rows;
}

std::vector<MessageAttachment> sortedForDisplay(std::vector<MessageAttachment> attachments) {
    UErrorCode status = U_ZERO_ERROR;
    // The C/POSIX locale's collation orders all capitals first; names are to sort as words.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getName()) == "en_US_POSIX") locale = icu::Locale::getRoot();
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_SUCCESS(status)) {
        // Secondary strength still tells accents apart but ignores case, so "A.txt" and "a.txt"
        // compare equal. Numeric collation puts "file2" before "file10".
        collator->setStrength(icu::Collator::SECONDARY);
        collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    }
    auto compareNames = [&](const std::string& a, const std::string& b) {
        // Without a collator the names are compared byte by byte, so sorting still works, though
        // capitals come before small letters.
        if (!collator) return a.compare(b);
        UErrorCode s = U_ZERO_ERROR;
        return static_cast<int>(collator->compareUTF8(a, b, s));
    };
    std::stable_sort(attachments.begin(), attachments.end(), [&](const MessageAttachment& a, const MessageAttachment& b) {
        bool imageA = InlineImageReferences::isImageAttachment(a), imageB = InlineImageReferences::isImageAttachment(b);
        if (imageA != imageB) return imageA;
        return compareNames(a.filename, b.filename) < 0;
    });
    return attachments;
}

int columnCount(double width, int itemCount) {
    if (itemCount <= 0) return 1;
    // Written as a negation so that NaN also lands here. A width that is not yet known gives up to
    // three columns.
    if (!(width > 0)) return std::min(itemCount, 3);
    // n columns need n * 230 + (n - 1) * 10 points, one gap less than n * 240, so one gap is added
    // to the width before dividing. 710 gives 720 / 240 = 3 columns, while 709 gives 2.
    double k = std::trunc((width + kSpacing) / (kCardWidth + kSpacing));
    if (k < 1) return 1;
    // The minimum is taken as a double, so a huge width is limited by the item count before the
    // conversion to int.
    return static_cast<int>(std::min<double>(itemCount, k));
}

std::vector<std::vector<MessageAttachment>> rows(const std::vector<MessageAttachment>& attachments, int columns) {
    std::vector<std::vector<MessageAttachment>> result;
    // At least one column, since a step of zero would never end the loop. Seven items in 3 columns
    // give rows of 3, 3 and 1.
    std::size_t c = static_cast<std::size_t>(std::max(columns, 1));
    for (std::size_t start = 0; start < attachments.size(); start += c) {
        auto end = std::min(attachments.size(), start + c);
        result.emplace_back(attachments.begin() + static_cast<std::ptrdiff_t>(start),
                            attachments.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return result;
}

double contentWidth(int columns) {
    int c = std::max(columns, 1);
    return c * kCardWidth + (c - 1) * kSpacing;
}

double gridHeight(int itemCount, double width) {
    if (itemCount <= 0) return 0;
    int c = std::max(columnCount(width, itemCount), 1);
    // Division rounded up: 7 items in 3 columns give (7 + 2) / 3 = 3 rows, and so a height of 3 *
    // 166 + 2 * 10 = 518.
    int r = (itemCount + c - 1) / c;
    return r * kCardHeight + (r - 1) * kSpacing;
}

std::optional<double> updatedGridWidth(double stored, double measured) {
    // NaN or infinity must not replace a usable stored width.
    if (!std::isfinite(measured)) return std::nullopt;
    if (std::fabs(measured - stored) <= 0.5) return std::nullopt;
    return measured;
}

std::string previewCacheKey(const std::string& messageId, const MessageAttachment& attachment) {
    return messageId + "-" + previewTaskID(attachment);
}

// The path is part of the id, so it changes from "<attachment>-remote" once a local path is
// recorded, and the cache key changes with it.
std::string previewTaskID(const MessageAttachment& attachment) {
    return attachment.attachmentId + "-" + attachment.localFileURL.value_or("remote");
}

}  // namespace quill::AttachmentGrid
