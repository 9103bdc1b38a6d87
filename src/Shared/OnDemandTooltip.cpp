/*
 * Keeps each widget's tooltip text as data attached to the widget and hands it to GTK from the
 * query-tooltip signal. Setter, getter and signal handler share one quark as the key.
 */
#include "Shared/OnDemandTooltip.hpp"

namespace quill {

namespace {

GQuark textQuark() {
    static GQuark quark = g_quark_from_static_string("quillpost-on-demand-tooltip");
    return quark;
}

gboolean answerQuery(GtkWidget* widget, int, int, gboolean, GtkTooltip* tooltip, gpointer) {
    auto* text = static_cast<std::string*>(g_object_get_qdata(G_OBJECT(widget), textQuark()));
    if (!text || text->empty()) return FALSE;
    gtk_tooltip_set_text(tooltip, text->c_str());
    return TRUE;
}

}  // namespace

void setOnDemandTooltip(Gtk::Widget& widget, const std::string& text) {
    GObject* object = G_OBJECT(widget.gobj());
    auto* stored = static_cast<std::string*>(g_object_get_qdata(object, textQuark()));
    // The first non-empty text creates the string and connects the handler; later calls only
    // overwrite the string, so the handler is connected once per widget. GObject runs the deleter
    // when the widget is finalized.
    if (!stored) {
        if (text.empty()) return;
        stored = new std::string;
        g_object_set_qdata_full(object, textQuark(), stored, [](gpointer p) { delete static_cast<std::string*>(p); });
        g_signal_connect(object, "query-tooltip", G_CALLBACK(answerQuery), nullptr);
    }
    *stored = text;
    // Unlike the tooltip text, this flag triggers no query of the pointer.
    gtk_widget_set_has_tooltip(widget.gobj(), !text.empty());
}

std::string onDemandTooltip(const Gtk::Widget& widget) {
    auto* text = static_cast<std::string*>(g_object_get_qdata(G_OBJECT(widget.gobj()), textQuark()));
    return text ? *text : std::string();
}

}  // namespace quill
