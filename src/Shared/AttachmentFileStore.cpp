#include "Shared/AttachmentFileStore.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <system_error>
#include <utility>

#include "Platform/Text/UTF8.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace quill {

namespace {

constexpr std::string_view kFallbackName = "attachment";
constexpr std::string_view kForbidden = "/:\\?%*|\"<>";
constexpr std::size_t kMaxKeptExtensionBytes = AttachmentFileStore::maxKeptExtensionBytes;

// Calls fn(codePoint, bytes) for each character; ill-formed bytes come one by one with a
// negative code point.
template <class F>
void forEachCharacter(std::string_view s, F fn) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto length = static_cast<std::int32_t>(s.size());
    for (std::int32_t i = 0; i < length;) {
        std::int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        fn(c, s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
}

// `s` must be valid UTF-8: a stray byte kept beside a dropped character could join its
// neighbours into a new character (a bidirectional override among them).
std::string withoutControls(std::string_view s) {
    std::string out;
    forEachCharacter(s, [&](UChar32 c, std::string_view bytes) {
        if (c >= 0 && (u_charType(c) == U_CONTROL_CHAR || u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL))) return;
        out.append(bytes);
    });
    return out;
}

// The longest prefix of `s` of at most `limit` bytes that does not cut a character.
std::string_view prefixWithin(std::string_view s, std::size_t limit) {
    if (s.size() <= limit) return s;
    while (limit > 0 && (static_cast<unsigned char>(s[limit]) & 0xC0) == 0x80) --limit;
    return s.substr(0, limit);
}

// Base and extension as path rules define them: the extension follows the last dot, which
// is neither the first nor the last character.
std::pair<std::string_view, std::string_view> splitExtension(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {name, {}};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string joined(std::string_view base, std::string_view suffix, std::string_view extension) {
    std::size_t tail = suffix.size() + (extension.empty() ? 0 : extension.size() + 1);
    if (tail >= AttachmentFileStore::maxNameBytes || extension.size() > kMaxKeptExtensionBytes)
        return std::string(prefixWithin(std::string(base) + std::string(suffix) + (extension.empty() ? "" : ".") + std::string(extension),
                                        AttachmentFileStore::maxNameBytes));
    std::string out(prefixWithin(base, AttachmentFileStore::maxNameBytes - tail));
    out += suffix;
    if (!extension.empty()) out.append(".").append(extension);
    return out;
}

[[noreturn]] void throwWriteError(int error, const std::string& what, const std::filesystem::path& path) {
    if (error == EACCES || error == EPERM) throw AttachmentFileStoreError::folderPermissionRequired();
    throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string temporaryName() {
    static thread_local std::mt19937_64 random(std::random_device{}());
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, ".quillpost-%016llx.part", static_cast<unsigned long long>(random()));
    return buffer;
}

void writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category());
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
}

struct PendingFile {
    FileDescriptor file;
    std::string temporary;  // empty for an unnamed file
};

PendingFile createPendingFile(int dir, const std::filesystem::path& folder) {
    // An unnamed file gets its name through /proc, which must be there.
    if (::access("/proc/self/fd", X_OK) == 0) {
        int fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) return {FileDescriptor(fd), {}};
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) throwWriteError(errno, "cannot create a file", folder);
    }
    for (int attempt = 0;; ++attempt) {
        std::string temporary = temporaryName();
        int fd = ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) return {FileDescriptor(fd), temporary};
        if (errno != EEXIST || attempt > 100) throwWriteError(errno, "cannot create a file", folder / temporary);
    }
}

// Gives the pending file the name `to` unless `to` exists (any kind of entry, a dangling
// link included). Returns 0, or the error: EEXIST when the name is taken.
int publishWithoutReplacing(int dir, const PendingFile& pending, const std::string& to) {
    if (pending.temporary.empty()) {
        std::string self = "/proc/self/fd/" + std::to_string(pending.file.get());
        return ::linkat(AT_FDCWD, self.c_str(), dir, to.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    }
    const char* from = pending.temporary.c_str();
    if (::renameat2(dir, from, dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    // A file system without no-replace renames: a hard link fails on an existing name too.
    if (::linkat(dir, from, dir, to.c_str(), 0) != 0) return errno;
    ::unlinkat(dir, from, 0);
    return 0;
}

// A leading dot would hide the file from the user; white space it uncovers goes too.
std::string_view withoutLeadingDots(std::string_view name) {
    while (!name.empty() && name.front() == '.') {
        name.remove_prefix(std::min(name.find_first_not_of('.'), name.size()));
        name = unicode::trimmed(name);
    }
    return name;
}

}  // namespace

const char* AttachmentFileStoreError::what() const noexcept {
    return "Folder access is required to save attachments. Choose a location you can write to and try again.";
}

std::string AttachmentFileStore::sanitizedFilename(std::string_view suggested) {
    std::string cleaned = withoutControls(validUTF8(suggested));
    std::string_view name = unicode::trimmed(cleaned);
    if (name.empty()) name = kFallbackName;
    std::string out;
    std::size_t i = 0;
    while (i <= name.size()) {
        std::size_t cut = name.find_first_of(kForbidden, i);
        if (cut == std::string_view::npos) cut = name.size();
        if (cut > i) {
            if (!out.empty()) out += '_';
            out.append(name.substr(i, cut - i));
        }
        i = cut + 1;
    }
    std::string_view visible = withoutLeadingDots(out);
    if (visible.empty()) return std::string(kFallbackName);
    if (visible.size() <= maxNameBytes) return std::string(visible);
    auto [base, extension] = splitExtension(visible);
    std::string shortened = joined(base, {}, extension);
    // The cut may leave no base at all (a long run of bytes that are no characters).
    if (shortened.empty() || shortened.front() == '.')
        return extension.empty() || extension.size() > kMaxKeptExtensionBytes
                   ? std::string(kFallbackName)
                   : std::string(kFallbackName) + "." + std::string(extension);
    return shortened;
}

std::string AttachmentFileStore::numberedFilename(const std::string& name, unsigned long long n) {
    if (n == 0) return name;
    auto [base, extension] = splitExtension(name);
    return joined(base, "-" + std::to_string(n), extension);
}

std::string AttachmentFileStore::joinedFilename(std::string_view base, std::string_view suffix,
                                               std::string_view extension) {
    return joined(base, suffix, extension);
}

std::filesystem::path AttachmentFileStore::saveReceivedAttachment(std::string_view data, std::string_view filename,
                                                                  const std::filesystem::path& folder) {
    const std::string name = sanitizedFilename(filename);
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) throwWriteError(errno, "cannot open the folder", folder);

    // The bytes wait in a file without a name (nothing is left behind if the process dies),
    // or under a hidden temporary name where the file system has no unnamed files. Either
    // way no partial file ever carries the final name.
    PendingFile pending = createPendingFile(dir.get(), folder);
    auto discard = [&] {
        if (!pending.temporary.empty()) ::unlinkat(dir.get(), pending.temporary.c_str(), 0);
    };
    try {
        writeAll(pending.file.get(), data);
        if (::fsync(pending.file.get()) != 0) throw std::system_error(errno, std::generic_category());
    } catch (const std::system_error& e) {
        discard();
        throwWriteError(e.code().value(), "cannot write the file", folder);
    }

    for (unsigned long long n = 0;; ++n) {
        std::string candidate = numberedFilename(name, n);
        int error = publishWithoutReplacing(dir.get(), pending, candidate);
        if (error == 0) return folder / candidate;
        if (error != EEXIST) {
            discard();
            throwWriteError(error, "cannot name the file", folder / candidate);
        }
    }
}

}  // namespace quill
