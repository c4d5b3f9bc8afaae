// File access for the page: whole-file reads and atomic whole-file writes
// with raw bytes on the wire, plus the few queries the page makes.
//   fs/read_file {"path"}            -> raw bytes
//   fs/write_file raw body, header x-tarnel-path (percent-encoded) -> null
//   fs/exists {"path"}               -> bool
//   fs/read_text_file {"path"}       -> string
//   fs/mkdir {"path", "recursive"?}  -> null
//   fs/read_dir {"path"}             -> [{"name","isDirectory","isFile","isSymlink"}]
// Reads and writes run on the blocking pool.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "result.h"
#include "shell/ipc.h"
#include "platform/blocking_pool.h"

namespace tarnel::services {

namespace fs = std::filesystem;

// Faults to inject into a write (tests: CI runs as root, so permission
// faults cannot be made for real). Each is an errno value, 0 for none.
struct WriteFaults {
    int create_temp = 0;    // making the temporary file beside the target
    int write = 0;          // writing the bytes (temporary or in place)
    int rename = 0;         // moving the temporary file over the target
    int open_in_place = 0;  // the in-place fallback's open
};

// Replaces the file at `path` with `bytes`: a temporary file beside the
// target the symlinks resolve to, then rename, keeping the old file's mode
// and owner. Written in place only when no temporary file can be made. On
// failure the old content is left as it was.
Status replace_file(const fs::path& path, std::span<const char> bytes,
                         const WriteFaults& faults = {});

Result<std::string> read_whole_file(const fs::path& path);

// The final target of a chain of symlinks (the path itself when it is none).
Result<fs::path> resolve_symlinks(const fs::path& path);

void register_fs_service(shell::ServiceTable& table, std::shared_ptr<platform::BlockingPool> pool);

}  // namespace tarnel::services
