#include "Compose/EvolutionContactSource.hpp"

#include <libebook/libebook.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Log/Log.hpp"

namespace quill {

namespace {

const Logger& logger() {
    static const Logger log("SystemContacts");
    return log;
}

std::string text(const char* value) { return value ? value : ""; }

SystemContact systemContact(EContact* contact) {
    SystemContact out;
    std::string full = text(static_cast<const char*>(e_contact_get_const(contact, E_CONTACT_FULL_NAME)));
    if (full.empty()) {
        // No formatted name stored: given and family name, as the address book would write them.
        std::string given = text(static_cast<const char*>(e_contact_get_const(contact, E_CONTACT_GIVEN_NAME)));
        std::string family = text(static_cast<const char*>(e_contact_get_const(contact, E_CONTACT_FAMILY_NAME)));
        full = given.empty() || family.empty() ? given + family : given + " " + family;
    }
    if (!full.empty()) out.fullName = full;
    out.nickname = text(static_cast<const char*>(e_contact_get_const(contact, E_CONTACT_NICKNAME)));
    out.organizationName = text(static_cast<const char*>(e_contact_get_const(contact, E_CONTACT_ORG)));
    auto* emails = static_cast<GList*>(e_contact_get(contact, E_CONTACT_EMAIL));
    for (GList* e = emails; e; e = e->next) out.emailAddresses.push_back(text(static_cast<const char*>(e->data)));
    g_list_free_full(emails, g_free);
    return out;
}

// The query's words: the name, nickname and organisation are read as one text with a space
// between them, so a part of the query without a space lies within one of them.
std::vector<std::string> queryWords(const std::string& query) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find(' ', start);
        if (end == std::string::npos) end = query.size();
        if (end > start) words.push_back(query.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

}  // namespace

struct EvolutionContactSource::Registry {
    ESourceRegistry* registry = nullptr;
    // Open address books by source id: opening one waits for its backend, so each is opened
    // once and kept.
    std::map<std::string, EClient*> clients;
    ~Registry() {
        for (auto& [uid, client] : clients) g_object_unref(client);
        if (registry) g_object_unref(registry);
    }
};

EvolutionContactSource::EvolutionContactSource() = default;
EvolutionContactSource::~EvolutionContactSource() = default;

EvolutionContactSource::Registry* EvolutionContactSource::registry() {
    std::lock_guard lock(mutex_);
    if (registry_) return registry_.get();
    GError* error = nullptr;
    ESourceRegistry* made = e_source_registry_new_sync(nullptr, &error);
    if (!made) {
        if (!reportedUnavailable_) {
            reportedUnavailable_ = true;
            logger().error("The address book service is unavailable: %s", text(error ? error->message : nullptr));
        }
        g_clear_error(&error);
        return nullptr;
    }
    registry_ = std::make_unique<Registry>();
    registry_->registry = made;
    return registry_.get();
}

ContactSource::Access EvolutionContactSource::access() { return registry() ? Access::authorized : Access::denied; }

void EvolutionContactSource::enumerateContacts(const std::string& query,
                                               const std::function<bool(const SystemContact&)>& visit) {
    Registry* reg = registry();
    if (!reg) throw std::runtime_error("The address book service is unavailable.");

    // The address book narrows the search (its tests ignore case); the caller applies its own
    // rules to what comes back. Those match the query in the name, nickname and organisation
    // read as one text, so a query may span two of them: each of its words is asked for in
    // any field, and every word must be found.
    std::vector<EBookQuery*> tests;
    for (const std::string& word : queryWords(query)) {
        EBookQuery* fields[] = {
            e_book_query_field_test(E_CONTACT_FULL_NAME, E_BOOK_QUERY_CONTAINS, word.c_str()),
            e_book_query_field_test(E_CONTACT_GIVEN_NAME, E_BOOK_QUERY_CONTAINS, word.c_str()),
            e_book_query_field_test(E_CONTACT_FAMILY_NAME, E_BOOK_QUERY_CONTAINS, word.c_str()),
            e_book_query_field_test(E_CONTACT_NICKNAME, E_BOOK_QUERY_CONTAINS, word.c_str()),
            e_book_query_field_test(E_CONTACT_ORG, E_BOOK_QUERY_CONTAINS, word.c_str()),
            e_book_query_field_test(E_CONTACT_EMAIL, E_BOOK_QUERY_CONTAINS, word.c_str()),
        };
        tests.push_back(e_book_query_or(static_cast<int>(std::size(fields)), fields, TRUE));
    }
    tests.push_back(e_book_query_field_exists(E_CONTACT_EMAIL));
    EBookQuery* combined = e_book_query_and(static_cast<int>(tests.size()), tests.data(), TRUE);
    gchar* sexp = e_book_query_to_string(combined);
    e_book_query_unref(combined);

    GList* sources = e_source_registry_list_enabled(reg->registry, E_SOURCE_EXTENSION_ADDRESS_BOOK);
    bool stop = false, answered = false;
    std::string failure;
    std::lock_guard lock(mutex_);
    for (GList* s = sources; s && !stop; s = s->next) {
        GError* error = nullptr;
        std::string uid = text(e_source_get_uid(E_SOURCE(s->data)));
        EClient*& client = reg->clients[uid];
        if (!client) client = e_book_client_connect_sync(E_SOURCE(s->data), kConnectSeconds, nullptr, &error);
        if (!client) {
            failure = text(error ? error->message : nullptr);
            g_clear_error(&error);
            reg->clients.erase(uid);
            continue;
        }
        GSList* contacts = nullptr;
        if (e_book_client_get_contacts_sync(E_BOOK_CLIENT(client), sexp, &contacts, nullptr, &error)) {
            answered = true;
        } else {
            // Opened again at the next search (the service may have restarted).
            failure = text(error ? error->message : nullptr);
            g_clear_error(&error);
            g_object_unref(client);
            reg->clients.erase(uid);
        }
        for (GSList* c = contacts; c && !stop; c = c->next) stop = !visit(systemContact(E_CONTACT(c->data)));
        g_slist_free_full(contacts, g_object_unref);
    }
    g_list_free_full(sources, g_object_unref);
    g_free(sexp);
    // One book that fails (a remote one offline) leaves the others' answers standing.
    if (!answered && !failure.empty()) throw std::runtime_error(failure);
}

}  // namespace quill
