#pragma once
// The system's words for an error number (errno), the one way every failure of a system call is told.
#include <string>

#include "base/result.h"

namespace platform {

std::string errno_text(int code);
// "what: the system's words", for a failure that names the file or step it failed on.
base::Error errno_error(const std::string& what, int code);

}  // namespace platform
