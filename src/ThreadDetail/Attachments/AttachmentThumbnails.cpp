/*
 * Turns image bytes into scaled pixbufs and keeps finished thumbnails in a least-recently-used
 * cache. The decode functions all end in decodeChecked(), which feeds a GdkPixbufLoader piece by
 * piece while onSizePrepared() sets the output size or refuses the image through a shared
 * SizeCheck. The cache pairs a map with a list of keys in order of use; both change together under
 * one mutex, and bytes_ is the sum of the stored thumbnails.
 */
#include "ThreadDetail/Attachments/AttachmentThumbnails.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "Platform/Text/ASCII.hpp"

namespace quill {

std::size_t Thumbnail::byteSize() const {
    if (!pixbuf) return 0;
    return static_cast<std::size_t>(gdk_pixbuf_get_byte_length(pixbuf.get()));
}

namespace AttachmentThumbnails {

namespace {

struct SizeCheck {
    int maxWidth;
    int maxHeight;
    bool refused = false;
};

// Called once the header is read, before any pixel buffer exists.
void onSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    auto* check = static_cast<SizeCheck*>(data);
    // The product is taken in 64 bits, since 100000 × 100000 would overflow an int. Exactly
    // 50,000,000 pixels still pass.
    if (width <= 0 || height <= 0 ||
        static_cast<std::int64_t>(width) * static_cast<std::int64_t>(height) > kMaximumPixels) {
        check->refused = true;
        // A requested size of zero makes the image module stop before it allocates the
        // pixel buffer (the loader would otherwise still allocate and clear the full size).
        gdk_pixbuf_loader_set_size(loader, 0, 0);
        return;
    }
    // The 1.0 keeps small images from being enlarged. For 4000 × 3000 into 420 × 420 the scale is
    // min(1, 0.105, 0.14) = 0.105, giving 420 × 315. A side that rounds to zero, such as 10 pixels
    // at 0.042, is raised to 1, because zero would mean refusal.
    double scale = std::min({1.0, static_cast<double>(check->maxWidth) / width,
                             static_cast<double>(check->maxHeight) / height});
    gdk_pixbuf_loader_set_size(loader, std::max(1, static_cast<int>(std::lround(width * scale))),
                               std::max(1, static_cast<int>(std::lround(height * scale))));
}

// Whether the loader's format (once it is known) is the picture type the caller expects;
// every format when none is expected.
bool isExpectedFormat(GdkPixbufLoader* loader, std::string_view expectedMimeType) {
    if (expectedMimeType.empty()) return true;
    GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
    // No format yet means too little has been read to tell, so decoding goes on; decodeChecked()
    // rejects a format still unknown at the end.
    if (!format) return true;
    bool matches = false;
    gchar** types = gdk_pixbuf_format_get_mime_types(format);
    for (gchar** type = types; type && *type && !matches; ++type) matches = expectedMimeType == *type;
    g_strfreev(types);
    return matches;
}

// The type part of a media type, lower-cased, with the common aliases of the formats.
std::string canonicalImageType(std::string_view mimeType) {
    // Without a semicolon, find() gives npos and substr() takes the whole string. "IMAGE/JPG;
    // name=x" becomes "image/jpg" and then "image/jpeg", the form compared with the loader's own
    // types.
    std::string type = lowercasedASCII(mimeType.substr(0, mimeType.find(';')));
    if (type == "image/jpg" || type == "image/pjpeg") return "image/jpeg";
    if (type == "image/x-png") return "image/png";
    return type;
}

std::optional<Thumbnail> decodeChecked(std::string_view bytes, std::string_view expectedMimeType, int maxWidth,
                                       int maxHeight) {
    if (bytes.empty() || maxWidth <= 0 || maxHeight <= 0) return std::nullopt;
    auto loader = GObjectRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
    SizeCheck check{maxWidth, maxHeight};
    // The callback writes to `check` during write and close, so `check` has to stay in scope until
    // the loader is closed.
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(onSizePrepared), &check);
    // Fed in pieces so that a refused header stops the decoding before the pixel data.
    constexpr std::size_t kChunk = 16 * 1024;
    bool ok = true;
    // Another format than the one expected stops the decoding as soon as it is recognised.
    bool expected = true;
    // 40,000 bytes go in as pieces of 16,384, 16,384 and 7,232.
    for (std::size_t offset = 0; offset < bytes.size() && ok && expected && !check.refused; offset += kChunk) {
        auto length = std::min(kChunk, bytes.size() - offset);
        ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data() + offset), length,
                                     nullptr);
        expected = isExpectedFormat(loader.get(), expectedMimeType);
    }
    GError* error = nullptr;
    // The loader is closed on failure too, as GdkPixbuf requires before its release. Closing can
    // still process held-back data of a very short file, so refusal and format are tested after
    // it.
    bool closed = gdk_pixbuf_loader_close(loader.get(), &error);
    if (error) g_error_free(error);
    if (!ok || !closed || check.refused || !expected || !isExpectedFormat(loader.get(), expectedMimeType))
        return std::nullopt;
    if (!expectedMimeType.empty() && !gdk_pixbuf_loader_get_format(loader.get())) return std::nullopt;
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!pixbuf) return std::nullopt;
    Thumbnail thumbnail;
    // The loader only lends its pixbuf; the extra reference keeps it alive once the loader is
    // released.
    thumbnail.pixbuf = GObjectRef<GdkPixbuf>::retain(pixbuf);
    thumbnail.width = gdk_pixbuf_get_width(pixbuf);
    thumbnail.height = gdk_pixbuf_get_height(pixbuf);
    return thumbnail;
}

}  // namespace

