#pragma once
// Opening a web address in the user's default browser. The address travels as one argument to the
// system's opener (xdg-open here, ShellExecute on Windows), never through a command interpreter, so
// "&", quotes or blanks in it cannot become commands.
#include <memory>
#include <string>

#include "base/result.h"

namespace platform {

class Opener {
public:
    virtual ~Opener() = default;
    // Asks the opener to show url and does not wait for the browser. Errors are one-line system
    // descriptions (the opener could not be started).
    virtual base::Result<void> open_url(const std::string& url) = 0;
};

// The system's opener; program is the opener to run (found on PATH when it has no "/").
std::unique_ptr<Opener> make_opener(std::string program = "xdg-open");

}  // namespace platform
