// The page's window operations (window/<command>); everything else the ACL
// refuses before a handler runs.
//   set_title {"title"}, set_fullscreen {"fullscreen": bool} -> null
//   minimize, toggle_maximize, unmaximize, close, start_dragging {} -> null
//   is_maximized, is_fullscreen {} -> bool
#pragma once

#include <functional>

#include "shell/ipc.h"
#include "shell/window/window_controls.h"

namespace tarnel::services {

// `current()` answers the window of the moment (null before it exists).
void register_window_service(shell::ServiceTable& table, std::function<shell::WindowControls*()> current);

}  // namespace tarnel::services
