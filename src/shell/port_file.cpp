/*
 * Keeps the port as one line of decimal text; a missing or empty file fails to parse and so reads
 * as 0.
 */
#include "shell/port_file.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/atomic_file.h"

namespace tarnel::shell {

int read_saved_port(const std::filesystem::path& data_dir) {
    std::ifstream in(data_dir / "port");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    int port = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    // from_chars stops at the first character that is not a digit, so without the end check
    // "8080x" would pass as 8080.
    if (ec != std::errc() || end != text.data() + text.size() || port <= 1024 || port > 65535) return 0;
    return port;
}

void save_port(const std::filesystem::path& data_dir, int port) {
    (void)platform::write_file_atomic(data_dir / "port", std::to_string(port) + "\n");
}

}  // namespace tarnel::shell
