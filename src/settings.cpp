#include "settings.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/atomic_file.h"
#include "platform/os_error.h"

namespace tarnel::settings {

namespace {

const std::vector<std::string_view> kFields = {"provider", "api_key", "model", "target_lang"};

Result<std::string> read_whole_file(const platform::fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(platform::step_failed("읽기", errno));
    std::string text;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return fail(platform::step_failed("읽기", err));
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!json::is_valid_utf8(text)) return fail("읽기 실패: stream did not contain valid UTF-8");
    return text;
}

}  // namespace

Result<AiSettings> ai_settings_from_json(const json::Value& value) {
    auto reader = json::RecordReader::open(value, "AiSettings", kFields, true);
    if (!reader) return fail(reader.error());
    AiSettings s;
    std::string* slots[] = {&s.provider, &s.api_key, &s.model, &s.target_lang};
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        auto text = reader->text(kFields[i]);
        if (!text) return fail(text.error());
        *slots[i] = std::move(*text);
    }
    return s;
}

std::string to_json(const AiSettings& s) {
    json::ObjectWriter w;
    w.text("provider", s.provider).text("api_key", s.api_key).text("model", s.model).text("target_lang", s.target_lang);
    return w.finish();
}

std::string to_pretty_json(const AiSettings& s) {
    return "{\n  \"provider\": " + json::quote(s.provider) + ",\n  \"api_key\": " + json::quote(s.api_key) +
           ",\n  \"model\": " + json::quote(s.model) + ",\n  \"target_lang\": " + json::quote(s.target_lang) +
           "\n}";
}

Result<platform::fs::path> settings_file_path(const platform::AppFolders& folders) {
    auto root = folders.root();
    if (!root) return fail(root.error());
    // Loads and saves run one at a time: a temporary file of settings.json
    // is what a killed save left behind.
    platform::remove_temp_files(*root, "settings.json");
    return *root / "settings.json";
}

Result<AiSettings> load_settings(const platform::AppFolders& folders, const StoreOptions& options) {
    auto path = settings_file_path(folders);
    if (!path) return fail(path.error());
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) {
        // Only a missing file is "nothing saved yet"; any other failure must not
        // let the next save replace a file that could not be read.
        if (errno == ENOENT) return AiSettings{};
        return fail(platform::step_failed("읽기", errno));
    }

    auto text = read_whole_file(*path);
    if (!text) return fail(text.error());
    auto value = json::parse(*text);
    if (!value) return fail("파싱 실패: " + value.error());
    auto settings = ai_settings_from_json(*value);
    if (!settings) return fail("파싱 실패: " + settings.error());

    if (platform::is_protected_text(settings->api_key)) {
        // A seal made under another key (a copied folder, a lost keyring)
        // cannot be opened: the key is gone, the other fields stay. A key
        // source that does not answer now fails the load, so that no save
        // writes an empty key over a seal that may open later.
        auto opened = platform::unprotect_text(settings->api_key, options.protect);
        if (!opened) return fail("키 보호 해제 실패: " + opened.error());
        settings->api_key = opened->value_or("");
    }
    return settings;
}

Status save_settings(const platform::AppFolders& folders, const AiSettings& settings,
                     const StoreOptions& options) {
    auto path = settings_file_path(folders);
    if (!path) return fail(path.error());

    AiSettings stored = settings;
    // An empty key has nothing to protect and needs no keyring.
    if (!settings.api_key.empty()) {
        auto sealed = platform::protect_text(settings.api_key, options.protect);
        if (!sealed) return fail("키 보호 실패: " + sealed.error());
        stored.api_key = std::move(*sealed);
    }
    const std::string text = to_pretty_json(stored);
    auto written = platform::write_file_atomic(*path, text, options.write);
    if (!written) return fail(platform::step_failed("쓰기", written.error()));
    return {};
}

}  // namespace tarnel::settings
