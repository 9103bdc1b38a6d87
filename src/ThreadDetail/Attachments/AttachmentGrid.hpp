#pragma once

// The attachments section of a message bubble, as numbers and text: which attachments are
// listed and in what order, their type class, size text and metadata line, and the grid of
// fixed-size cards (columns from the width, rows, block width and height). Toolkit free.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Data/MessageAttachment.hpp"

namespace quill {

enum class AttachmentKind { image, pdf, archive, file };

namespace AttachmentGrid {

inline constexpr double kCardWidth = 230;
inline constexpr double kCardHeight = 166;
inline constexpr double kPreviewHeight = 92;
inline constexpr double kDetailRowHeight = 44;
inline constexpr double kSpacing = 10;

AttachmentKind kind(const MessageAttachment& attachment);
bool isPDFAttachment(const MessageAttachment& attachment);
bool isPreviewable(const MessageAttachment& attachment);
// "Image", "PDF", "Archive", "File".
std::string displayType(AttachmentKind kind);
// The symbol of the kind ("photo", "doc.richtext", "archivebox", "doc").
std::string iconName(AttachmentKind kind);

std::string formattedSize(std::int64_t bytes);
// "PDF - 1.5 MB".
std::string metadata(const MessageAttachment& attachment);

// The de-duplicated rows without those the body shows inline.
std::vector<MessageAttachment> visibleAttachments(const std::vector<MessageAttachment>& attachments,
                                                  const std::set<std::string>& inlineAttachmentIds);
// Images first, then by name as a file manager orders names (case aside, digit runs by
// value); equal names keep their order.
std::vector<MessageAttachment> sortedForDisplay(std::vector<MessageAttachment> attachments);

int columnCount(double width, int itemCount);
std::vector<std::vector<MessageAttachment>> rows(const std::vector<MessageAttachment>& attachments, int columns);
double contentWidth(int columns);
double gridHeight(int itemCount, double width);
// The stored width follows a measured one only when it moved by more than half a point.
std::optional<double> updatedGridWidth(double stored, double measured);

// Keys of a card's thumbnail: cache key "<message>-<attachment>-<local path or remote>" and
// task id "<attachment>-<local path or remote>".
std::string previewCacheKey(const std::string& messageId, const MessageAttachment& attachment);
std::string previewTaskID(const MessageAttachment& attachment);

}  // namespace AttachmentGrid
}  // namespace quill
