// The installation's loopback port, kept in the app data folder: the page's
// origin includes the port, and its local storage must survive restarts.
#pragma once

#include <filesystem>

namespace tarnel::shell {

// The port kept in `<data_dir>/port`, or 0 when there is none or it is not a
// usable port number.
int read_saved_port(const std::filesystem::path& data_dir);
// Replaces the kept port (atomically; a failure only means a new port next time).
void save_port(const std::filesystem::path& data_dir, int port);

}  // namespace tarnel::shell
