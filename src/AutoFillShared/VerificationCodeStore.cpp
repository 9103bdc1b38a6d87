#include "AutoFillShared/VerificationCodeStore.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "Platform/AppInfo/AppInfo.hpp"

namespace quill {

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
// Every writer holds the lock while its temporary file exists, so one found under the lock is
// left over from a writer that died.
constexpr std::string_view kTemporaryPrefix = ".verification-codes.json.tmp-";

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Closes and reports the close's own failure (delayed write errors surface here).
    int close() {
        int result = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

[[noreturn]] void throwErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

void makeFolderOwnerOnly(int dirFd, const std::filesystem::path& folder) {
    struct stat st {};
    if (::fstat(dirFd, &st) != 0) throwErrno(errno, "stat " + folder.string());
    if ((st.st_mode & 07777) != kFolderMode && ::fchmod(dirFd, kFolderMode) != 0)
        throwErrno(errno, "chmod " + folder.string());
}

bool lockWithin(int lockFd, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (::flock(lockFd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) throwErrno(errno, "flock");
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(25));
    }
}

void removeLeftoverTemporaries(int dirFd) {
    int listFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (listFd < 0) return;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return;
    }
    ::rewinddir(dir);
    std::vector<std::string> leftovers;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name(entry->d_name);
        if (name.starts_with(kTemporaryPrefix)) leftovers.emplace_back(name);
    }
    ::closedir(dir);
    for (const auto& name : leftovers) ::unlinkat(dirFd, name.c_str(), 0);
}

std::string readAll(int fd, const std::string& what) {
    std::string content;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, "read " + what);
        }
        if (n == 0) return content;
        content.append(buffer, static_cast<size_t>(n));
    }
}

void writeAll(int fd, std::string_view bytes, const std::string& what) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, "write " + what);
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

std::string temporaryName() {
    char suffix[17];
    g_snprintf(suffix, sizeof suffix, "%08x%08x", g_random_int(), g_random_int());
    return std::string(kTemporaryPrefix) + suffix;
}

// --- the file format ---

const nlohmann::json& requiredMember(const nlohmann::json& object, const char* key, const char* where) {
    auto it = object.find(key);
    if (it == object.end())
        throw VerificationCodeStore::DecodingError(std::string("missing \"") + key + "\" in " + where);
    return *it;
}

std::string requiredString(const nlohmann::json& object, const char* key) {
    const auto& value = requiredMember(object, key, "a code");
    if (!value.is_string())
        throw VerificationCodeStore::DecodingError(std::string("\"") + key + "\" of a code is not a string");
    return value.get<std::string>();
}

double requiredDate(const nlohmann::json& value, const std::string& what) {
    if (!value.is_number()) throw VerificationCodeStore::DecodingError(what + " is not a number");
    double seconds = value.get<double>();
    if (!std::isfinite(seconds)) throw VerificationCodeStore::DecodingError(what + " is not a finite number");
    return seconds;
}

std::vector<VerificationCode> decodeCodes(const nlohmann::json& array) {
    if (!array.is_array()) throw VerificationCodeStore::DecodingError("\"codes\" is not an array");
    std::vector<VerificationCode> codes;
    codes.reserve(array.size());
    for (const auto& element : array) {
        if (!element.is_object()) throw VerificationCodeStore::DecodingError("a code is not an object");
        codes.emplace_back(requiredString(element, "id"), requiredString(element, "code"),
                           requiredString(element, "accountEmail"), requiredString(element, "sender"),
                           requiredString(element, "domain"),
                           requiredDate(requiredMember(element, "receivedAt", "a code"), "\"receivedAt\" of a code"));
    }
    return codes;
}

std::map<std::string, double> decodeConsumed(const nlohmann::json& object) {
    if (!object.is_object()) throw VerificationCodeStore::DecodingError("\"consumed\" is not an object");
    std::map<std::string, double> consumed;
    for (const auto& [id, value] : object.items()) consumed[id] = requiredDate(value, "a time of use");
    return consumed;
}

nlohmann::json encodedDate(double seconds) {
    if (!std::isfinite(seconds)) throw VerificationCodeStore::EncodingError("a date is not a finite number");
    return seconds;
}

void requireFiniteDates(const std::vector<VerificationCode>& codes) {
    for (const auto& code : codes) encodedDate(code.receivedAt());
}

