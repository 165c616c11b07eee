/*
 * Turns an errno code into the system's text, and into an error reading "what: text".
 */
#include "platform/errno_text.h"

#include <string.h>

namespace platform {

std::string errno_text(int code) {
    char buf[256];
    return ::strerror_r(code, buf, sizeof buf);  // thread-safe, unlike strerror
}

base::Error errno_error(const std::string& what, int code) { return base::err(what + ": " + errno_text(code)); }

}  // namespace platform
