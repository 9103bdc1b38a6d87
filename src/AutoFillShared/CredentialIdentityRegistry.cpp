/*
 * Keeps a flag and a list of identities as one JSON object in a SharedFile. Both getters decode
 * the file afresh and hold nothing in memory between calls. Changes all go through update, which
 * locks the file, decodes it, lets a callback edit the result and writes the whole object back
 * before the lock is released. Content that does not decode is signalled inside as Undecodable,
 * and reaches the caller of a getter or a change as RegistryError.
 */
#include "AutoFillShared/CredentialIdentityRegistry.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "AutoFillShared/VerificationCodeStore.hpp"

namespace quill {

namespace {

// Kept apart from I/O and lock errors so that update can start over on bad content without also
// overwriting a file it merely failed to read.
class Undecodable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs in the constructor's initializer list, so a missing data folder makes construction itself
// throw.
std::filesystem::path chosenFolder(std::optional<std::filesystem::path> directory) {
    if (directory) return std::move(*directory);
    auto dataHome = VerificationCodeStore::userDataHome();
    if (!dataHome) throw CredentialIdentityRegistry::RegistryError("no user data folder");
    return VerificationCodeStore::applicationGroupDirectory(*dataHome);
}

std::string requiredString(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        throw Undecodable(std::string("an identity's \"") + key + "\" is missing or not a string");
    return it->get<std::string>();
}

const char* typeName(CredentialServiceIdentifier::IdentifierType type) {
    return type == CredentialServiceIdentifier::IdentifierType::URL ? "URL" : "domain";
}

// The match is exact: "url" is refused, and through decode that refuses the whole file.
CredentialServiceIdentifier::IdentifierType typeNamed(const std::string& name) {
    if (name == "domain") return CredentialServiceIdentifier::IdentifierType::domain;
    if (name == "URL") return CredentialServiceIdentifier::IdentifierType::URL;
    throw Undecodable("unknown service identifier type \"" + name + "\"");
}

nlohmann::json parsed(const std::string& text) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        throw Undecodable(e.what());
    }
}

}  // namespace

const char* CredentialIdentityRegistry::RegistryError::what() const noexcept {
    return "The AutoFill code list shared with the helper could not be read or changed.";
}

CredentialIdentityRegistry::CredentialIdentityRegistry(std::optional<std::filesystem::path> directory,
                                                       std::chrono::milliseconds lockTimeout)
    : file_(chosenFolder(std::move(directory)), kFileName, lockTimeout) {}

namespace {

struct Content {
    bool enabled = false;
    std::vector<CredentialIdentity> identities;
};

// Strict: one malformed identity rejects the whole list. Unknown keys are ignored here and
// disappear with the next write, since encode knows just these fields.
Content decode(const std::optional<std::string>& text) {
    Content content;
    // Empty text is not valid JSON, so it has to be caught before parsing.
    if (!text || text->empty()) return content;
    const auto root = parsed(*text);
    if (!root.is_object()) throw Undecodable("the content is not an object");
    auto enabled = root.find("enabled");
    if (enabled == root.end() || !enabled->is_boolean()) throw Undecodable("\"enabled\" is missing or not a Boolean");
    content.enabled = enabled->get<bool>();
    auto identities = root.find("identities");
    if (identities == root.end() || !identities->is_array())
        throw Undecodable("\"identities\" is missing or not an array");
    for (const auto& element : *identities) {
        if (!element.is_object()) throw Undecodable("an identity is not an object");
        content.identities.push_back(CredentialIdentity{
            CredentialServiceIdentifier{requiredString(element, "serviceIdentifier"),
                                        typeNamed(requiredString(element, "serviceIdentifierType"))},
            requiredString(element, "label"),
            requiredString(element, "recordIdentifier"),
        });
    }
    return content;
}

// What survives of a file that does not decode: its "enabled" when that still reads.
bool enabledOf(const std::optional<std::string>& text) {
    if (!text) return false;
    // With exceptions off, a syntax error gives a discarded value, which is not an object and so
    // reads as false.
    const auto root = nlohmann::json::parse(*text, nullptr, false);
    if (!root.is_object()) return false;
    // For {"enabled": true, "identities": 5} decode throws, yet this still returns true.
    auto enabled = root.find("enabled");
    return enabled != root.end() && enabled->is_boolean() && enabled->get<bool>();
}

// The ordered type writes the keys in the order they are set here; the plain json type would sort
// them by name.
std::string encode(bool enabled, const std::vector<CredentialIdentity>& identities) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& identity : identities) {
        nlohmann::ordered_json element;
        element["serviceIdentifier"] = identity.serviceIdentifier.identifier;
        element["serviceIdentifierType"] = typeName(identity.serviceIdentifier.type);
        element["label"] = identity.label;
        element["recordIdentifier"] = identity.recordIdentifier;
        list.push_back(std::move(element));
    }
    nlohmann::ordered_json root;
    root["enabled"] = enabled;
    root["identities"] = std::move(list);
    try {
        // dump throws when a string is not valid UTF-8. That happens before the session writes, so
        // the old file stays.
        return root.dump();
    } catch (const nlohmann::json::exception& e) {
        throw CredentialIdentityRegistry::RegistryError(e.what());
    }
}

}  // namespace

