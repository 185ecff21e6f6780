#pragma once
// Owning holders for GLib objects, so no g_object_ref/unref pair is spread through the code.
#include <glib-object.h>

#include <utility>

namespace lumova::shell {

// Holds one reference to a GObject (or anything released with g_object_unref).
template <class T>
class GRef {
public:
    GRef() = default;
    // Takes over a reference the caller already owns (a "transfer full" result).
    static GRef adopt(T* p) {
        GRef r;
        r.p_ = p;
        return r;
    }
    // Adds a reference of its own (a "transfer none" result).
    static GRef retain(T* p) {
        if (p) {
            g_object_ref(p);
        }
        return adopt(p);
    }
    GRef(const GRef& o) : p_(o.p_) {
        if (p_) {
            g_object_ref(p_);
        }
    }
    GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    GRef& operator=(GRef o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~GRef() {
        if (p_) {
            g_object_unref(p_);
        }
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T* release() { return std::exchange(p_, nullptr); }

private:
    T* p_ = nullptr;
};

// A g_free'd string.
struct GCharsDeleter {
    void operator()(char* p) const { g_free(p); }
};

}  // namespace lumova::shell
