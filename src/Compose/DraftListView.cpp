#include "Compose/DraftListView.hpp"

namespace quill {

DraftListView::DraftListView(std::optional<std::string> accountEmail, std::shared_ptr<ModelContainer> container,
                             ThreadListServices services, DraftListEnvironment& environment)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      container_(std::move(container)),
      environment_(environment),
      model_(accountEmail, container_->mainContext(), environment) {
    ThreadListConfiguration configuration;
    configuration.labelId = DraftListModel::kLabelID;
    configuration.title = DraftListModel::kTitle;
    configuration.accountEmail = model_.accountEmail();
    // The list's model outlives this view in the tasks the list hands its refresh and paging
    // to: these reach the view only while it is there.
    std::weak_ptr<bool> alive = alive_;
    configuration.onOpenThread = [this, alive](const GmailThread& thread) {
        if (!alive.expired()) openDraftThread(thread.threadId);
    };
    configuration.onRefresh = [this, alive]() -> Task<void> {
        if (!alive.expired()) co_await model_.refresh();
    };
    auto list = std::make_shared<ThreadListModel>(container_, std::move(configuration), std::move(services));
    list_ = Gtk::make_managed<ThreadListView>(list);
    list_->set_vexpand(true);
    append(*list_);
}

DraftListView::~DraftListView() { *alive_ = false; }

void DraftListView::on_map() {
    Gtk::Box::on_map();
    tasks_.spawn([this]() -> Task<void> { co_await model_.appeared(); });
}

void DraftListView::openDraftThread(const std::string& threadId) {
    // Not tied to the list: a window may still open after the user has left the Drafts.
    // The opening keeps what it uses: the store and a model of its own for this account.
    std::optional<std::string> account = model_.activeAccountEmail();
    spawnDetached([container = container_, &environment = environment_, account, threadId]() -> Task<void> {
        DraftListModel opening(account, container->mainContext(), environment);
        co_await opening.openDraftThread(threadId);
    });
}

}  // namespace quill