template <class Change>
void CredentialIdentityRegistry::update(WhenUnreadable whenUnreadable, Change change) const {
    try {
        // lock() opens the folder but does not create it, so this must come first.
        SharedFile::createFolder(file_.directory());
        // The session lives to the end of this block, so no other writer that takes the lock can
        // slip in between the read and the write.
        const auto session = file_.lock();
        const auto text = session.read();
        Content content;
        try {
            content = decode(text);
        } catch (const Undecodable&) {
            // The rethrown error leaves the inner handler and is turned into a RegistryError by
            // the outer one.
            if (whenUnreadable == WhenUnreadable::fail) throw;
            // decode threw before assigning, so content still has no identities; just the flag is
            // rescued.
            content.enabled = enabledOf(text);
        }
        if (!change(content)) return;
        session.write(encode(content.enabled, content.identities));
    } catch (const RegistryError&) {
        // Needed ahead of the general handler, which would replace the detail with the fixed text
        // of what().
        throw;
    } catch (const std::exception& e) {
        throw RegistryError(e.what());
    }
}

namespace {

// Takes no lock: a writer swaps in the new file by renaming, so a reader gets either the old or
// the new content whole.
Content readContent(const SharedFile& file) {
    try {
        return decode(file.read());
    } catch (const std::exception& e) {
        throw CredentialIdentityRegistry::RegistryError(e.what());
    }
}

}  // namespace

// Decodes the list too, so a malformed identity makes this throw as well.
bool CredentialIdentityRegistry::isEnabled() const { return readContent(file_).enabled; }

std::vector<CredentialIdentity> CredentialIdentityRegistry::identities() const {
    return readContent(file_).identities;
}

void CredentialIdentityRegistry::setEnabled(bool enabled) const {
    // Starting over here would silently drop the identities, so an undecodable file is an error. A
    // write follows even when the flag already had this value.
    update(WhenUnreadable::fail, [&](Content& content) {
        content.enabled = enabled;
        return true;
    });
}

void CredentialIdentityRegistry::replaceAll(std::vector<CredentialIdentity> identities) const {
    update(WhenUnreadable::startOver, [&](Content& content) {
        // Moving out of the argument is fine because update calls the callback at most once.
        content.identities = std::move(identities);
        return true;
    });
}

void CredentialIdentityRegistry::removeAll() const {
    update(WhenUnreadable::startOver, [](Content& content) {
        content.identities.clear();
        return true;
    });
}

void CredentialIdentityRegistry::remove(const std::string& recordIdentifier) const {
    update(WhenUnreadable::fail, [&](Content& content) {
        // erase_if returns how many it removed: 2 matches give true and a write, 0 gives false and
        // the file is not touched.
        return std::erase_if(content.identities, [&](const CredentialIdentity& identity) {
                   return identity.recordIdentifier == recordIdentifier;
               }) > 0;
    });
}

}  // namespace quill
