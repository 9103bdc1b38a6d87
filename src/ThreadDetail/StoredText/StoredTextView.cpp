#include "ThreadDetail/StoredText/StoredTextView.hpp"

#include <algorithm>
#include <utility>

#include "Platform/Concurrency/Executor.hpp"
#include "Shared/ViewStyle.hpp"

namespace quill {
namespace {

// An item for each row the list has been given; a row's words are taken from the rows by its
// position when it is laid out, so that nothing is made for the rows out of sight.
// (The interface comes before the object: its class is set up before the object is made.)
class RowPlaces : public Gio::ListModel, public Glib::Object {
public:
    static Glib::RefPtr<RowPlaces> create(std::size_t count) {
        return Glib::make_refptr_for_instance(new RowPlaces(count));
    }
    // Gives the list `count` more rows, at most; whether it has them all now.
    bool addRows(std::size_t count) {
        guint added = static_cast<guint>(std::min<std::size_t>(count, total_ - shown_));
        guint at = std::exchange(shown_, shown_ + added);
        if (added) items_changed(at, 0, added);
        return shown_ == total_;
    }

protected:
    explicit RowPlaces(std::size_t count)
        : Glib::ObjectBase("QuillpostStoredTextRowPlaces"), total_(static_cast<guint>(count)) {}
    GType get_item_type_vfunc() override { return G_TYPE_OBJECT; }
    guint get_n_items_vfunc() override { return shown_; }
    gpointer get_item_vfunc(guint position) override {
        return position < shown_ ? g_object_new(G_TYPE_OBJECT, nullptr) : nullptr;
    }

private:
    guint total_;
    guint shown_ = 0;
};

// A row's label takes the list's width, never asks for its text's own: a wrapping label's
// widths cost two layouts of its whole text (one a word a line), which the list would pay for
// every row it keeps at each width change.
class RowLabel : public Gtk::Label {
public:
    RowLabel() : Glib::ObjectBase("QuillpostStoredTextRowLabel") {}

protected:
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override {
        if (orientation == Gtk::Orientation::HORIZONTAL) {
            minimum = natural = 0;
            minimumBaseline = naturalBaseline = -1;
            return;
        }
        Gtk::Label::measure_vfunc(orientation, forSize, minimum, natural, minimumBaseline, naturalBaseline);
    }
};

// The rows read as text, not as a list: no padding, hover or selection colour.
constexpr const char* kStyle =
    "listview.stored-text, listview.stored-text > row, listview.stored-text > row:hover, "
    "listview.stored-text > row:selected, listview.stored-text > row:focus { background: none; padding: 0; "
    "min-height: 0; outline: none; }";

}  // namespace

StoredTextView::StoredTextView() : Glib::ObjectBase("QuillpostStoredTextView") {
    addStyleSheet(kStyle);
    set_hexpand(true);
    scroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller_.set_propagate_natural_height(true);
    scroller_.set_has_frame(true);
    list_.add_css_class("stored-text");
    auto factory = Gtk::SignalListItemFactory::create();
    factory->signal_setup().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto* label = Gtk::make_managed<RowLabel>();
        label->set_xalign(0);
        label->set_wrap(true);
        label->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
        label->set_selectable(true);
        label->set_margin_start(6);
        label->set_margin_end(6);
        item->set_child(*label);
        item->set_activatable(false);
        item->set_selectable(false);
    });
    factory->signal_bind().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto* label = dynamic_cast<Gtk::Label*>(item->get_child());
        std::size_t position = item->get_position();
        if (!label || !rows_ || position >= rows_->size()) return;
        label->set_text(rows_->row(position));
        markRow(position, *label);
        bound_[position] = label;
    });
    factory->signal_unbind().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto it = bound_.find(item->get_position());
        if (it != bound_.end() && it->second == item->get_child()) bound_.erase(it);
    });
    list_.set_factory(factory);
    list_.set_model(Gtk::NoSelection::create(RowPlaces::create(0)));
    scroller_.set_child(list_);
    scroller_.set_parent(*this);
    set_visible(false);
    mapWatch_ = signal_map().connect([this] { followEnclosingScroll(); });
}

StoredTextView::~StoredTextView() {
    alive_.reset();
    growth_.disconnect();
    enclosingWatch_.disconnect();
    mapWatch_.disconnect();
    if (resizeTick_) remove_tick_callback(resizeTick_);
    scroller_.unparent();
}

void StoredTextView::show(std::function<std::string()> read) {
    setRows(nullptr);
    std::weak_ptr<bool> alive = alive_;
    // A large body's text takes a while to read and to cut: off the main loop.
    workerPool().post([alive, read = std::move(read), wait = ++reading_, this] {
        auto rows = std::make_shared<const StoredTextRows>(read());
        mainActor().post([alive, rows = std::move(rows), wait, this] {
            if (!alive.expired() && wait == reading_) setRows(rows);
        });
    });
}

void StoredTextView::clear() {
    ++reading_;
    growth_.disconnect();
    setRows(nullptr);
}

