/*
 * Turns a file on disk into a compose attachment: its bytes, name and MIME type, plus a content id
 * when it is to be shown inline. `addAttachment` runs the blocking `readAttachment` on a worker,
 * and that calls the type and image checks.
 */
#include "Compose/AttachmentFileReader.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <filesystem>

namespace quill::AttachmentFileReader {

namespace {

// An unknown type gives none rather than a generic name, so the caller can try its next source.
std::optional<std::string> mimeTypeOf(const gchar* contentType) {
    if (!contentType || g_content_type_is_unknown(contentType)) return std::nullopt;
    gchar* mime = g_content_type_get_mime_type(contentType);
    if (!mime) return std::nullopt;
    std::string out = mime;
    g_free(mime);
    return out;
}

bool decodesAsImage(const std::string& bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
    // The close call stands first so that it runs even after a failed write; a loader must be
    // closed before its last reference goes. Closing also reports data that ends too early.
    ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
    ok = ok && gdk_pixbuf_loader_get_pixbuf(loader) != nullptr;
    g_object_unref(loader);
    return ok;
}

}  // namespace

std::string newContentID() { return UUID::random().string() + "@quillpost.local"; }

// Asks the file system first, then guesses from the name alone, and takes the guess only when GLib
// is certain of it. If both fail, the type is the generic binary one.
std::string inferredMimeType(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
    g_object_unref(file);
    std::optional<std::string> mime;
    if (info) {
        // The content type string belongs to `info`, so it is converted before `info` is released.
        mime = mimeTypeOf(g_file_info_get_content_type(info));
        g_object_unref(info);
    }
    if (mime) return *mime;
    std::string name = std::filesystem::path(path).filename().string();
    gboolean uncertain = FALSE;
    gchar* guessed = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
    if (guessed && !uncertain) mime = mimeTypeOf(guessed);
    g_free(guessed);
    return mime.value_or("application/octet-stream");
}

ComposeAttachment readAttachment(const std::string& path, ComposeAttachmentDisposition disposition) {
    gchar* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!g_file_get_contents(path.c_str(), &contents, &length, &error)) {
        std::string message = error ? error->message : "The file could not be read.";
        g_clear_error(&error);
        throw AttachmentReadError(message);
    }
    // Built with the explicit length, because file content may contain NUL bytes.
    std::string bytes(contents, length);
    g_free(contents);

    std::string filename = std::filesystem::path(path).filename().string();
    if (filename.empty()) filename = "attachment";
    std::string mimeType = inferredMimeType(path);
    std::optional<std::string> contentID;
    if (disposition == ComposeAttachmentDisposition::inline_) {
        // Only inline files must decode as an image, whatever their MIME type says; ordinary
        // attachments are accepted with any content and get no content id.
        if (!decodesAsImage(bytes)) throw ComposeAttachmentImportError(filename);
        contentID = newContentID();
    }
    return ComposeAttachment(UUID::random(), std::move(filename), std::move(mimeType), std::move(bytes), disposition,
                             std::move(contentID));
}

Task<ComposeAttachment> addAttachment(std::string path, ComposeAttachmentDisposition disposition) {
    // The lambda owns its copy of the path, so the worker does not depend on the coroutine's
    // parameter.
    co_return co_await onWorker([path = std::move(path), disposition] { return readAttachment(path, disposition); });
}

}  // namespace quill::AttachmentFileReader
