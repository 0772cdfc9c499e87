// Owning handles for the GLib objects and buffers the host keeps.
#pragma once

#include <glib-object.h>

#include <memory>

namespace tavrin::host {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Any GLib type with a free or unref function of its own.
template <auto Free>
struct GFreeWith {
  template <typename T>
  void operator()(T* p) const {
    if (p) Free(p);
  }
};
template <typename T, auto Free>
using GOwned = std::unique_ptr<T, GFreeWith<Free>>;

using GCharPtr = GOwned<gchar, g_free>;
using GBufferPtr = GOwned<guchar, g_free>;
using GErrorPtr = GOwned<GError, g_error_free>;
using GBytesPtr = GOwned<GBytes, g_bytes_unref>;

}  // namespace tavrin::host