void StoredTextView::setRows(std::shared_ptr<const StoredTextRows> rows) {
    rows_ = std::move(rows);
    mark_.reset();
    std::size_t count = rows_ ? rows_->size() : 0;
    // The new rows may be laid out as soon as the list has them.
    bound_.clear();
    growth_.disconnect();
    auto places = RowPlaces::create(count);
    list_.set_model(Gtk::NoSelection::create(places));
    scroller_.get_vadjustment()->set_value(0);
    set_visible(count > 1 || (count == 1 && !rows_->row(0).empty()));
    queue_resize();
    // The list makes a row widget for each of its first couple of hundred rows at once:
    // given a screenful a frame, it makes them a frame's worth at a time.
    growing_ = !places->addRows(kRowsAFrame);
    if (growing_)
        growth_ = Glib::signal_timeout().connect(
            [this, places] {
                growing_ = !places->addRows(bound_.size() >= kMostRowsLaidOut ? rows_->size() : kRowsAFrame);
                if (!growing_ && request_) showMatch(request_);
                return growing_;
            },
            16, Glib::PRIORITY_DEFAULT_IDLE);
    if (rows_) showMatch(request_);
    if (rows_ && onRowsShown) onRowsShown();
}

void StoredTextView::showMatch(const std::optional<MessageBodyFindRequest>& request) {
    request_ = request;
    std::optional<StoredTextRows::Match> next;
    if (rows_ && request && request->activeMatchIndex) next = rows_->match(request->query, *request->activeMatchIndex);
    std::optional<StoredTextRows::Match> old = std::exchange(mark_, next);
    // The rows of the match marked before, and of this one (a match may go on into the rows
    // after its first).
    for (const auto& match : {old, next}) {
        if (!match) continue;
        for (auto it = bound_.lower_bound(match->start.row); it != bound_.end() && it->first <= match->end.row; ++it)
            markRow(it->first, *it->second);
    }
    if (!next) return;
    // Scrolled to once the list has all its rows.
    if (growing_) return;
    list_.activate_action("list.scroll-to-item", Glib::Variant<guint32>::create(static_cast<guint32>(next->start.row)));
}

std::optional<std::size_t> StoredTextView::markedRow() const {
    if (!mark_) return std::nullopt;
    return mark_->start.row;
}

void StoredTextView::markRow(std::size_t row, Gtk::Label& label) const {
    PangoAttrList* attributes = pango_attr_list_new();
    if (auto covered = mark_ ? rows_->covered(*mark_, row) : std::nullopt) {
        // As the page marks find's current match.
        for (PangoAttribute* attribute :
             {pango_attr_background_new(0xFFFF, 0x9500, 0), pango_attr_foreground_new(0, 0, 0)}) {
            attribute->start_index = static_cast<guint>(covered->first);
            attribute->end_index = static_cast<guint>(covered->second);
            pango_attr_list_insert(attributes, attribute);
        }
    }
    gtk_label_set_attributes(label.gobj(), attributes);
    pango_attr_list_unref(attributes);
}

int StoredTextView::tallest() const {
    Gtk::Widget* scroll = const_cast<StoredTextView*>(this)->get_parent();
    while (scroll && !dynamic_cast<Gtk::ScrolledWindow*>(scroll)) scroll = scroll->get_parent();
    if (!scroll || scroll->get_height() <= 0) return kTallestAlone;
    return std::max(120, scroll->get_height() * 3 / 4);
}

void StoredTextView::followEnclosingScroll() {
    enclosingWatch_.disconnect();
    Gtk::Widget* scroll = get_parent();
    while (scroll && !dynamic_cast<Gtk::ScrolledWindow*>(scroll)) scroll = scroll->get_parent();
    if (!scroll) return;
    auto adjustment = static_cast<Gtk::ScrolledWindow*>(scroll)->get_vadjustment();
    // The box follows the conversation's height: a taller window shows more of the text.
    enclosingWatch_ = adjustment->signal_changed().connect([this, adjustment, last = adjustment->get_page_size()]() mutable {
        if (adjustment->get_page_size() == last) return;
        last = adjustment->get_page_size();
        if (get_visible()) resizeNextFrame();
    });
}

void StoredTextView::resizeNextFrame() {
    // The page size changes as the conversation is laid out, once the content holding this box
    // has been placed: a size asked for then is dropped with the rest of that layout's
    // requests, and leaves the content unplaced and undrawn. Asked for before the next
    // layout instead.
    if (resizeTick_) return;
    resizeTick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
        resizeTick_ = 0;
        queue_resize();
        return false;
    });
}

Gtk::SizeRequestMode StoredTextView::get_request_mode_vfunc() const { return Gtk::SizeRequestMode::HEIGHT_FOR_WIDTH; }

void StoredTextView::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                                   int& minimumBaseline, int& naturalBaseline) const {
    scroller_.measure(orientation, forSize, minimum, natural, minimumBaseline, naturalBaseline);
    minimumBaseline = naturalBaseline = -1;
    if (orientation != Gtk::Orientation::VERTICAL) return;
    // As tall as the text, up to the tallest; a longer text scrolls.
    natural = std::max(minimum, std::min(natural, tallest()));
    minimum = natural;
}

void StoredTextView::size_allocate_vfunc(int width, int height, int baseline) {
    scroller_.size_allocate(Gtk::Allocation(0, 0, width, height), baseline);
}

}  // namespace quill
