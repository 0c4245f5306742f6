/*
 * Lets `std::unique_ptr` own one reference to a GLib object and drop it at scope end.
 */
#pragma once

#include <memory>

#include <glib-object.h>

namespace vd::shell {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
// Takes over the reference it is given and adds none, so a borrowed object needs `g_object_ref`
// first.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct BytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using BytesPtr = std::unique_ptr<GBytes, BytesUnref>;

struct UriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriUnref>;

struct VariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

}  // namespace vd::shell
