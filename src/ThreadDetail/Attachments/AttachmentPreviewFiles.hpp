#pragma once

// The files the in-app preview shows when no saved copy is at hand: a private folder of the
// user's own (0700, checked before use, never reached through a link), copies written 0600
// under fresh names that never collide, and the names themselves (the safe stem, cut to 72
// characters and to what the 255-byte name limit leaves, a random UUID and the extension the
// content calls for). Toolkit free; the file work blocks, so callers run it on a worker.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "Data/MessageAttachment.hpp"

namespace quill::AttachmentPreviewFiles {

inline constexpr const char* kFolderName = "QuillpostAttachmentPreviews";
inline constexpr std::size_t kMaximumStemLength = 72;

// "pdf" for a PDF; else the fallback lower-cased when not empty; else by media type
// (image/jpeg → jpg, …); else empty.
std::string fileExtension(const MessageAttachment& attachment, std::string_view fallbackExtension);
// "<stem>-<UUID>[.<extension>]" from the attachment's name made safe.
std::string temporaryFilename(const MessageAttachment& attachment);

// This instance's own folder (InstanceFolder) in the preview folder under the user's runtime
// folder (else the cache folder), which is created 0700 when missing; throws
// std::filesystem::filesystem_error when that is a link, not a folder, or not private to this
// user.
std::filesystem::path privateFolder();
// What ended instances left in the preview folder (at start-up, `start` being this
// instance's start); a running instance's copies stay.
void removeCopiesOfEndedInstances(std::chrono::system_clock::time_point start);
// Makes sure `folder` exists and is private to this user, as privateFolder() does.
void preparePrivateFolder(const std::filesystem::path& folder);
// Writes `bytes` into a new 0600 file `name` in `folder`; never replaces a file or follows
// a link. Throws std::filesystem::filesystem_error.
std::filesystem::path writePrivateCopy(const std::filesystem::path& folder, const std::string& name,
                                       std::string_view bytes);

}  // namespace quill::AttachmentPreviewFiles
