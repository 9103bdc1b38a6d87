/*
 * Keeps the offered codes and the ids already used in one JSON object, and runs each operation as
 * a locked read, change and rewrite of the whole file. The public operations pass a small change
 * to `update`, which hands it to `runCycle`; that decodes the file into a snapshot, applies the
 * change and encodes the result. The record of used ids outlives the codes themselves, so a code
 * that was consumed is not offered again when a later `replace` or `merge` brings it back.
 */
#include "AutoFillShared/VerificationCodeStore.hpp"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <system_error>

#include "Platform/AppInfo/AppInfo.hpp"

namespace quill {

namespace {

// --- the file format ---

const nlohmann::json& requiredMember(const nlohmann::json& object, const char* key, const char* where) {
    // The returned reference points into `object`, so it is valid only while the parsed document
    // lives. Callers check that `object` is a JSON object first.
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

// The JSON library would write NaN or infinity as null, which `requiredDate` refuses on the next
// read, so one bad date would make the whole file undecodable.
nlohmann::json encodedDate(double seconds) {
    if (!std::isfinite(seconds)) throw VerificationCodeStore::EncodingError("a date is not a finite number");
    return seconds;
}

// Runs before the lock is taken, so bad input fails without waiting. It also rejects a bad date on
// a code that would have been dropped as consumed.
void requireFiniteDates(const std::vector<VerificationCode>& codes) {
    for (const auto& code : codes) encodedDate(code.receivedAt());
}

// Strictly greater, so codes with equal times count as equivalent and the stable sorts keep their
// given order. The ordering relies on finite dates; a NaN would break it.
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

namespace {

// A given folder is used as it is; the user's data folder is looked up only without one, and
// failing to name it ends construction with `unavailable`.
std::filesystem::path chosenFolder(std::optional<std::filesystem::path> directory) {
    if (directory) return std::move(*directory);
    auto dataHome = VerificationCodeStore::userDataHome();
    if (!dataHome) throw VerificationCodeStore::StoreError(VerificationCodeStore::StoreError::Case::unavailable);
    return VerificationCodeStore::applicationGroupDirectory(*dataHome);
}

}  // namespace

VerificationCodeStore::VerificationCodeStore(std::optional<std::filesystem::path> directory,
                                             std::chrono::milliseconds lockTimeout)
    : file_(chosenFolder(std::move(directory)), kFileName, lockTimeout) {
    // `SharedFile::lock()` needs an existing folder, so it is made before any cycle can run.
    SharedFile::createFolder(file_.directory());
    // Set in the body because `fileURL_` is declared before `file_` and would be initialised while
    // `file_` does not exist yet.
    fileURL_ = file_.path();
}

std::optional<std::filesystem::path> VerificationCodeStore::userDataHome() {
    const char* dataHome = g_get_user_data_dir();
    if (!dataHome || !*dataHome) return std::nullopt;
    std::filesystem::path path(dataHome);
    // A relative path would depend on the working directory, so two processes could end up with
    // different files.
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

// The session holds the lock until this function returns or throws, so no other lock holder can
// change the file between the read and the write. A throw from decoding, from `body` or from
// encoding comes before the write and leaves the old file as it was.
void VerificationCodeStore::runCycle(const std::function<void(Snapshot&)>& body) const {
    std::optional<SharedFile::Session> session;
    try {
        session.emplace(file_.lock());
    } catch (const SharedFile::LockTimeout&) {
        throw StoreError(StoreError::Case::unavailable);
    }
    const auto content = session->read();
    // A missing or empty file leaves this snapshot empty, and the write below then stores a
    // complete document.
    Snapshot snapshot;
    // A crash between creating and filling the file of an older writer left it empty.
    if (content && !content->empty()) {
        nlohmann::json root;
        try {
            root = nlohmann::json::parse(*content);
        } catch (const nlohmann::json::exception& e) {
            throw DecodingError(e.what());
        }
        if (!root.is_object()) throw DecodingError("the content is not an object");
        snapshot.codes = decodeCodes(requiredMember(root, "codes", "the file"));
        snapshot.consumed = decodeConsumed(requiredMember(root, "consumed", "the file"));
    }

    body(snapshot);

    // Built afresh from the snapshot, so members that the decoder does not read are dropped by the
    // next cycle, even by one that changes nothing.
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
        // Text that is not valid UTF-8 makes `dump` throw. The whole text is encoded before the
        // write starts.
        encoded = root.dump();
    } catch (const nlohmann::json::exception& e) {
        throw EncodingError(e.what());
    }
    try {
        session->write(encoded);
    } catch (const SharedFile::CreationError&) {
        // With no earlier file the store has never worked here, so the failure is reported as
        // `unavailable`; if a file was read, even an empty one, the original system error passes
        // through.
        if (!content) throw StoreError(StoreError::Case::unavailable);
        throw;
    }
}

// Even this listing takes the lock and rewrites the file, so it can fail in the same ways as a
// change.
std::vector<VerificationCode> VerificationCodeStore::available() const {
    return update([](Snapshot& snapshot) { return snapshot.codes; });
}

// Drops all stored codes in favour of the given ones, minus those already consumed, and returns
// what was stored. Codes received at 10, 30 and 20 come back as 30, 20, 10.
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

// Removes the stored codes named in `replacingIDs` or sharing an id with a new code, then adds the
// new ones not yet consumed. With a (100) and b (200) stored, merging a (300) while replacing b
// leaves only a (300). An id in `replacingIDs` without a new code is simply removed.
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

// Moves the id from the offered codes to the used ones in one cycle, so of two processes asking
// for the same code only one gets it. The code is returned only after the write succeeded; a
// non-finite `now` fails in encoding and leaves the code on offer.
VerificationCode VerificationCodeStore::consume(const std::string& id, double now) const {
    return update([&](Snapshot& snapshot) {
        auto found = std::find_if(snapshot.codes.begin(), snapshot.codes.end(),
                                  [&](const VerificationCode& code) { return code.id() == id; });
        if (found == snapshot.codes.end()) throw StoreError(StoreError::Case::usedOrUnavailable);
        // Copied before the erase below, which invalidates `found`.
        VerificationCode consumedCode = *found;
        snapshot.consumed[id] = now;
        std::erase_if(snapshot.codes, [&](const VerificationCode& code) { return code.id() == id; });
        return consumedCode;
    });
}

// Leaves `consumed` alone, so used codes stay blocked after clearing.
void VerificationCodeStore::clear() const {
    update([](Snapshot& snapshot) { snapshot.codes.clear(); });
}

}  // namespace quill
