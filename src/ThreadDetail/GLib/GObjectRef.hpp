#pragma once

#include <glib-object.h>

#include <utility>

namespace quill {

// Owns one reference to a GObject (WebKit's C objects), released with the holder.
template <class T>
class GObjectRef {
public:
    GObjectRef() = default;
    // Takes over a reference the caller owns (a *_new() result).
    static GObjectRef adopt(T* object) {
        GObjectRef ref;
        ref.object_ = object;
        return ref;
    }
    // Adds a reference of its own (a floating reference is sunk).
    static GObjectRef retain(T* object) {
        GObjectRef ref;
        ref.object_ = object ? static_cast<T*>(g_object_ref_sink(object)) : nullptr;
        return ref;
    }
    GObjectRef(const GObjectRef& other) : object_(other.object_ ? static_cast<T*>(g_object_ref(other.object_)) : nullptr) {}
    GObjectRef(GObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectRef& operator=(GObjectRef other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~GObjectRef() {
        if (object_) g_object_unref(object_);
    }
    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

}  // namespace quill
