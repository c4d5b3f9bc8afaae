// The window operations the page may ask for, as the window service sees
// them. The real window implements it; test mode records the calls.
// Called on the GLib main thread only.
#pragma once

#include <string>

#include "result.h"

namespace tarnel::shell {

class WindowControls {
public:
    virtual ~WindowControls() = default;
    virtual void set_title(const std::string& title) = 0;
    virtual void minimize() = 0;
    virtual void toggle_maximize() = 0;
    virtual bool is_maximized() const = 0;
    virtual void unmaximize() = 0;
    virtual void close() = 0;
    virtual bool is_fullscreen() const = 0;
    virtual void set_fullscreen(bool on) = 0;
    // Moves the window with the pointer from the press that started it.
    virtual Status start_dragging() = 0;
};

}  // namespace tarnel::shell
