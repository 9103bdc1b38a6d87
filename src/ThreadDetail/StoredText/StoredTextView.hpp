#pragma once

// The words of a message whose page could not be shown, in a box of its own that scrolls:
// a list of the text's rows (StoredTextRows) of which only those in sight are laid out, so
// that a text of megabytes costs the main loop about a screenful, when it is shown and when
// its width changes. The box grows with a short text and stops at three quarters of the
// conversation's visible height; a longer text scrolls inside it. The text is read and cut
// on a worker. Each row's words can be selected and copied. Find's current match is marked
// and its row scrolled into sight.

#include <gtkmm.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ThreadDetail/MessagePage/MessageBodyFind.hpp"
#include "ThreadDetail/StoredText/StoredTextRows.hpp"

namespace quill {

class StoredTextView : public Gtk::Widget {
public:
    StoredTextView();
    ~StoredTextView() override;

    // Reads the text with `read` on a worker, cuts it into rows there, then shows it (and is
    // hidden while it is empty). What was shown before goes at once.
    void show(std::function<std::string()> read);
    // Shows nothing; a read under way is dropped.
    void clear();
    // Marks the request's current match and scrolls its row into sight (once the text is
    // read); none, or a request without a current match: nothing is marked.
    void showMatch(const std::optional<MessageBodyFindRequest>& request);

    // Told each time a text read is shown: find may count its matches in the rows.
    std::function<void()> onRowsShown;

    // The text shown; empty until it has been read.
    std::string text() const { return rows_ ? rows_->text() : std::string(); }
    const std::shared_ptr<const StoredTextRows>& rows() const { return rows_; }
    Gtk::ScrolledWindow& scroller() { return scroller_; }
    // The first row marked, and the row widgets laid out now.
    std::optional<std::size_t> markedRow() const;
    std::size_t rowsLaidOut() const { return bound_.size(); }
    const Gtk::Label* laidOutRow(std::size_t row) const {
        auto it = bound_.find(row);
        return it == bound_.end() ? nullptr : it->second;
    }
    // The tallest the box grows when no conversation encloses it.
    static constexpr int kTallestAlone = 480;

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    void setRows(std::shared_ptr<const StoredTextRows> rows);
    void markRow(std::size_t row, Gtk::Label& label) const;
    // The tallest the box is: three quarters of the enclosing scroller's height.
    int tallest() const;
    void followEnclosingScroll();
    void resizeNextFrame();

    Gtk::ScrolledWindow scroller_;
    Gtk::ListView list_;
    std::shared_ptr<const StoredTextRows> rows_;
    std::optional<MessageBodyFindRequest> request_;
    std::optional<StoredTextRows::Match> mark_;
    std::map<std::size_t, Gtk::Label*> bound_;  // the rows laid out, by position
    int reading_ = 0;                           // counts the reads begun: only the latest one shows
    // The list is given its rows a screenful a frame until it has made all the row widgets it
    // keeps (GTK's list keeps about 200), then the rest at once.
    static constexpr std::size_t kRowsAFrame = 40;
    static constexpr std::size_t kMostRowsLaidOut = 200;
    bool growing_ = false;
    sigc::connection growth_;
    sigc::connection enclosingWatch_;
    sigc::connection mapWatch_;
    guint resizeTick_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quill
