// Moving a user's file to the desktop trash (the freedesktop.org trash that
// file managers show), so a removal can be undone from there. A symbolic link
// goes to the trash as the link; what it points to stays.
#pragma once

#include <filesystem>

#include "result.h"

namespace tarnel::platform {

// The file is in the trash, or it stays where it was and the error says why
// ("휴지통 이동 실패: ...").
Status move_to_trash(const std::filesystem::path& path);

}  // namespace tarnel::platform
