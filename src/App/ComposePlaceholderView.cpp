/*
 * Fills three caption-and-value rows from the request once, at construction, and centres a note in
 * the space left below them.
 */
#include "App/ComposePlaceholderView.hpp"

namespace quill {

namespace {
std::string joined(const std::vector<std::string>& items) {
    std::string text;
    // The separator goes in front of an item only once there is text before it: "a" and "b" give
    // "a, b", and an empty list gives an empty string.
    for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

void addRow(Gtk::Grid& grid, int row, const char* caption, Gtk::Label& value) {
    auto* label = Gtk::make_managed<Gtk::Label>(caption);
    label->set_halign(Gtk::Align::END);
    label->add_css_class("dim-label");
    grid.attach(*label, 0, row);
    value.set_halign(Gtk::Align::START);
    value.set_hexpand(true);
    value.set_selectable(true);
    value.set_wrap(true);
    grid.attach(value, 1, row);
}
}  // namespace

ComposePlaceholderView::ComposePlaceholderView(const ComposeWindowRequest& request)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 16) {
    set_margin(20);
    grid_.set_row_spacing(8);
    grid_.set_column_spacing(12);
    // set_text takes the string literally, so the angle brackets around the address are not read
    // as markup.
    from_.set_text(request.fromDisplayName ? *request.fromDisplayName + " <" + request.fromEmail + ">"
                                           : request.fromEmail);
    to_.set_text(joined(request.toRecipients));
    subject_.set_text(request.subject);
    addRow(grid_, 0, "From:", from_);
    addRow(grid_, 1, "To:", to_);
    addRow(grid_, 2, "Subject:", subject_);
    note_.set_text("Writing mail is not part of this build yet.");
    note_.add_css_class("dim-label");
    note_.set_vexpand(true);
    note_.set_valign(Gtk::Align::CENTER);
    append(grid_);
    append(note_);
}

}  // namespace quill
