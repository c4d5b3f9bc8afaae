// Whole-file writes that never leave a half-written file behind: the bytes go
// to a temporary file beside the target (created exclusively, mode 0600 by
// default), are synced, and then take the target's name in one step.
//
//   write_file_atomic      replaces the target if it exists
//   create_file_exclusive  fails with EEXIST if the target exists (never
//                          overwrites, also against a racing writer)
//
// The temporary name is "." + the target's name (cut to 200 bytes at a
// character boundary) + ".tmp-" + 16 hex digits, so any valid target name works.
//
// Failures answer the errno of the failed step (turn it into text with
// os_error_text); the temporary file is removed on every failure path.
// `WriteOptions::fault` is a seam for tests: it is asked before each step and
// a non-zero answer fails that step with that errno.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>
#include <sys/types.h>

namespace tarnel::platform {

namespace fs = std::filesystem;

// Success, or the errno of the failed step.
using FileStatus = std::expected<void, int>;

enum class WriteStep { Create, Write, Sync, Publish };

struct WriteOptions {
    mode_t mode = 0600;
    std::function<int(WriteStep)> fault;  // 0: go on; else fail the step with this errno
};

// Hands chunks of content to the file; answers the first write failure.
using WriteSink = std::function<FileStatus(std::string_view chunk)>;
// Produces the content through the sink (for content streamed from elsewhere,
// e.g. a copy read chunk by chunk). Its own failure value is passed through.
using WriteFill = std::function<FileStatus(const WriteSink& sink)>;

FileStatus write_file_atomic(const fs::path& target, std::string_view bytes,
                             const WriteOptions& options = {});
FileStatus write_file_atomic(const fs::path& target, const WriteFill& fill,
                             const WriteOptions& options = {});

FileStatus create_file_exclusive(const fs::path& target, std::string_view bytes,
                                 const WriteOptions& options = {});
FileStatus create_file_exclusive(const fs::path& target, const WriteFill& fill,
                                 const WriteOptions& options = {});

// Whether `name` is a temporary file name of these writes; of a write to a
// target named `target_name`, when that is given.
bool is_temp_name(std::string_view name, std::string_view target_name = {});

// Removes the temporary files that a killed write left in `dir` (of
// `target_name` only, when given). Only for stores whose writes run one at a
// time, where any such file is a crash's remains. Failures are ignored.
void remove_temp_files(const fs::path& dir, std::string_view target_name = {});

// rename(2) that never replaces `to` (EEXIST); where the file system lacks
// RENAME_NOREPLACE, a hard link and an unlink (files only). 0 or the errno.
int rename_no_replace(const fs::path& from, const fs::path& to);

// fsync of a folder, so the names made in it last. 0 or the errno.
int sync_dir(const fs::path& dir);

}  // namespace tarnel::platform
