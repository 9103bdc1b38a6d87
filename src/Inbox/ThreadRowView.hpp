#pragma once

// One conversation as one row: sender, subject and snippet, paperclip, message count and
// age. Wide (one line, fixed sender and date columns) from 500 pixels on, two lines below.
// Pure display; the list binds a thread to it again whenever that thread changes.

#include <gtkmm/box.h>
#include <gtkmm/grid.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <string>
#include <vector>

#include "Data/GmailThread.hpp"

namespace quill {

class ThreadRowView final : public Gtk::Grid {
public:
    ThreadRowView();

    void setThread(const GmailThread& thread, const std::vector<std::string>& highlightTerms = {});
    void setCompact(bool compact);
    bool isCompact() const { return compact_; }

    const Gtk::Label& senderLabel() const { return sender_; }
    const Gtk::Label& subjectLabel() const { return subjectAndSnippet_; }
    const Gtk::Label& dateLabel() const { return date_; }
    const Gtk::Label& countBadge() const { return badge_; }
    const Gtk::Image& paperclip() const { return paperclip_; }

    // Pango markup of `text` with the ranges marked black on yellow, `attributes` (span
    // attributes, may be empty) over the whole.
    static std::string markup(const std::string& text, const std::vector<std::string>& highlightTerms,
                              const std::string& attributes);

private:
    void arrange();

    Gtk::Label sender_;
    Gtk::Label subjectAndSnippet_;
    Gtk::Image paperclip_;
    Gtk::Label badge_;
    Gtk::Label date_;
    bool compact_ = false;
};

}  // namespace quill
