/*
 * Asks the session bus to have the file selected, and hands the parent folder's URI to the opener
 * when the file is gone, the bus cannot be reached or the call fails. The bus work runs in two
 * nested callbacks, which hold copies of what they need because showItem has returned by then.
 */
#include "App/FileManagerReveal.hpp"

#include <giomm.h>

namespace quill {

namespace fs = std::filesystem;

void FileManagerReveal::openWithDefaultApplication(const std::string& uri) {
    try {
        Gio::AppInfo::launch_default_for_uri(uri);
    } catch (const Glib::Error&) {
    }
}

void FileManagerReveal::showItem(const fs::path& file, FolderOpener openFolder) {
    // filename_to_uri accepts absolute paths only and throws for a relative one.
    const fs::path absolute = fs::absolute(file);
    const std::string folderURI = Glib::filename_to_uri(absolute.parent_path().string());
    std::error_code ec;
    if (!fs::exists(absolute, ec)) {
        openFolder(folderURI);
        return;
    }
    const std::string fileURI = Glib::filename_to_uri(absolute.string());
    Gio::DBus::Connection::get(Gio::DBus::BusType::SESSION, [fileURI, folderURI, openFolder](Glib::RefPtr<Gio::AsyncResult>& result) {
        Glib::RefPtr<Gio::DBus::Connection> bus;
        try {
            bus = Gio::DBus::Connection::get_finish(result);
        } catch (const Glib::Error&) {
            openFolder(folderURI);
            return;
        }
        using Arguments = std::tuple<std::vector<Glib::ustring>, Glib::ustring>;
        auto arguments = Glib::Variant<Arguments>::create({{fileURI}, ""});
        // The callback's copy of bus keeps the connection referenced until the reply or the 5000
        // ms timeout.
        bus->call(
            "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems", arguments,
            [bus, folderURI, openFolder](Glib::RefPtr<Gio::AsyncResult>& reply) {
                try {
                    bus->call_finish(reply);
                } catch (const Glib::Error&) {
                    openFolder(folderURI);
                }
            },
            "org.freedesktop.FileManager1", 5000);
    });
}

}  // namespace quill
