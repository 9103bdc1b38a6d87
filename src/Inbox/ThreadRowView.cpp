/*
 * Shows a thread in a grid of widgets that is filled again for each thread bound to it. setThread
 * rewrites every text, flag and style class that depends on the thread, while arrange places the
 * same widgets for the wide or the compact form and runs again only when that form changes. The
 * copy button is optional and has two visibilities, its slot's and its own; when both are on, the
 * sender's name gives way to it.
 */
#include "Inbox/ThreadRowView.hpp"

#include <glibmm/markup.h>

#include <set>

#include "Inbox/ThreadRowText.hpp"
#include "Shared/RelativeDate.hpp"
#include "Shared/ViewStyle.hpp"

namespace quill {

namespace {

constexpr const char* css = R"css(
.thread-row-count { font-size: 0.8em; font-weight: 500; padding: 1px 5px; border-radius: 999px;
  background-color: alpha(@theme_fg_color, 0.08); color: alpha(@theme_fg_color, 0.6); }
.thread-row-date { font-size: 0.92em; color: alpha(@theme_fg_color, 0.6); }
.thread-row-date.unread { font-weight: 600; }
.thread-row-paperclip { color: alpha(@theme_fg_color, 0.6); }
)css";

}  // namespace

ThreadRowView::ThreadRowView() {
    addStyleSheet(css);
    add_css_class("thread-row");
    set_column_spacing(6);
    set_row_spacing(4);
    set_hexpand(true);
    for (Gtk::Inscription* text : {&sender_, &subjectAndSnippet_}) {
        text->set_text_overflow(Gtk::Inscription::Overflow::ELLIPSIZE_END);
        // They take what their column gives them, one line high.
        text->set_min_chars(0);
        text->set_valign(Gtk::Align::CENTER);
    }
    senderArea_.set_child(sender_);
    copyCodeSlot_.set_halign(Gtk::Align::END);
    copyCodeSlot_.set_valign(Gtk::Align::CENTER);
    // Stays hidden until enableCopyCode puts a button in it.
    copyCodeSlot_.set_visible(false);
    senderArea_.add_overlay(copyCodeSlot_);
    subjectAndSnippet_.set_hexpand(true);
    paperclip_.set_from_icon_name("mail-attachment-symbolic");
    paperclip_.add_css_class("thread-row-paperclip");
    paperclip_.set_pixel_size(12);
    gtk_accessible_update_property(GTK_ACCESSIBLE(paperclip_.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, ("Has attachments"), -1);
    badge_.add_css_class("thread-row-count");
    badge_.set_valign(Gtk::Align::CENTER);
    date_.add_css_class("thread-row-date");
    date_.set_xalign(1);
    date_.set_size_request(60, -1);
    // compact_ starts false, so a new row has the wide arrangement. setCompact(false) on it
    // therefore does nothing.
    arrange();
}

std::string ThreadRowView::markup(const std::string& text, const std::vector<std::string>& terms,
                                  const std::string& attributes) {
    auto ranges = ThreadRowText::highlightRanges(text, terms);
    // Cutting at every range border keeps overlapping ranges from producing crossed spans. Terms
    // "abc" and "bcd" in "abcd" give ranges 0 to 3 and 1 to 4, the cuts 0, 1, 3, 4, and three
    // marked pieces side by side.
    std::set<std::size_t> cuts{0, text.size()};
    for (const auto& r : ranges) {
        cuts.insert(r.start);
        cuts.insert(r.end);
    }
    std::string out = attributes.empty() ? std::string() : "<span " + attributes + ">";
    // For an empty text the set holds just 0, so there is no piece to write.
    for (auto it = cuts.begin(); std::next(it) != cuts.end(); ++it) {
        std::size_t start = *it, end = *std::next(it);
        // Escaped only after cutting, because the ranges count bytes of the plain text: "&" is one
        // byte there and five as "&amp;".
        std::string piece = Glib::Markup::escape_text(text.substr(start, end - start));
        bool marked = false;
        // No range border falls inside a piece, so it lies wholly within a range or wholly outside
        // it.
        for (const auto& r : ranges) marked = marked || (r.start <= start && end <= r.end);
        out += marked ? "<span background=\"yellow\" foreground=\"black\">" + piece + "</span>" : piece;
    }
    if (!attributes.empty()) out += "</span>";
    return out;
}

void ThreadRowView::setThread(const GmailThread& thread, const std::vector<std::string>& terms) {
    bool unread = !thread.isRead;
    sender_.set_markup(markup(ThreadRowText::senderDisplay(thread.participantNames), terms,
                              unread ? "weight=\"semibold\"" : ""));
    std::string line = markup(ThreadRowText::subjectDisplay(thread.subject), terms, unread ? "weight=\"medium\"" : "");
    // The separator stands outside both spans and takes neither's attributes. Subject and snippet
    // are searched apart, so no match runs across it.
    line += " - ";
    line += markup(ThreadRowText::snippetDisplay(thread.snippet), terms, "alpha=\"60%\"");
    subjectAndSnippet_.set_markup(line);
    paperclip_.set_visible(thread.hasAttachments);
    std::string count = ThreadRowText::messageCountBadge(thread.messageCount);
    badge_.set_text(count);
    badge_.set_visible(!count.empty());
    date_.set_text(relativeString(thread.lastMessageDate));
    // The row may have shown an unread thread before, so the class has to be removed as well as
    // added.
    if (unread)
        date_.add_css_class("unread");
    else
        date_.remove_css_class("unread");
}

void ThreadRowView::enableCopyCode(VerificationCodeAutoFill& publisher, CopyVerificationCodeButton::CopyAction copy) {
    // A second call changes nothing: the first publisher and copy action stay.
    if (copyCode_) return;
    copyCode_ = Gtk::make_managed<CopyVerificationCodeButton>(publisher, std::move(copy));
    copyCodeSlot_.append(*copyCode_);
    copyCodeSlot_.set_visible(true);
    // The sender's name ends before the button instead of running under it.
    auto leaveRoom = [this] {
        int width = 0, height = 0;
        copyCode_->get_size_request(width, height);
        // Reads the requested width, which is known before any layout. A request of 28 leaves a
        // margin of 32; with the button hidden the name gets the full width back.
        sender_.set_margin_end(showsCopyCode() ? width + 4 : 0);
    };
    // Either visibility can change what showsCopyCode answers, so both are watched.
    copyCode_->property_visible().signal_changed().connect(leaveRoom);
    copyCodeSlot_.property_visible().signal_changed().connect(leaveRoom);
    // The signals report changes only, so the first margin is set by hand.
    leaveRoom();
}

void ThreadRowView::setCodeSource(ThreadCodeSource source) {
    if (copyCode_) copyCode_->setThread(std::move(source));
}

// Without a button the slot stays hidden whatever is asked.
void ThreadRowView::setShowCopyCode(bool show) { copyCodeSlot_.set_visible(show && copyCode_); }

bool ThreadRowView::showsCopyCode() const {
    return copyCode_ && copyCodeSlot_.get_visible() && copyCode_->get_visible();
}

void ThreadRowView::setCompact(bool compact) {
    if (compact == compact_) return;
    compact_ = compact;
    arrange();
}

void ThreadRowView::arrange() {
    // A widget can have only one parent, so children are taken out before they are attached again.
    // On the first call none has a parent yet. The copy slot belongs to the sender area and moves
    // with it.
    for (Gtk::Widget* child : std::vector<Gtk::Widget*>{&senderArea_, &subjectAndSnippet_, &paperclip_, &badge_, &date_})
        if (child->get_parent()) remove(*child);
    if (compact_) {
        // Compact form: the sender spans columns 0 to 2 above the subject, paperclip and badge,
        // and the date takes column 3 over both rows. The -1 lifts the fixed width of the wide
        // form.
        senderArea_.set_size_request(-1, -1);
        sender_.set_hexpand(true);
        attach(senderArea_, 0, 0, 3, 1);
        attach(subjectAndSnippet_, 0, 1);
        attach(paperclip_, 1, 1);
        attach(badge_, 2, 1);
        attach(date_, 3, 0, 1, 2);
        set_margin_top(4);
        set_margin_bottom(4);
        set_column_spacing(8);
    } else {
        // The column, not the label, is 200 wide: the label gives room to the copy button.
        senderArea_.set_size_request(200, -1);
        sender_.set_hexpand(false);
        attach(senderArea_, 0, 0);
        attach(subjectAndSnippet_, 1, 0);
        attach(paperclip_, 2, 0);
        attach(badge_, 3, 0);
        attach(date_, 4, 0);
        set_margin_top(12);
        set_margin_bottom(12);
        set_column_spacing(6);
    }
}

}  // namespace quill
