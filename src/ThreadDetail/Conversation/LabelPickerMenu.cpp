/*
 * Builds the label button and its popover once, then refills the rows from the model on each
 * opening. The ticks live in the model's label picker, not in the widgets: a row click toggles the
 * id there and the icons are redrawn from it. "Done" closes the popover and asks the model to
 * apply the ticks. Closing it otherwise runs no code here; the leftover ticks are replaced when
 * `present` seeds them again.
 */
#include "ThreadDetail/Conversation/LabelPickerMenu.hpp"

#include "Shared/AccessibleLabel.hpp"
#include "Shared/OnDemandTooltip.hpp"
#include "Shared/SymbolIcons.hpp"
#include "Shared/ViewStyle.hpp"

namespace quill {
namespace {

constexpr const char* kStyle = R"(
.label-picker-title { font-weight: 700; }
.label-picker-done { font-weight: 600; }
.label-picker-tick { -gtk-icon-size: 20px; }
.label-picker-tick.ticked { color: @theme_selected_bg_color; }
)";

}  // namespace

LabelPickerMenu::LabelPickerMenu(ThreadDetailModel& model) : Gtk::Box(Gtk::Orientation::HORIZONTAL, 0), model_(model) {
    addStyleSheet(kStyle);
    button_.set_icon_name(std::string(symbolIconName("tag")));
    setOnDemandTooltip(button_, "Labels (Shift+Ctrl+L)");
    setAccessibleLabel(button_, "Labels");
    button_.add_css_class("flat");
    button_.signal_clicked().connect([this] { present(); });
    append(button_);

    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    header->set_margin_start(12);
    header->set_margin_end(12);
    header->set_margin_top(12);
    header->set_margin_bottom(12);
    auto* title = Gtk::make_managed<Gtk::Label>("Labels");
    title->add_css_class("label-picker-title");
    title->set_hexpand(true);
    title->set_xalign(0);
    header->append(*title);
    done_.set_label("Done");
    done_.add_css_class("label-picker-done");
    done_.signal_clicked().connect([this] {
        // Every "Done" closes the popover; only a difference is sent.
        popover_.popdown();
        // Works after the popover has closed because the ticks are held by the model.
        model_.applyLabelPicker();
    });
    header->append(done_);
    content_.append(*header);
    content_.append(*Gtk::make_managed<Gtk::Separator>());

    // No sideways scrolling, so long names are cut with an ellipsis; the list grows with its rows
    // up to 400 pixels and scrolls beyond that.
    scroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller_.set_propagate_natural_height(true);
    scroller_.set_max_content_height(400);
    scroller_.set_child(list_);
    content_.append(scroller_);
    content_.set_size_request(280, -1);

    popover_.set_child(content_);
    // Attached by hand rather than through a container, so the destructor must detach it.
    popover_.set_parent(button_);
    popover_.set_autohide(true);
}

// A popover still parented when its button is destroyed would leave GTK with a child it was never
// told to let go.
LabelPickerMenu::~LabelPickerMenu() { popover_.unparent(); }

void LabelPickerMenu::present() {
    // Seeding again while open would throw away ticks the user has changed but not sent.
    if (popover_.get_visible()) return;
    // The ticks are the thread's labels as they are now, listed or not.
    model_.labelPicker().open(model_.conversation().thread);
    // Must follow `open`, since the rows draw their ticks from the selection it seeds.
    rebuildRows();
    popover_.popup();
}

void LabelPickerMenu::labelsChanged() {
    // A closed popover needs nothing: `present` rebuilds the rows anyway.
    if (popover_.get_visible()) rebuildRows();
}

// Removing a row lets go of its managed widgets, so the raw pointers in `rows_` and `ticks_` are
// cleared along with it. The selection is not touched, which is why a rebuild while open keeps the
// user's ticks.
void LabelPickerMenu::rebuildRows() {
    while (Gtk::Widget* child = list_.get_first_child()) list_.remove(*child);
    rows_.clear();
    ticks_.clear();
    rowIds_.clear();
    for (const auto& label : model_.selectableLabels()) {
        auto* row = Gtk::make_managed<Gtk::Button>();
        row->add_css_class("flat");
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        box->set_margin_start(6);
        box->set_margin_end(6);
        box->set_margin_top(2);
        box->set_margin_bottom(2);
        auto* tick = Gtk::make_managed<Gtk::Image>();
        tick->add_css_class("label-picker-tick");
        box->append(*tick);
        auto* name = Gtk::make_managed<Gtk::Label>(LabelPickerModel::rowTitle(label));
        name->set_xalign(0);
        name->set_hexpand(true);
        name->set_ellipsize(Pango::EllipsizeMode::END);
        box->append(*name);
        row->set_child(*box);
        // The handler captures its own copy of the id, so it depends neither on `label` nor on the
        // row's position.
        std::string id = label.labelId;
        row->signal_clicked().connect([this, id] {
            model_.labelPicker().toggle(id);
            refreshTicks();
        });
        list_.append(*row);
        // The three vectors grow together: one index means the same row in each, which
        // `refreshTicks` and `isRowTicked` rely on.
        rows_.push_back(row);
        ticks_.push_back(tick);
        rowIds_.push_back(id);
    }
    refreshTicks();
}

// Redraws each row from the model instead of flipping the clicked one, so two rows with the same
// label id always agree.
void LabelPickerMenu::refreshTicks() {
    for (std::size_t i = 0; i < ticks_.size(); ++i) {
        bool ticked = isRowTicked(i);
        ticks_[i]->set_from_icon_name(std::string(symbolIconName(ticked ? "checkmark.circle.fill" : "circle")));
        if (ticked)
            ticks_[i]->add_css_class("ticked");
        else
            ticks_[i]->remove_css_class("ticked");
    }
}

bool LabelPickerMenu::isRowTicked(std::size_t index) const {
    // An index past the end counts as not ticked.
    return index < rowIds_.size() && model_.labelPicker().isSelected(rowIds_[index]);
}

}  // namespace quill
