#pragma once

// Reads every stored label with its account's address on a store actor of its own, so the
// sidebar and the label picker never make the main loop wait for SQLite.

#include <memory>
#include <vector>

#include "Inbox/SidebarLabelTree.hpp"
#include "Platform/Concurrency/Executor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Store/ModelContainer.hpp"

namespace quill {

class ModelContext;

class MailboxLabelReader {
public:
    explicit MailboxLabelReader(std::shared_ptr<ModelContainer> container);
    ~MailboxLabelReader();
    MailboxLabelReader(const MailboxLabelReader&) = delete;
    MailboxLabelReader& operator=(const MailboxLabelReader&) = delete;

    // In the store's order; throws the store's error.
    Task<std::vector<SidebarLabelTree::Entry>> labels();

    static std::vector<SidebarLabelTree::Entry> readLabels(ModelContext& context);

private:
    struct State;
    std::shared_ptr<State> state_;
    std::unique_ptr<SerialExecutor> actor_;
};

}  // namespace quill
