/*
 * Stores, reads and deletes small secrets through libsecret's blocking calls, with the key as the
 * one lookup attribute. The text variants add a UTF-8 check and otherwise share the path of the
 * byte variants. A GError is turned into a KeychainError, so callers never handle library errors
 * or memory.
 */
#include "Auth/KeychainHelper.hpp"

#include <libsecret/secret.h>

#include "Platform/Text/UTF8.hpp"

namespace quill {

namespace {

// Static, so the pointer stays valid after the return. The entry with a null name ends the
// attribute list.
const SecretSchema* schema() {
    static const SecretSchema value = {
        KeychainHelper::kService,
        SECRET_SCHEMA_NONE,
        {
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &value;
}

// Takes ownership of `error`, which must not be null: code and message are copied before it is
// freed.
[[noreturn]] void throwFor(GError* error) {
    auto failure = KeychainHelper::KeychainError::unexpectedStatus(error->code, error->message ? error->message : "");
    g_error_free(error);
    throw failure;
}

void store(std::string_view bytes, const std::string& key, const char* contentType) {
    SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), contentType);
    std::string label = "Quillpost for Gmail: " + key;
    GError* error = nullptr;
    gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                        nullptr, &error, "account", key.c_str(), nullptr);
    // Released before the two checks, since both of them throw.
    secret_value_unref(value);
    if (error) throwFor(error);
    // A failure without a GError has no code, so -1 stands for it.
    if (!stored) throw KeychainHelper::KeychainError::unexpectedStatus(-1, "The secret was not stored.");
}

}  // namespace

KeychainHelper::KeychainError::KeychainError(Kind kind, std::int32_t status, std::string description)
    : kind_(kind), status_(status), description_(std::move(description)) {
    // An empty description gets a default by kind; unexpectedStatus passes a finished text and
    // returns here.
    if (!description_.empty()) return;
    switch (kind_) {
    case Kind::unexpectedStatus: description_ = "The secret store failed with status " + std::to_string(status_) + "."; break;
    case Kind::duplicateEntry: description_ = "The secret store already holds this item."; break;
    case Kind::itemNotFound: description_ = "The secret store holds no such item."; break;
    case Kind::encodingFailed: description_ = "The stored value is not valid text."; break;
    }
}

KeychainHelper::KeychainError KeychainHelper::KeychainError::unexpectedStatus(std::int32_t status, std::string detail) {
    std::string description = "The secret store failed with status " + std::to_string(status);
    // Status 2 with the detail "locked" ends in "status 2: locked"; without a detail it ends in
    // "status 2."
    description += detail.empty() ? "." : ": " + detail;
    return KeychainError(Kind::unexpectedStatus, status, std::move(description));
}

void KeychainHelper::save(std::string_view bytes, const std::string& key) {
    store(bytes, key, "application/octet-stream");
}

void KeychainHelper::saveString(std::string_view text, const std::string& key) {
    // Checked before storing, so refused text leaves an existing item as it was.
    if (!isValidUTF8WithoutNul(text)) throw KeychainError::encodingFailed();
    store(text, key, "text/plain");
}

std::string KeychainHelper::read(const std::string& key) {
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "account", key.c_str(), nullptr);
    if (error) {
        if (value) secret_value_unref(value);
        throwFor(error);
    }
    if (!value) throw KeychainError::itemNotFound();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // Copied by length, so zero bytes survive, and before the unref, because `bytes` belongs to
    // `value`.
    std::string result(bytes ? bytes : "", bytes ? length : 0);
    secret_value_unref(value);
    return result;
}

std::string KeychainHelper::readString(const std::string& key) {
    std::string bytes = read(key);
    // Needed on reading too, because save can put arbitrary bytes under the same key.
    if (!isValidUTF8WithoutNul(bytes)) throw KeychainError::encodingFailed();
    return bytes;
}

void KeychainHelper::remove(const std::string& key) {
    GError* error = nullptr;
    // Answers false without an error when there was nothing to delete.
    secret_password_clear_sync(schema(), nullptr, &error, "account", key.c_str(), nullptr);
    if (error) throwFor(error);
}

}  // namespace quill
