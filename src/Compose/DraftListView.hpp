#pragma once

// The Drafts destination of the mailbox: the mailbox's thread list for the label "DRAFT"
// titled "Drafts". A row opens the thread's stored draft in a new compose window instead of
// the reader (a draft not stored yet is synchronised first; that opening runs to its end even
// when the list has gone), the list's refresh lists the label again and then synchronises
// the drafts, and each time the list comes on screen the account's drafts are synchronised.
// The behaviour is DraftListModel's; this binds it to the thread list.

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>

#include "Compose/DraftListModel.hpp"
#include "Inbox/ThreadListModel.hpp"
#include "Inbox/ThreadListView.hpp"
#include "Platform/Concurrency/TaskScope.hpp"
#include "Platform/Store/ModelContainer.hpp"

namespace quill {

class DraftListView : public Gtk::Box {
public:
    // `services` are those the mailbox lends its other lists; `environment` outlives every
    // opening started here (the application's lives for the process).
    DraftListView(std::optional<std::string> accountEmail, std::shared_ptr<ModelContainer> container,
                  ThreadListServices services, DraftListEnvironment& environment);
    ~DraftListView() override;

    DraftListModel& model() { return model_; }
    ThreadListView& threadList() { return *list_; }

protected:
    void on_map() override;

private:
    void openDraftThread(const std::string& threadId);

    std::shared_ptr<ModelContainer> container_;
    DraftListEnvironment& environment_;
    DraftListModel model_;
    ThreadListView* list_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    TaskScope tasks_;  // last: its tasks use the members above
};

}  // namespace quill
