// A fresh private folder under the temporary directory, removed with its
// contents when the test is done.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tarnel::testing {

class ScratchDir {
public:
    explicit ScratchDir(const std::string& prefix = "tarnel-test") {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace tarnel::testing
