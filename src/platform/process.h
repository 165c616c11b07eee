#pragma once
// The process itself: console descriptors, quit signals, ending at once, threads with a stack of
// their own, and the choices the toolkit needs before it starts.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

enum class Stream { Out, Err };

// A closed or missing console must never end the process (no SIGPIPE).
void init_console();
// Writes all of text to the stream or gives up silently; never takes a lock.
void console_write(Stream s, std::string_view text);
// Appends text to the file, creating it for this user alone; false when it cannot be opened or is
// not a plain file of this user's own (a link, a pipe, another user's file, a second hard link).
bool append_to_file(const std::filesystem::path& path, std::string_view text);

// The environment as the program got it ("NAME=value" entries), kept before it sets variables of
// its own (toolkit choices, Chromium flags), so that a program it starts for the user gets the
// user's. Before keep_start_environment, the current one.
void keep_start_environment();
std::vector<std::string> start_environment();
// The command line as the program got it, for running it again as it was started.
void keep_start_arguments(int argc, char** argv);
std::vector<std::string> start_arguments();
// Takes the variables out of this process's environment and out of the one kept from its start.
void forget_variables(const std::vector<std::string>& names);

// SIGINT and SIGTERM become a readable byte on the returned descriptor (-1 when unavailable),
// so the event loop can end like a normal quit; read_quit_signal drains one.
int quit_signal_descriptor();
void read_quit_signal(int fd);

// Ends the process now: no destructor, no handler, no clean-up runs.
[[noreturn]] void exit_now(int code);

// Runs fn on a new thread with the given stack size and waits for it. On failure to start the
// thread, returns the system's error number (0 on success).
int run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn);
// Names the calling thread as the system's tools show it (15 characters at most).
void name_this_thread(const char* name);

// Environment the toolkit must see before it starts: variable -> value, only for variables the
// user left unset. `getenv` reads the current environment; `gpu` says whether a GPU is there.
std::vector<std::pair<std::string, std::string>> toolkit_environment(
    const std::function<std::optional<std::string>(const char*)>& getenv, bool gpu);
// Whether the machine has a GPU render node (else OpenGL is a software rasteriser).
bool has_gpu();
// Applies toolkit_environment to this process.
void prepare_toolkit_environment();

}  // namespace platform
