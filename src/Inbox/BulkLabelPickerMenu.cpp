/*
 * Shows the label picker's button and popover and forwards clicks to the model, which holds the
 * tick state. Opening waits for the model to read the selection, fills the rows and then pops up.
 * A click toggles a label in the model, whose change signal leads back to a queued rebuild of the
 * rows. Closing goes one of two ways: Done asks the model to apply, while other closings dismiss
 * it, and closingByDone_ tells them apart.
 */
#include "Inbox/BulkLabelPickerMenu.hpp"

#include <glibmm/main.h>
#include <gtkmm/image.h>
#include <gtkmm/separator.h>

#include "Shared/SymbolIcons.hpp"
#include "Shared/ViewStyle.hpp"

namespace quill {

namespace {

constexpr const char* css = R"css(
.label-picker-header { padding: 12px; }
.label-picker-title { font-weight: 700; }
.label-picker-done { font-weight: 600; }
.label-picker-row { padding: 8px 12px; border-radius: 0; background: none; border: none; box-shadow: none; }
.label-picker-row:hover { background-color: alpha(@theme_fg_color, 0.06); }
.label-picker-selected { color: #1c71d8; }
.label-picker-mixed { color: #e66100; }
.label-picker-none { color: alpha(@theme_fg_color, 0.5); }
)css";

struct Look {
    const char* symbol;
    const char* cssClass;
};

Look lookOf(BulkLabelPickerModel::State state) {
    switch (state) {
        case BulkLabelPickerModel::State::selected: return {"checkmark.circle.fill", "label-picker-selected"};
        case BulkLabelPickerModel::State::mixed: return {"minus.circle.fill", "label-picker-mixed"};
        // Leaves the switch for the return below, which also serves as the result for a value
        // outside the enum.
        case BulkLabelPickerModel::State::none: break;
    }
    return {"circle", "label-picker-none"};
}

}  // namespace

BulkLabelPickerMenu::BulkLabelPickerMenu(MailboxServices services, std::function<std::set<std::string>()> threadIds,
                                         std::function<void()> onApplied)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 0),
      model_(std::make_shared<BulkLabelPickerModel>(std::move(services))),
      threadIds_(std::move(threadIds)),
      onApplied_(std::move(onApplied)) {
    addStyleSheet(css);
    set_hexpand(true);
    button_.set_hexpand(true);
    button_.signal_clicked().connect([this] { open(); });
    append(button_);

    header_.add_css_class("label-picker-header");
    title_.set_text("Labels");
    title_.add_css_class("label-picker-title");
    title_.set_hexpand(true);
    title_.set_xalign(0);
    header_.append(title_);
    done_.set_label("Done");
    done_.add_css_class("label-picker-done");
    done_.signal_clicked().connect([this] {
        // The flag is up only during popdown, so it relies on the closed handler running inside
        // that call. Without it Done would also dismiss the model.
        closingByDone_ = true;
        popover_.popdown();
        closingByDone_ = false;
        // A copy, so the callback given to the model does not refer to this widget while the
        // change is still running.
        auto applied = onApplied_;
        model_->done([applied] {
            if (applied) applied();
        });
    });
    header_.append(done_);
    content_.append(header_);
    content_.append(*Gtk::make_managed<Gtk::Separator>());
    scroller_.set_child(rows_);
    scroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    // The list takes the height of its rows up to 400 pixels and scrolls beyond that.
    scroller_.set_propagate_natural_height(true);
    scroller_.set_max_content_height(400);
    content_.append(scroller_);
    content_.set_size_request(250, -1);
    popover_.set_child(content_);
    // A popover attached with set_parent is not released by its parent, hence the unparent call in
    // the destructor.
    popover_.set_parent(button_);
    popover_.signal_closed().connect([this] {
        if (!closingByDone_) model_->dismiss();
    });
    // track_obj makes a queued rebuild do nothing if this widget is destroyed before the idle call
    // runs.
    changed_ = model_->observeChanged([this] {
        // Later: the change may come from a row button that the rebuild removes.
        Glib::signal_idle().connect_once(sigc::track_obj([this] { rebuildRows(); }, *this));
    });
}

BulkLabelPickerMenu::~BulkLabelPickerMenu() {
    // Ends the subscription first, so no model change can queue a rebuild while the widget is
    // being taken apart.
    changed_.reset();
    popover_.unparent();
}

void BulkLabelPickerMenu::open() {
    // The selection is read at the click, not at construction; a missing callback counts as no
    // selection.
    auto ids = threadIds_ ? threadIds_() : std::set<std::string>{};
    tasks_.spawn([this, ids]() -> Task<void> {
        co_await model_->open(ids);
        // The model's change signal only queues a rebuild, so this direct call is what fills the
        // rows before the popover appears.
        rebuildRows();
        popover_.popup();
    });
}

void BulkLabelPickerMenu::rebuildRows() {
    while (auto* child = rows_.get_first_child()) rows_.remove(*child);
    // These are plain pointers to buttons just removed from the box, so they must go together with
    // them.
    rowButtons_.clear();
    for (const auto& row : model_->rows()) {
        auto look = lookOf(row.state);
        auto* button = Gtk::make_managed<Gtk::Button>();
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        auto* icon = Gtk::make_managed<Gtk::Image>();
        icon->set_from_icon_name(std::string(symbolIconName(look.symbol)));
        icon->add_css_class(look.cssClass);
        box->append(*icon);
        auto* text = Gtk::make_managed<Gtk::Label>(row.title);
        text->set_xalign(0);
        text->set_hexpand(true);
        box->append(*text);
        button->set_child(*box);
        button->add_css_class("label-picker-row");
        // The handler keeps its own copy of the id, because toggling makes the model clear and
        // refill the rows that `row` refers to.
        std::string id = row.labelId;
        button->signal_clicked().connect([this, id] { model_->toggle(id); });
        rows_.append(*button);
        rowButtons_.emplace_back(row.title, button);
    }
}

}  // namespace quill