std::optional<Thumbnail> decode(std::string_view bytes, int maxWidth, int maxHeight) {
    return decodeChecked(bytes, {}, maxWidth, maxHeight);
}

std::optional<Thumbnail> decodeAs(std::string_view bytes, std::string_view mimeType, int maxWidth, int maxHeight) {
    std::string expected = canonicalImageType(mimeType);
    // An empty type would mean "any format" to decodeChecked(), so it has to be stopped here.
    if (expected.empty()) return std::nullopt;
    return decodeChecked(bytes, expected, maxWidth, maxHeight);
}

std::optional<Thumbnail> decodeFile(const std::string& path, int maxWidth, int maxHeight) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return decode(bytes, maxWidth, maxHeight);
}

Task<std::optional<Thumbnail>> decodeOnWorker(std::string bytes, int maxWidth, int maxHeight) {
    co_return co_await onWorker([bytes = std::move(bytes), maxWidth, maxHeight] { return decode(bytes, maxWidth, maxHeight); });
}

}  // namespace AttachmentThumbnails

ThumbnailCache& ThumbnailCache::shared() {
    // The cache is never destroyed, so it stays usable while other static objects are torn down at
    // exit.
    static ThumbnailCache& cache = *new ThumbnailCache(64u * 1024 * 1024);
    return cache;
}

std::optional<Thumbnail> ThumbnailCache::get(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    // splice() moves the node to the front without invalidating iterators, so the stored position
    // stays correct.
    order_.splice(order_.begin(), order_, it->second.position);
    return it->second.thumbnail;
}

void ThumbnailCache::put(const std::string& key, Thumbnail thumbnail) {
    std::lock_guard lock(mutex_);
    // The old entry goes first, even when the new thumbnail then proves too large to keep.
    if (auto it = entries_.find(key); it != entries_.end()) {
        bytes_ -= it->second.thumbnail.byteSize();
        order_.erase(it->second.position);
        entries_.erase(it);
    }
    auto size = thumbnail.byteSize();
    if (size > capacity_) return;
    order_.push_front(key);
    entries_.emplace(key, Entry{std::move(thumbnail), order_.begin()});
    bytes_ += size;
    evictToFit();
}

// Expects the caller to hold mutex_, which is not recursive. With a capacity of 100 and entries of
// 60 (oldest) and 30, adding 50 makes 140; dropping the 60 leaves 80 and the loop ends.
void ThumbnailCache::evictToFit() {
    while (bytes_ > capacity_ && !order_.empty()) {
        auto it = entries_.find(order_.back());
        bytes_ -= it->second.thumbnail.byteSize();
        entries_.erase(it);
        order_.pop_back();
    }
}

std::size_t ThumbnailCache::byteSize() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

std::size_t ThumbnailCache::count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace quill
