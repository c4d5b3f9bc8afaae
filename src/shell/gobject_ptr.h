// Owning handles for GObject references.
#pragma once

#include <glib-object.h>
#include <memory>

namespace tarnel::shell {

struct GObjectUnref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};

template <typename T>
using GObjectPtr = std::shared_ptr<T>;

// Takes over a reference the caller already owns.
template <typename T>
GObjectPtr<T> adopt(T* p) {
    return GObjectPtr<T>(p, GObjectUnref{});
}

}  // namespace tarnel::shell
