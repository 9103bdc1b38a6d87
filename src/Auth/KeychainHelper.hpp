#pragma once

// The application's only access to secret storage: small values (each account's OAuth
// tokens and their expiry) kept in the desktop's Secret Service (gnome-keyring, KWallet) as
// one item per key, all under the schema "com.vantrell.QuillpostForGmail" with the key in
// the attribute "account". Synchronous: it talks D-Bus, so call it off the main thread (the
// token provider calls it on its actor).

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace quill {

class KeychainHelper {
public:
    static constexpr const char* kService = "com.vantrell.QuillpostForGmail";

    class KeychainError : public std::exception {
    public:
        enum class Kind { unexpectedStatus, duplicateEntry, itemNotFound, encodingFailed };

        static KeychainError unexpectedStatus(std::int32_t status, std::string detail = {});
        static KeychainError itemNotFound() { return KeychainError(Kind::itemNotFound, 0, {}); }
        static KeychainError encodingFailed() { return KeychainError(Kind::encodingFailed, 0, {}); }

        Kind kind() const { return kind_; }
        // The Secret Service's error code for unexpectedStatus; 0 otherwise.
        std::int32_t status() const { return status_; }
        const char* what() const noexcept override { return description_.c_str(); }
        bool operator==(const KeychainError& other) const { return kind_ == other.kind_ && status_ == other.status_; }

    private:
        KeychainError(Kind kind, std::int32_t status, std::string description);
        Kind kind_;
        std::int32_t status_;
        std::string description_;
    };

    KeychainHelper() = delete;

    // Afterwards the item for `key` holds exactly `bytes` (an existing one is replaced).
    static void save(std::string_view bytes, const std::string& key);
    // Stores the text's UTF-8 bytes; text that is not valid UTF-8 fails with encodingFailed
    // and nothing is stored.
    static void saveString(std::string_view text, const std::string& key);
    // The item's bytes; itemNotFound when there is none.
    static std::string read(const std::string& key);
    // The item's bytes as UTF-8 text; encodingFailed when they are not valid UTF-8.
    static std::string readString(const std::string& key);
    // Afterwards no item exists for `key`; a missing item is no error.
    static void remove(const std::string& key);
};

}  // namespace quill