bool newerFirst(const VerificationCode& a, const VerificationCode& b) { return a.receivedAt() > b.receivedAt(); }

}  // namespace

const char* VerificationCodeStore::StoreError::what() const noexcept {
    switch (case_) {
    case Case::unavailable:
        return "The shared AutoFill cache is unavailable. Check the app's signing and shared folder configuration.";
    case Case::usedOrUnavailable:
        return "This code was already used or is no longer available.";
    }
    return "";
}

VerificationCodeStore::DecodingError::DecodingError(const std::string& detail)
    : std::runtime_error("The verification code file could not be read: " + detail + ".") {}

VerificationCodeStore::EncodingError::EncodingError(const std::string& detail)
    : std::runtime_error("The verification codes could not be written: " + detail + ".") {}

VerificationCodeStore::VerificationCodeStore(std::optional<std::filesystem::path> directory,
                                             std::chrono::milliseconds lockTimeout)
    : lockTimeout_(lockTimeout) {
    if (!directory) {
        auto dataHome = userDataHome();
        if (!dataHome) throw StoreError(StoreError::Case::unavailable);
        directory = applicationGroupDirectory(*dataHome);
    }
    directory_ = std::move(*directory);
    if (directory_.has_parent_path()) std::filesystem::create_directories(directory_.parent_path());
    if (::mkdir(directory_.c_str(), kFolderMode) != 0 && errno != EEXIST) throwErrno(errno, "mkdir " + directory_.string());
    if (!std::filesystem::is_directory(directory_))
        throwErrno(ENOTDIR, "mkdir " + directory_.string());
    fileURL_ = directory_ / kFileName;
}

