/*
 * Lets a coroutine await the chooser's response signal. `choose` shares one Answer between the
 * signal handler, which records the folder and wakes the caller, and the awaiter, which suspends
 * until then and returns what was recorded. The waiting coroutine keeps the Answer alive, and the
 * Answer keeps the chooser alive.
 */
#include "ThreadDetail/Attachments/FolderChooserDialog.hpp"

#include <coroutine>
#include <functional>
#include <memory>

namespace quill::FolderChooserDialog {
namespace {

struct Answer {
    Glib::RefPtr<Gtk::FileChooserNative> chooser;
    std::optional<std::filesystem::path> folder;
    bool done = false;
    std::function<void()> resume;
};

struct AnswerAwaiter {
    std::shared_ptr<Answer> answer;
    bool await_ready() const noexcept { return answer->done; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> h) {
        // An answer that is already there means no suspension: false lets the coroutine carry on
        // at once.
        if (answer->done) return false;
        auto ctx = detail::chainOf(h);
        answer->resume = [ctx, h] { detail::resumeChain(ctx, h); };
        return true;
    }
    std::optional<std::filesystem::path> await_resume() const { return answer->folder; }
};

}  // namespace

Task<std::optional<std::filesystem::path>> choose(Gtk::Widget& anchor, std::string title, std::string message) {
    auto answer = std::make_shared<Answer>();
    auto* window = dynamic_cast<Gtk::Window*>(anchor.get_root());
    answer->chooser = window ? Gtk::FileChooserNative::create(title, *window, Gtk::FileChooser::Action::SELECT_FOLDER,
                                                              "Select", "Cancel")
                             : Gtk::FileChooserNative::create(title, Gtk::FileChooser::Action::SELECT_FOLDER, "Select",
                                                              "Cancel");
    answer->chooser->set_modal(true);
    // The desktop's chooser has no message line; the title says what the folder is for.
    (void)message;
    // A strong pointer here would form a cycle: the Answer owns the chooser, whose signal owns the
    // handler.
    std::weak_ptr<Answer> weak = answer;
    answer->chooser->signal_response().connect([weak](int response) {
        auto a = weak.lock();
        if (!a || a->done) return;
        if (response == Gtk::ResponseType::ACCEPT) {
            if (auto file = a->chooser->get_file()) {
                // The path is empty for a place with no local path; `folder` then stays unset, as
                // on cancel.
                std::string path = file->get_path();
                if (!path.empty()) a->folder = path;
            }
        }
        // Set before hiding, so a further response finds the question settled and cannot resume
        // the coroutine twice.
        a->done = true;
        a->chooser->hide();
        if (auto resume = std::move(a->resume)) resume();
    });
    answer->chooser->show();
    co_return co_await AnswerAwaiter{answer};
}

}  // namespace quill::FolderChooserDialog
