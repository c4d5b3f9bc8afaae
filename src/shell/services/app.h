// app/version -> "1.9.2", app/name -> "Tarnel": the built-in identity.
#pragma once

#include "shell/ipc.h"

namespace tarnel::services {

void register_app_service(shell::ServiceTable& table);

}  // namespace tarnel::services
