#pragma once

// Thumbnails of image attachments: decoded off the main thread, scaled to the size they are
// shown at, refusing images that declare more than 50 megapixels before their pixels are
// read, and kept in one process-wide cache bounded by bytes (oldest use goes first).
// gdk-pixbuf only, no toolkit.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Concurrency/Task.hpp"
#include "ThreadDetail/GLib/GObjectRef.hpp"

namespace quill {

struct Thumbnail {
    GObjectRef<GdkPixbuf> pixbuf;
    int width = 0;
    int height = 0;
    std::size_t byteSize() const;
};

namespace AttachmentThumbnails {

inline constexpr std::int64_t kMaximumPixels = 50'000'000;

// Decodes `bytes` scaled to fit in maxWidth × maxHeight (never enlarged), keeping the aspect
// ratio. None for data that is not an image or declares more than the pixel limit. Blocking:
// call it on a worker.
std::optional<Thumbnail> decode(std::string_view bytes, int maxWidth, int maxHeight);
// The same from a file (a saved copy).
std::optional<Thumbnail> decodeFile(const std::string& path, int maxWidth, int maxHeight);

// decode() of bytes that must be of the picture type `mimeType` names (image/png,
// image/jpeg, …; parameters and case do not matter): none for bytes of another format, even
// one that would decode.
std::optional<Thumbnail> decodeAs(std::string_view bytes, std::string_view mimeType, int maxWidth, int maxHeight);

// decode() on the worker pool.
Task<std::optional<Thumbnail>> decodeOnWorker(std::string bytes, int maxWidth, int maxHeight);

}  // namespace AttachmentThumbnails

class ThumbnailCache {
public:
    explicit ThumbnailCache(std::size_t capacityBytes) : capacity_(capacityBytes) {}
    // The one cache of the process (64 MB).
    static ThumbnailCache& shared();

    std::optional<Thumbnail> get(const std::string& key);
    // An entry larger than the whole capacity is not kept.
    void put(const std::string& key, Thumbnail thumbnail);
    std::size_t byteSize() const;
    std::size_t count() const;

private:
    void evictToFit();

    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::list<std::string> order_;  // most recent first
    struct Entry {
        Thumbnail thumbnail;
        std::list<std::string>::iterator position;
    };
    std::map<std::string, Entry> entries_;
    std::size_t bytes_ = 0;
};

}  // namespace quill
