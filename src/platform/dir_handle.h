// An open directory stream (opendir) that closes itself.
#pragma once

#include <dirent.h>

#include <memory>

namespace tarnel::platform {

struct DirClose {
    void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirClose>;

}  // namespace tarnel::platform
