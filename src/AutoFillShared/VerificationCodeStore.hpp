#pragma once

// The small JSON file of offered and consumed one-time codes that the application and the AutoFill
// helper both change. Every operation is one read-modify-write of the whole file (`SharedFile`:
// exclusive flock on a sidecar lock file, atomic rename of an owner-only temporary file).

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "AutoFillShared/SharedFile.hpp"
#include "AutoFillShared/VerificationCode.hpp"

namespace quill {

class AppInfo;

class VerificationCodeStore {
public:
    // The store's own failures; `what()` is the user-facing description.
    class StoreError : public std::exception {
    public:
        enum class Case { unavailable, usedOrUnavailable };
        explicit StoreError(Case errorCase) : case_(errorCase) {}
        Case errorCase() const { return case_; }
        const char* what() const noexcept override;

    private:
        Case case_;
    };

    // The file is not JSON, lacks a required member, or holds a value of another type.
    class DecodingError : public std::runtime_error {
    public:
        explicit DecodingError(const std::string& detail);
    };

    // The encoder refused the content (a non-finite date, text that is not UTF-8).
    class EncodingError : public std::runtime_error {
    public:
        explicit EncodingError(const std::string& detail);
    };

    static constexpr const char* kFileName = "verification-codes.json";
    static constexpr const char* kLockFileName = "verification-codes.json.lock";
    static constexpr const char* kApplicationGroup = "QZT7XR2JN6.com.vantrell.QuillpostForGmail.AutoFill";
    static constexpr const char* kPrivateFolderName = "QuillpostVerificationCodes";
    static constexpr std::chrono::milliseconds kDefaultLockTimeout = SharedFile::kDefaultLockTimeout;

    // No folder selects the shared application-group folder. The folder is created when missing
    // and made owner-only (0700); the file is neither read nor created here.
    explicit VerificationCodeStore(std::optional<std::filesystem::path> directory,
                                   std::chrono::milliseconds lockTimeout = kDefaultLockTimeout);

    // The store the application uses: the shared folder in the native AutoFill mode
    // ("QuillpostNativeAutoFill"), otherwise its private folder, which the helper never reads.
    static VerificationCodeStore forApplication(const AppInfo& appInfo);
    static VerificationCodeStore forApplication(const AppInfo& appInfo, const std::filesystem::path& dataHome);

    // $XDG_DATA_HOME, or none when the user's data folder cannot be named.
    static std::optional<std::filesystem::path> userDataHome();
    static std::filesystem::path applicationGroupDirectory(const std::filesystem::path& dataHome);
    static std::filesystem::path privateDirectory(const std::filesystem::path& dataHome);

    const std::filesystem::path& fileURL() const { return fileURL_; }

    std::vector<VerificationCode> available() const;
    std::vector<VerificationCode> replace(const std::vector<VerificationCode>& codes) const;
    std::vector<VerificationCode> merge(const std::vector<VerificationCode>& codes,
                                        const std::set<std::string>& replacingIDs) const;
    // `now` in reference seconds. Fails with usedOrUnavailable when no stored code has `id`.
    VerificationCode consume(const std::string& id, double now) const;
    void clear() const;

private:
    struct Snapshot {
        std::vector<VerificationCode> codes;
        std::map<std::string, double> consumed;
    };

    template <class Body>
    auto update(Body body) const {
        using Result = decltype(body(std::declval<Snapshot&>()));
        if constexpr (std::is_void_v<Result>) {
            runCycle(body);
        } else {
            std::optional<Result> result;
            runCycle([&](Snapshot& snapshot) { result.emplace(body(snapshot)); });
            return std::move(*result);
        }
    }
    void runCycle(const std::function<void(Snapshot&)>& body) const;

    std::filesystem::path fileURL_;
    SharedFile file_;
};

}  // namespace quill
