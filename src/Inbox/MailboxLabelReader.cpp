/*
 * Loads the stored labels, each joined with its account's address, on a serial executor with one
 * lazily made store context. A labels call runs readLabels there and hands back the finished
 * entries. Tasks on the executor hold the shared state and not the reader, so the state lasts as
 * long as a task needs it.
 */
#include "Inbox/MailboxLabelReader.hpp"

#include <map>

#include "Data/Account.hpp"
#include "Platform/Store/ModelContext.hpp"

namespace quill {

struct MailboxLabelReader::State {
    std::shared_ptr<ModelContainer> container;
    std::unique_ptr<ModelContext> context;  // made and used on the actor only

    ModelContext& ensureContext() {
        if (!context) context = std::make_unique<ModelContext>(*container);
        return *context;
    }
};

MailboxLabelReader::MailboxLabelReader(std::shared_ptr<ModelContainer> container)
    : state_(std::make_shared<State>()), actor_(std::make_unique<SerialExecutor>("mailbox-labels")) {
    state_->container = std::move(container);
}

MailboxLabelReader::~MailboxLabelReader() {
    // The context goes on the thread that made it, before the actor's thread ends.
    actor_->post([state = state_] { state->context.reset(); });
    actor_.reset();
}

// Addresses are gathered first, so that a label needs only a map lookup. A label with no account,
// or one whose account was not fetched, still yields an entry, without an address.
std::vector<SidebarLabelTree::Entry> MailboxLabelReader::readLabels(ModelContext& context) {
    std::map<std::int64_t, std::string> emails;
    for (const Account& account : context.fetch<Account>()) emails[account.id.rowId] = account.emailAddress;
    std::vector<SidebarLabelTree::Entry> entries;
    for (GmailLabel& label : context.fetch<GmailLabel>()) {
        std::optional<std::string> email;
        if (label.account) {
            auto it = emails.find(label.account->rowId);
            if (it != emails.end()) email = it->second;
        }
        entries.push_back({std::move(label), std::move(email)});
    }
    return entries;
}

Task<std::vector<SidebarLabelTree::Entry>> MailboxLabelReader::labels() {
    auto state = state_;
    co_return co_await actor_->run([state] { return readLabels(state->ensureContext()); });
}

}  // namespace quill
