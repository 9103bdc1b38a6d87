/*
 * Puts text on a GDK clipboard and delays clearing, so that a clear followed at once by new text
 * becomes one change. clearContents() marks the shared State and queues an idle callback;
 * setString() removes the mark, which leaves that callback nothing to do.
 */
#include "Shared/ClipboardPasteboard.hpp"

#include <gdkmm/contentprovider.h>
#include <gdkmm/display.h>
#include <glibmm/main.h>

namespace quill {

ClipboardPasteboard::ClipboardPasteboard(Glib::RefPtr<Gdk::Clipboard> clipboard)
    : state_(std::make_shared<State>(State{std::move(clipboard), false})) {}

ClipboardPasteboard ClipboardPasteboard::general() { return ClipboardPasteboard(Gdk::Display::get_default()->get_clipboard()); }

void ClipboardPasteboard::clearContents() {
    if (state_->clearPending) return;
    state_->clearPending = true;
    // A weak pointer lets the callback do nothing if the State is gone by then.
    std::weak_ptr<State> weak = state_;
    Glib::signal_idle().connect_once([weak] {
        auto state = weak.lock();
        if (!state || !state->clearPending) return;
        state->clearPending = false;
        state->clipboard->unset_content();
    });
}

bool ClipboardPasteboard::setString(const std::string& text) {
    // Remembered so that a refused text still leads to the clear.
    const bool clear = state_->clearPending;
    state_->clearPending = false;
    Glib::Value<Glib::ustring> value;
    value.init(Glib::Value<Glib::ustring>::value_type());
    value.set(text);
    if (state_->clipboard->set_content(Gdk::ContentProvider::create(value))) return true;
    // Refused: the clipboard is still emptied, as asked.
    if (clear) state_->clipboard->unset_content();
    return false;
}

}  // namespace quill
