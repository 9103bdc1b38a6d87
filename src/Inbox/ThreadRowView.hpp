#pragma once

// One conversation as one row: sender, subject and snippet, paperclip, message count and
// age. Wide (one line, fixed sender and date columns) from 500 pixels on, two lines below.
// Pure display; the list binds a thread to it again whenever that thread changes. The only
// control is the copy-code button over the trailing end of the sender area, which acts and
// shows by itself.

#include <gtkmm/box.h>
#include <gtkmm/grid.h>
#include <gtkmm/image.h>
#include <gtkmm/inscription.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>

#include <string>
#include <vector>

#include "AutoFill/CopyVerificationCodeButton.hpp"
#include "Data/GmailThread.hpp"

namespace quill {

class ThreadRowView final : public Gtk::Grid {
public:
    ThreadRowView();

    void setThread(const GmailThread& thread, const std::vector<std::string>& highlightTerms = {});
    void setCompact(bool compact);
    bool isCompact() const { return compact_; }

    // Gives the row its copy-code button (once; a row without it never shows one).
    void enableCopyCode(VerificationCodeAutoFill& publisher, CopyVerificationCodeButton::CopyAction copy);
    // What the button reads of the bound thread; call with every bind.
    void setCodeSource(ThreadCodeSource source);
    // Whether the button is placed at all (selection rows never show it).
    void setShowCopyCode(bool show);
    // None without enableCopyCode.
    CopyVerificationCodeButton* copyCodeButton() { return copyCode_; }
    // Whether a user sees the button now.
    bool showsCopyCode() const;

    const Gtk::Inscription& senderLabel() const { return sender_; }
    const Gtk::Inscription& subjectLabel() const { return subjectAndSnippet_; }
    const Gtk::Label& dateLabel() const { return date_; }
    const Gtk::Label& countBadge() const { return badge_; }
    const Gtk::Image& paperclip() const { return paperclip_; }

    // Pango markup of `text` with the ranges marked black on yellow, `attributes` (span
    // attributes, may be empty) over the whole.
    static std::string markup(const std::string& text, const std::vector<std::string>& highlightTerms,
                              const std::string& attributes);

private:
    void arrange();

    Gtk::Overlay senderArea_;
    // The two long texts are inscriptions: their size does not follow their text, so a row
    // bound to another thread is drawn again without being measured again.
    Gtk::Inscription sender_;
    Gtk::Box copyCodeSlot_;
    CopyVerificationCodeButton* copyCode_ = nullptr;
    Gtk::Inscription subjectAndSnippet_;
    Gtk::Image paperclip_;
    Gtk::Label badge_;
    Gtk::Label date_;
    bool compact_ = false;
};

}  // namespace quill
