// The baseline of the start-up benchmark: the smallest gtkmm program that shows a window of
// the main window's size.

#include <gtkmm.h>

int main(int argc, char** argv) {
    auto app = Gtk::Application::create("com.vantrell.QuillpostForGmail.BareWindow", Gio::Application::Flags::NON_UNIQUE);
    app->signal_activate().connect([&app] {
        auto* window = new Gtk::Window();
        window->set_title("Bare Window");
        window->set_default_size(900, 450);
        app->add_window(*window);
        window->signal_hide().connect([window] { delete window; });
        window->present();
    });
    return app->run(argc, argv);
}
