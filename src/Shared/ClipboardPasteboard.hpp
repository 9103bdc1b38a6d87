#pragma once

#include <gdkmm/clipboard.h>

#include <memory>

#include "Shared/Pasteboard.hpp"

namespace quill {

// The desktop clipboard (Gdk::Clipboard) as the copy-code path's pasteboard. Main actor only.
//
// Emptying is held back until the end of the main-loop turn: a write that follows in the same
// turn replaces the content in one claim. On X11, emptying and then writing makes two
// selection claims whose owner notices arrive after both, and the notice of the empty claim
// leaves GDK believing another client owns the clipboard: the written text is lost.
class ClipboardPasteboard final : public Pasteboard {
public:
    explicit ClipboardPasteboard(Glib::RefPtr<Gdk::Clipboard> clipboard);
    // The clipboard of the default display.
    static ClipboardPasteboard general();

    void clearContents() override;
    bool setString(const std::string& text) override;

private:
    struct State {
        Glib::RefPtr<Gdk::Clipboard> clipboard;
        bool clearPending = false;
    };
    std::shared_ptr<State> state_;
};

}  // namespace quill
