// The AI provider settings in settings.json (app data folder): read leniently
// (members in any order, unknown ones ignored, or an array of the four texts),
// written as two-space pretty JSON in field order, atomically, mode 0600.
// The API key is kept sealed at rest (platform/user_protect.h); a plain key
// from an older file is read as it is and sealed at the next save, and a seal
// that cannot be opened loads as an empty key with the other fields kept.
#pragma once

#include <string>

#include "json/value.h"
#include "platform/app_folders.h"
#include "platform/atomic_file.h"
#include "platform/user_protect.h"
#include "result.h"

namespace tarnel::settings {

struct AiSettings {
    std::string provider;
    std::string api_key;
    std::string model;
    std::string target_lang;

    bool operator==(const AiSettings&) const = default;
};

struct StoreOptions {
    platform::ProtectOptions protect;  // force_key_file in test mode
    platform::WriteOptions write;      // seam for write faults
};

// The record from a JSON value (the `settings` argument, the file's content);
// errors are the reader's descriptions with line and column.
Result<AiSettings> ai_settings_from_json(const json::Value& value);
// The compact reply: {"provider":..,"api_key":..,"model":..,"target_lang":..}.
std::string to_json(const AiSettings& settings);
// The file layout (pretty, two-space indents, no final line break); the key
// is written as given.
std::string to_pretty_json(const AiSettings& settings);

// <app data folder>/settings.json, creating the folder ("폴더 생성 실패: ...").
Result<platform::fs::path> settings_file_path(const platform::AppFolders& folders);

// Four empty texts when there is no file. Errors: "읽기 실패: ...", "파싱 실패: ...".
Result<AiSettings> load_settings(const platform::AppFolders& folders, const StoreOptions& options = {});
// Errors: "키 보호 실패: ...", "쓰기 실패: ..."; the old file stays intact on failure.
Status save_settings(const platform::AppFolders& folders, const AiSettings& settings,
                     const StoreOptions& options = {});

}  // namespace tarnel::settings
