/*
 * Turns a base64 image URL into bytes with a name and a type, and writes them to a private
 * temporary file on request. make() goes through parseDataURL(), which checks the prefix and the
 * header before it decodes, so a candidate made there holds fully decoded data.
 * writeTemporaryFile() checks the shared folders, makes a new one with a random name and writes
 * the file there. The two remove functions clear these files again, one for the whole root and one
 * for ended instances.
 */
#include "ThreadDetail/InlineImages/InlineImageCandidate.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>
#include <vector>

#include "Shared/AttachmentFileStore.hpp"
#include "ThreadDetail/TemporaryFiles/InstanceFolder.hpp"
#include "ThreadDetail/TemporaryFiles/TemporaryFileLedger.hpp"

namespace quill {
namespace {

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Strict base64: the alphabet only, length a multiple of four, padding only at the end.
std::optional<std::string> decodeStrictBase64(std::string_view text) {
    // Empty text passes and decodes to no bytes, so a URL that ends at its comma still gives a
    // candidate.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            if (c == '=') {
                // Padding may stand only in the last group and only as its third or fourth
                // character: "TQ==" passes, "T===" does not.
                if (i + 4 != text.size() || k < 2) return std::nullopt;
                ++padding;
                v[k] = 0;
                continue;
            }
            // A letter after padding, as in "TQ=A", is refused.
            if (padding) return std::nullopt;
            v[k] = base64Value(c);
            if (v[k] < 0) return std::nullopt;
        }
        // Four 6-bit values make 24 bits, cut into three bytes. "TWFu" gives 19, 22, 5 and 46, so
        // 0x4D616E, which is "Man". "TQ==" gives 0x4D0000, and its two pads leave only the "M".
        unsigned triple = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
        out += static_cast<char>((triple >> 16) & 0xFF);
        if (padding < 2) out += static_cast<char>((triple >> 8) & 0xFF);
        if (padding < 1) out += static_cast<char>(triple & 0xFF);
    }
    return out;
}

// Splits at the separator and drops empty pieces. With `once`, everything after the first
// non-empty piece stays together: "image/png;a;b" gives "image/png" and "a;b".
std::vector<std::string> splitNonEmpty(std::string_view text, char separator, bool once) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos || (once && !pieces.empty())) end = text.size();
        if (end > start) pieces.emplace_back(text.substr(start, end - start));
        if (end == text.size()) break;
        start = end + 1;
    }
    return pieces;
}

// Reads errno, so it must be called before anything else can change it.
std::system_error lastError(const char* what) { return std::system_error(errno, std::generic_category(), what); }

}  // namespace

std::optional<std::pair<std::string, std::string>> InlineImageCandidate::parseDataURL(std::string_view source) {
    // The prefix holds no comma, so the first comma found below lies at 11 or later and comma - 5
    // cannot wrap around.
    if (lower(source.substr(0, 11)) != "data:image/") return std::nullopt;
    std::size_t comma = source.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    std::string_view header = source.substr(5, comma - 5);
    bool base64 = false;
    // The word may stand anywhere among the parameters and in any case. The type is later taken
    // from the unlowered header, which keeps its spelling.
    for (const std::string& piece : splitNonEmpty(lower(header), ';', false))
        if (piece == "base64") base64 = true;
    if (!base64) return std::nullopt;
    auto pieces = splitNonEmpty(header, ';', true);
    std::string mimeType = pieces.empty() ? "image" : pieces.front();
    auto data = decodeStrictBase64(source.substr(comma + 1));
    if (!data) return std::nullopt;
    return std::make_pair(mimeType, std::move(*data));
}

std::string InlineImageCandidate::sanitizedFilename(std::string_view filename) {
    // The same rule as attachment names: the name comes from mail too.
    return AttachmentFileStore::sanitizedFilename(filename);
}

std::optional<InlineImageCandidate> InlineImageCandidate::make(std::string_view filename, std::string_view source) {
    auto parsed = parseDataURL(source);
    if (!parsed) return std::nullopt;
    InlineImageCandidate candidate;
    candidate.filename_ = sanitizedFilename(filename);
    candidate.mimeType_ = parsed->first;
    candidate.data_ = std::move(parsed->second);
    return candidate;
}

std::string InlineImageCandidate::normalizedMimeType() const {
    auto pieces = splitNonEmpty(mimeType_, ';', true);
    return pieces.empty() ? "image" : lower(pieces.front());
}

bool InlineImageCandidate::hasMovedEnoughForDrag(double dx, double dy) {
    return std::hypot(dx, dy) >= kDragDistance;
}

std::pair<double, double> InlineImageCandidate::fittedDragSize(double width, double height) {
    // Also keeps the division below away from zero.
    if (width <= 0 || height <= 0) return {96, 96};
    // A 280 × 70 picture gets the scale 0.5 and becomes 140 × 35; the 1.0 keeps small ones from
    // growing.
    double scale = std::min(1.0, 140 / std::max(width, height));
    return {width * scale, height * scale};
}

std::filesystem::path InlineImageCandidate::temporaryRoot() {
    return std::filesystem::path(g_get_user_runtime_dir()) / "com.vantrell.QuillpostForGmail" / "DraggedInlineImages";
}

std::filesystem::path InlineImageCandidate::writeTemporaryFile() const {
    std::filesystem::path root = temporaryRoot();
    // The parent comes first because mkdir() makes a single level. A folder that exists already is
    // accepted here and examined below.
    for (const auto& folder : {root.parent_path(), root}) {
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) throw lastError("mkdir");
        struct stat st {};
        // An existing folder must be a real, private folder of ours.
        if (lstat(folder.c_str(), &st) != 0) throw lastError("lstat");
        // lstat() does not follow links, so a link in the folder's place fails the directory test.
        if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) throw std::system_error(EPERM, std::generic_category(), "folder");
        if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) throw lastError("chmod");
    }
    gchar* uuid = g_uuid_string_random();
    std::string name(uuid);
    g_free(uuid);
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    std::filesystem::path folder = InstanceFolder::ofThisProcess(root) / name;
    // Unlike above, an existing folder is an error: the random name must be new. The instance's
    // folder has to exist by now.
    if (mkdir(folder.c_str(), 0700) != 0) throw lastError("mkdir");
    std::filesystem::path file = folder / filename_;
    // O_EXCL insists on a new file and O_NOFOLLOW refuses a link in its place.
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw lastError("open");
    std::size_t written = 0;
    while (written < data_.size()) {
        // write() may take only part of the data, so the loop goes on from what was written. A
        // call broken off by a signal is repeated.
        ssize_t n = write(fd, data_.data() + written, data_.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The error is built first, since close() and unlink() may overwrite errno.
            auto error = lastError("write");
            close(fd);
            unlink(file.c_str());
            throw error;
        }
        written += static_cast<std::size_t>(n);
    }
    if (close(fd) != 0) throw lastError("close");
    return file;
}

// Takes the whole root, the folders of other instances included. Failures are ignored, and a
// missing root is not one.
void InlineImageCandidate::removeTemporaryFiles() {
    std::error_code ec;
    std::filesystem::remove_all(temporaryRoot(), ec);
}

void InlineImageCandidate::removeTemporaryFilesOfEndedInstances(std::chrono::system_clock::time_point start) {
    TemporaryFileLedger::sweep(temporaryRoot(), start);
}

}  // namespace quill
