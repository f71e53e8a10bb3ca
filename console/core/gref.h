// A GObject reference held the C++ way.
#pragma once

#include <glib-object.h>

#include <utility>

namespace quolt {

// Owns one GObject reference.
template <typename T>
class GRef {
 public:
  explicit GRef(T* adopted = nullptr) : p_(adopted) {}
  static GRef share(T* p) {
    if (p) g_object_ref(p);
    return GRef(p);
  }
  GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GRef& operator=(GRef&& o) noexcept {
    if (this != &o) {
      if (p_) g_object_unref(p_);
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~GRef() {
    if (p_) g_object_unref(p_);
  }
  T* get() const { return p_; }

 private:
  T* p_;
};

}  // namespace quolt
