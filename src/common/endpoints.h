#pragma once
// The maker's addresses, fixed when the program is built and replaced at run time by an environment
// variable when it is set and not empty: the two server bases (https, without a trailing "/";
// MEWLARK_UPDATE_BASE, MEWLARK_DOWNLOAD_BASE, replaced by MEWLARK_UPDATE_URL, MEWLARK_DOWNLOAD_URL)
// and the download page on the maker's website (MEWLARK_DOWNLOAD_PAGE, replaced by the variable of
// the same name).
#include <optional>
#include <string>

namespace mewlark {

// The update-check service.
std::string update_base();
// The download server for the speech model and the installers.
std::string download_base();
// The web page a user downloads new versions from by hand.
std::string download_page();
// The installers' minisign public key (the base64 line of minisign.pub): MEWLARK_UPDATE_KEY when
// building; only a build without one takes the environment variable of the same name; empty when
// neither gives one.
std::string update_key();
// The rule above: the built-in key when there is one, else the environment's (null: unset).
std::string choose_update_key(const char* built_in, const char* from_environment);

// A whole number of milliseconds from the environment variable, for the suite's shorter limits and
// steps; like the key, only a build without a built-in key reads it. Nothing when unset or not a
// positive number.
std::optional<long> test_milliseconds(const char* variable);
// A text from the environment variable under the same rule; empty otherwise.
std::string test_text(const char* variable);

}  // namespace mewlark
