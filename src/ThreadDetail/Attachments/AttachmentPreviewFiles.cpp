/*
 * Builds file names for preview copies, prepares the folder they go into and writes them. A caller
 * takes a name from temporaryFilename() and a folder from privateFolder(), then hands both to
 * writePrivateCopy(). The folder is checked on each privateFolder() call, before the instance's
 * own folder inside it is asked for. System call failures in the folder checks and the writing
 * become filesystem_error through fail().
 */
#include "ThreadDetail/Attachments/AttachmentPreviewFiles.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "Platform/Text/ASCII.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Shared/AttachmentFileStore.hpp"
#include "Shared/UUID.hpp"
#include "ThreadDetail/TemporaryFiles/InstanceFolder.hpp"
#include "ThreadDetail/Attachments/AttachmentGrid.hpp"
#include "ThreadDetail/TemporaryFiles/TemporaryFileLedger.hpp"

namespace quill::AttachmentPreviewFiles {
namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// The first `count` characters (not bytes) of UTF-8 text.
std::string prefixCharacters(const std::string& text, std::size_t count) {
    // The lead byte gives the length of each character: for "é€a" and a count of 2 the cut falls
    // after 2 + 3 = 5 bytes. A stray byte counts as one character, and min() keeps a sequence
    // broken off at the end within the text.
    std::size_t end = 0, seen = 0;
    while (end < text.size() && seen < count) {
        unsigned char c = static_cast<unsigned char>(text[end]);
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        end = std::min(text.size(), end + length);
        ++seen;
    }
    return text.substr(0, end);
}

}  // namespace

std::string fileExtension(const MessageAttachment& attachment, std::string_view fallbackExtension) {
    // Comes before the fallback, so a PDF named "report.dat" still gets "pdf".
    if (AttachmentGrid::isPDFAttachment(attachment)) return "pdf";
    // The name's own extension beats the media type: "photo.JPEG" gives "jpeg", and the table
    // serves names that have none.
    if (!fallbackExtension.empty()) return lowercasedASCII(fallbackExtension);
    static const std::pair<const char*, const char*> table[] = {
        {"image/jpeg", "jpg"}, {"image/jpg", "jpg"},   {"image/png", "png"},  {"image/gif", "gif"},
        {"image/tiff", "tiff"}, {"image/heic", "heic"}, {"image/webp", "webp"}};
    std::string type = lowercasedASCII(attachment.mimeType);
    for (const auto& [mime, extension] : table)
        if (type == mime) return extension;
    return {};
}

std::string temporaryFilename(const MessageAttachment& attachment) {
    std::string safe = AttachmentFileStore::sanitizedFilename(attachment.filename);
    std::filesystem::path path(safe);
    std::string fallback = path.has_extension() ? path.extension().string().substr(1) : std::string();
    std::string extension = fileExtension(attachment, fallback);
    // No real type has an extension this long, and it would leave the stem no room.
    if (extension.size() > AttachmentFileStore::maxKeptExtensionBytes) extension.clear();
    // Takes off the old extension and its dot: "Report.PDF" is 10 bytes, less 3 and 1, which
    // leaves "Report". This also happens when the extension was dropped above for its length.
    std::string stem = fallback.empty() ? safe : safe.substr(0, safe.size() - fallback.size() - 1);
    // The cut comes before the trim.
    stem = std::string(unicode::trimmed(prefixCharacters(stem, kMaximumStemLength)));
    // Reached for instance when the stem was nothing but spaces.
    if (stem.empty()) stem = "attachment";
    // Characters of several bytes can still make the name too long: the stem is cut again,
    // by bytes, so that the unique part and the extension always fit.
    return AttachmentFileStore::joinedFilename(stem, "-" + makeUUIDString(), extension);
}

void preparePrivateFolder(const std::filesystem::path& folder) {
    // An existing entry is accepted for now, and the checks below decide whether it can be used.
    // mkdir() creates one level, so the parent must already exist.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail("Could not create the preview folder", folder, errno);
    struct stat info {};
    // lstat() looks at the entry itself, so a link is seen as a link and fails the folder test
    // even if it points to a folder.
    if (::lstat(folder.c_str(), &info) != 0) fail("Could not read the preview folder", folder, errno);
    if (!S_ISDIR(info.st_mode)) fail("The preview folder is not a folder", folder, ENOTDIR);
    if (info.st_uid != ::getuid()) fail("The preview folder belongs to another user", folder, EPERM);
    // 077 covers the group's and others' rights: 0755 leaves 055 and is tightened to 0700, while
    // 0700 leaves 0 and needs no change.
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        fail("Could not make the preview folder private", folder, errno);
}

namespace {

std::filesystem::path privateFolderPath() {
    const char* base = g_get_user_runtime_dir();
    std::filesystem::path root = base && *base ? base : g_get_user_cache_dir();
    return root / kFolderName;
}

}  // namespace

std::filesystem::path privateFolder() {
    std::filesystem::path root = privateFolderPath();
    preparePrivateFolder(root);
    return InstanceFolder::ofThisProcess(root);
}

void removeCopiesOfEndedInstances(std::chrono::system_clock::time_point start) {
    // Takes the bare path, because the sweep needs no folder to be created or checked first.
    TemporaryFileLedger::sweep(privateFolderPath(), start);
}

std::filesystem::path writePrivateCopy(const std::filesystem::path& folder, const std::string& name,
                                       std::string_view bytes) {
    std::filesystem::path path = folder / name;
    // O_EXCL makes an existing name fail instead of being overwritten, and O_NOFOLLOW refuses a
    // link in its place.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fail("Could not write the preview copy", path, errno);
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        // A signal interrupted the call before anything was written, so the same part is tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved first because close() and unlink() may change errno. The unfinished file is
            // removed so that no partial copy is left to preview.
            int error = errno ? errno : EIO;
            ::close(fd);
            ::unlink(path.c_str());
            fail("Could not write the preview copy", path, error);
        }
        // write() may take fewer bytes than asked, so the next round goes on from here.
        written += static_cast<std::size_t>(n);
    }
    // Some file systems report a write error only on closing, so this counts as a failed write
    // too.
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(path.c_str());
        fail("Could not write the preview copy", path, error);
    }
    return path;
}

}  // namespace quill::AttachmentPreviewFiles