std::optional<std::filesystem::path> VerificationCodeStore::userDataHome() {
    const char* dataHome = g_get_user_data_dir();
    if (!dataHome || !*dataHome) return std::nullopt;
    std::filesystem::path path(dataHome);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

std::filesystem::path VerificationCodeStore::applicationGroupDirectory(const std::filesystem::path& dataHome) {
    return dataHome / kApplicationGroup;
}

std::filesystem::path VerificationCodeStore::privateDirectory(const std::filesystem::path& dataHome) {
    return dataHome / "com.vantrell.QuillpostForGmail" / kPrivateFolderName;
}

VerificationCodeStore VerificationCodeStore::forApplication(const AppInfo& appInfo) {
    auto dataHome = userDataHome();
    if (!dataHome) throw StoreError(StoreError::Case::unavailable);
    return forApplication(appInfo, *dataHome);
}

VerificationCodeStore VerificationCodeStore::forApplication(const AppInfo& appInfo,
                                                            const std::filesystem::path& dataHome) {
    if (appInfo.isEnabled("QuillpostNativeAutoFill")) return VerificationCodeStore(applicationGroupDirectory(dataHome));
    return VerificationCodeStore(privateDirectory(dataHome));
}

void VerificationCodeStore::runCycle(const std::function<void(Snapshot&)>& body) const {
    const std::string folderText = directory_.string();
    FileDescriptor dir(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) throwErrno(errno, "open " + folderText);
    makeFolderOwnerOnly(dir.get(), directory_);

    FileDescriptor lock(::openat(dir.get(), kLockFileName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kFileMode));
    if (!lock.valid()) throwErrno(errno, "open " + (directory_ / kLockFileName).string());
    if (!lockWithin(lock.get(), lockTimeout_)) throw StoreError(StoreError::Case::unavailable);
    // The lock is released when `lock` closes, after the rename.

    removeLeftoverTemporaries(dir.get());

    const std::string fileText = fileURL_.string();
    Snapshot snapshot;
    bool existed = true;
    {
        FileDescriptor file(::openat(dir.get(), kFileName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (!file.valid()) {
            if (errno != ENOENT) throwErrno(errno, "open " + fileText);
            existed = false;
        } else {
            struct stat st {};
            if (::fstat(file.get(), &st) != 0) throwErrno(errno, "stat " + fileText);
            if (!S_ISREG(st.st_mode)) throwErrno(EINVAL, fileText + " is not a regular file");
            const std::string content = readAll(file.get(), fileText);
            // A crash between creating and filling the file of an older writer leaves it empty.
            if (!content.empty()) {
                nlohmann::json root;
                try {
                    root = nlohmann::json::parse(content);
                } catch (const nlohmann::json::exception& e) {
                    throw DecodingError(e.what());
                }
                if (!root.is_object()) throw DecodingError("the content is not an object");
                snapshot.codes = decodeCodes(requiredMember(root, "codes", "the file"));
                snapshot.consumed = decodeConsumed(requiredMember(root, "consumed", "the file"));
            }
        }
    }

    body(snapshot);

    nlohmann::json root = nlohmann::json::object();
    nlohmann::json codes = nlohmann::json::array();
    for (const auto& code : snapshot.codes) {
        codes.push_back({{"id", code.id()},
                         {"code", code.code()},
                         {"accountEmail", code.accountEmail()},
                         {"sender", code.sender()},
                         {"domain", code.domain()},
                         {"receivedAt", encodedDate(code.receivedAt())}});
    }
    nlohmann::json consumed = nlohmann::json::object();
    for (const auto& [id, when] : snapshot.consumed) consumed[id] = encodedDate(when);
    root["codes"] = std::move(codes);
    root["consumed"] = std::move(consumed);
    std::string encoded;
    try {
        encoded = root.dump();
    } catch (const nlohmann::json::exception& e) {
        throw EncodingError(e.what());
    }

    const std::string temporary = temporaryName();
    FileDescriptor out(::openat(dir.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                                kFileMode));
    if (!out.valid()) {
        if (!existed) throw StoreError(StoreError::Case::unavailable);
        throwErrno(errno, "create a temporary file in " + folderText);
    }
    try {
        // The mode is set before any code is written, whatever the process's umask.
        if (::fchmod(out.get(), kFileMode) != 0) throwErrno(errno, "chmod " + temporary);
        writeAll(out.get(), encoded, temporary);
        if (::fsync(out.get()) != 0) throwErrno(errno, "fsync " + temporary);
        if (out.close() != 0) throwErrno(errno, "close " + temporary);
        if (::renameat(dir.get(), temporary.c_str(), dir.get(), kFileName) != 0) throwErrno(errno, "rename to " + fileText);
    } catch (...) {
        ::unlinkat(dir.get(), temporary.c_str(), 0);
        throw;
    }
    // Makes the rename itself durable; the content is already complete either way.
    ::fsync(dir.get());
}

std::vector<VerificationCode> VerificationCodeStore::available() const {
    return update([](Snapshot& snapshot) { return snapshot.codes; });
}

std::vector<VerificationCode> VerificationCodeStore::replace(const std::vector<VerificationCode>& codes) const {
    requireFiniteDates(codes);
    return update([&](Snapshot& snapshot) {
        std::vector<VerificationCode> kept;
        for (const auto& code : codes)
            if (!snapshot.consumed.contains(code.id())) kept.push_back(code);
        std::stable_sort(kept.begin(), kept.end(), newerFirst);
        snapshot.codes = kept;
        return kept;
    });
}

std::vector<VerificationCode> VerificationCodeStore::merge(const std::vector<VerificationCode>& codes,
                                                           const std::set<std::string>& replacingIDs) const {
    requireFiniteDates(codes);
    return update([&](Snapshot& snapshot) {
        std::set<std::string> removal = replacingIDs;
        for (const auto& code : codes) removal.insert(code.id());
        std::erase_if(snapshot.codes, [&](const VerificationCode& code) { return removal.contains(code.id()); });
        for (const auto& code : codes)
            if (!snapshot.consumed.contains(code.id())) snapshot.codes.push_back(code);
        std::stable_sort(snapshot.codes.begin(), snapshot.codes.end(), newerFirst);
        return snapshot.codes;
    });
}

VerificationCode VerificationCodeStore::consume(const std::string& id, double now) const {
    return update([&](Snapshot& snapshot) {
        auto found = std::find_if(snapshot.codes.begin(), snapshot.codes.end(),
                                  [&](const VerificationCode& code) { return code.id() == id; });
        if (found == snapshot.codes.end()) throw StoreError(StoreError::Case::usedOrUnavailable);
        VerificationCode consumedCode = *found;
        snapshot.consumed[id] = now;
        std::erase_if(snapshot.codes, [&](const VerificationCode& code) { return code.id() == id; });
        return consumedCode;
    });
}

void VerificationCodeStore::clear() const {
    update([](Snapshot& snapshot) { snapshot.codes.clear(); });
}

}  // namespace quill
