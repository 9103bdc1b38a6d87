/*
 * Keeps a view's menu commands in the FocusedValues of its window while the view is mapped.
 * Mapping looks up the window's values and writes the view's own copies into them; unmapping or
 * destruction takes back those still tagged with this publisher. The publish calls update the copy
 * first, so a command set while unmapped appears at the next map. The window's values have to be
 * attached before the view connects, as they are looked up only at that point.
 */
#include "Shared/FocusedCommandPublisher.hpp"

#include "Shared/MenuCommands.hpp"

namespace quill {

namespace {

constexpr const char* kDataKey = "quill-focused-values";

// A present value takes the slot over from whoever held it; an absent one clears it only for its
// holder. If A publishes, then B, and A then publishes nothing, B's value stays.
template <class T>
void claim(AlwaysObservable<std::optional<T>>& slot, const void*& publisher, const void* self,
           const std::optional<T>& value) {
    if (value) {
        publisher = self;
        slot = *value;
    } else if (publisher == self) {
        publisher = nullptr;
        slot = std::nullopt;
    }
}

template <class T>
void release(AlwaysObservable<std::optional<T>>& slot, const void*& publisher, const void* self) {
    if (publisher != self) return;
    publisher = nullptr;
    slot = std::nullopt;
}

}  // namespace

FocusedCommandPublisher::FocusedCommandPublisher(Gtk::Widget& owner) : owner_(owner) {
    mapConnection_ = owner_.signal_map().connect([this] { connect(); });
    unmapConnection_ = owner_.signal_unmap().connect([this] { withdraw(); });
    // An owner that is already mapped sends no map signal for it, so the first connect is made
    // here.
    if (owner_.get_mapped()) connect();
}

FocusedCommandPublisher::~FocusedCommandPublisher() {
    // Both handlers capture this and must not outlive it. The withdrawal also removes this address
    // as a publisher tag, which a later publisher at the same address would otherwise match.
    mapConnection_.disconnect();
    unmapConnection_.disconnect();
    withdraw();
}

void FocusedCommandPublisher::connect() {
    // The owner may have moved to another window since the last connect: the old window's values
    // are released before the target changes.
    withdraw();
    target_ = valuesFor(owner_);
    push();
}

void FocusedCommandPublisher::withdraw() {
    auto values = target_.lock();
    target_.reset();
    if (!values) return;
    release(values->threadDetailCommandActions, values->threadDetailPublisher, this);
    release(values->deleteThreadAction, values->deletePublisher, this);
    release(values->findInMessageAction, values->findPublisher, this);
}

void FocusedCommandPublisher::push() {
    auto values = target_.lock();
    if (!values) return;
    claim(values->threadDetailCommandActions, values->threadDetailPublisher, this, threadDetail_);
    claim(values->deleteThreadAction, values->deletePublisher, this, deleteAction_);
    claim(values->findInMessageAction, values->findPublisher, this, findAction_);
}

void FocusedCommandPublisher::publishThreadDetailActions(std::optional<ThreadDetailCommandActions> actions) {
    threadDetail_ = std::move(actions);
    if (auto values = target_.lock())
        claim(values->threadDetailCommandActions, values->threadDetailPublisher, this, threadDetail_);
}

void FocusedCommandPublisher::publishDeleteThreadAction(std::optional<DeleteThreadAction> action) {
    deleteAction_ = std::move(action);
    if (auto values = target_.lock()) claim(values->deleteThreadAction, values->deletePublisher, this, deleteAction_);
}

void FocusedCommandPublisher::publishFindInMessageAction(std::optional<FindInMessageAction> action) {
    findAction_ = std::move(action);
    if (auto values = target_.lock()) claim(values->findInMessageAction, values->findPublisher, this, findAction_);
}

void FocusedCommandPublisher::attach(Gtk::Window& window, std::shared_ptr<FocusedValues> values) {
    // The window's data owns a heap-allocated shared pointer, deleted when the window is finalized
    // or the key is set again.
    g_object_set_data_full(G_OBJECT(window.gobj()), kDataKey, new std::shared_ptr<FocusedValues>(values),
                           [](gpointer data) { delete static_cast<std::shared_ptr<FocusedValues>*>(data); });
    auto keys = Gtk::EventControllerKey::create();
    // Bubbling: a focused widget that takes the key (a text field, a list's own handling)
    // has had it first.
    keys->set_propagation_phase(Gtk::PropagationPhase::BUBBLE);
    Gtk::Window* target = &window;
    keys->signal_key_pressed().connect(
        [target, weak = std::weak_ptr<FocusedValues>(values)](guint keyval, guint, Gdk::ModifierType state) {
            // Only these four modifiers count, so Caps Lock or Num Lock does not stop the bare
            // keys, while Shift+Delete is passed on.
            auto mods = state & (Gdk::ModifierType::SHIFT_MASK | Gdk::ModifierType::CONTROL_MASK |
                                 Gdk::ModifierType::ALT_MASK | Gdk::ModifierType::SUPER_MASK);
            if (mods != Gdk::ModifierType{}) return false;
            if (keyval != GDK_KEY_Delete && keyval != GDK_KEY_BackSpace && keyval != GDK_KEY_KP_Delete) return false;
            if (isTextInput(target->get_focus())) return false;
            auto values = weak.lock();
            return values && MenuCommands::performBareDelete(values.get());
        },
        false);
    window.add_controller(keys);
}

std::shared_ptr<FocusedValues> FocusedCommandPublisher::valuesFor(Gtk::Widget& widget) {
    auto* root = widget.get_root();
    auto* window = root ? dynamic_cast<Gtk::Window*>(root) : nullptr;
    if (!window) return nullptr;
    auto* held = static_cast<std::shared_ptr<FocusedValues>*>(g_object_get_data(G_OBJECT(window->gobj()), kDataKey));
    return held ? *held : nullptr;
}

bool FocusedCommandPublisher::isTextInput(Gtk::Widget* widget) {
    // Parents count too, so focus on a child inside a text view is still text input. No focus at
    // all gives false.
    for (Gtk::Widget* w = widget; w; w = w->get_parent()) {
        GtkWidget* raw = w->gobj();
        if (GTK_IS_EDITABLE(raw) || GTK_IS_TEXT_VIEW(raw)) return true;
    }
    return false;
}

}  // namespace quill
