#pragma once
// Console lines and the panic hook. A line is written whole under one lock, so lines of different
// threads never mix; a line the output refuses (closed pipe, no output) is dropped.
#include <chrono>
#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>

namespace mewlark {

inline constexpr std::string_view kHostPrefix = "[mewlark] ";
inline constexpr std::string_view kAsrPrefix = "[mewlark:asr] ";
inline constexpr std::string_view kJsPrefix = "[mewlark:js] ";

// Ignores SIGPIPE so a closed output never ends the process.
void init_console();

void out_line(std::string_view text);  // text + line break to standard output
void err_line(std::string_view text);  // text + line break to the error output
void host_out(std::string_view text);  // "[mewlark] " + text
void host_err(std::string_view text);
void asr_out(std::string_view text);   // "[mewlark:asr] " + text
void asr_err(std::string_view text);

// How log lines write a number: the shortest decimal that reads back as d, never in exponent form
// and without a trailing ".0".
std::string shortest_decimal(double d);

// "panicked at LOCATION" and, with a message, ":\n" + message.
std::string panic_text(std::string_view location, std::string_view message);
std::string panic_text(std::string_view location);
// "file:line:column" with the file relative to the repository root when it lies inside it.
std::string format_location(const std::source_location& loc);
// Whole seconds since 1970; a clock before 1970 gives 0.
long long unix_seconds(std::chrono::system_clock::time_point now);
// "mewlark_panic.log" in the user's own data folder for the program (never a shared temporary
// folder, where another user could take the name first); empty without a home.
std::filesystem::path panic_log_path();
// One record: "[" seconds "] " panic text "\n".
std::string panic_record(long long seconds, std::string_view text);

// The panic hook: appends the record to the panic log, writes "[mewlark] PANIC: " + text to the
// error output and ends the process at once (exit status 101). Nothing unwinds.
[[noreturn]] void write_panic_log(std::string_view location, std::string_view message);
[[noreturn]] void write_panic_log(std::string_view location);  // a panic without a text message

[[noreturn]] void panic(std::string_view message,
                        std::source_location loc = std::source_location::current());

// Routes std::terminate (uncaught exceptions) and Qt fatal messages through write_panic_log.
void install_panic_hook();

}  // namespace mewlark

#define MEWLARK_PANIC(text) ::mewlark::panic((text), std::source_location::current())
