/*
 * Writes console lines and turns every kind of panic into one report. Each line is built whole,
 * then written under its stream's lock. install_panic_hook routes uncaught exceptions and Qt fatal
 * messages into write_panic_log, as panic does. All of these end in report, which appends a
 * timestamped record when a private data folder exists, writes the PANIC line and exits with 101.
 * Locations are made relative by cutting the compile-time repository root off the file path.
 */
#include "common/log.h"

#include <QString>
#include <QtGlobal>
#include <charconv>
#include <exception>
#include <mutex>

#include "common/app_context.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "shell/app.h"

namespace mewlark {
namespace {

std::mutex out_lock;
std::mutex err_lock;

// Prefix, text and line break are joined before the lock is taken, so the lock covers only the
// single console_write.
void line_to(platform::Stream stream, std::mutex& lock, std::string_view prefix, std::string_view text) {
    std::string line;
    line.reserve(prefix.size() + text.size() + 1);
    line.append(prefix).append(text).push_back('\n');
    std::lock_guard<std::mutex> g(lock);
    platform::console_write(stream, line);
}

// The repository root as this file was compiled: everything before "src/common/log.cpp".
std::string_view repo_root() {
    // When the compiled path does not end in the tail, the root is empty and locations keep their
    // full file paths.
    static constexpr std::string_view self = __FILE__;
    static constexpr std::string_view tail = "src/common/log.cpp";
    if (self.size() >= tail.size() && self.substr(self.size() - tail.size()) == tail)
        return self.substr(0, self.size() - tail.size());
    return {};
}

// The data folder may not exist yet when the program fails early.
void append_record(std::string_view text) {
    const std::filesystem::path log = panic_log_path();
    if (log.empty()) return;
    std::error_code ec;
    // A failure to create the folder is ignored here; the append is still tried.
    std::filesystem::create_directories(log.parent_path(), ec);
    platform::append_to_file(log, panic_record(unix_seconds(std::chrono::system_clock::now()), text));
}

thread_local bool in_hook = false;

[[noreturn]] void report(std::string_view text) {
    // The flag is per thread: a panic raised while this thread reports, for example while writing
    // the record, exits with 101 and writes nothing more.
    if (in_hook) platform::exit_now(101);  // a panic inside the hook ends the process at once
    in_hook = true;
    append_record(text);
    std::string line = std::string(kHostPrefix) + "PANIC: ";
    line.append(text).push_back('\n');
    // No lock: another thread may hold it forever once we are gone.
    platform::console_write(platform::Stream::Err, line);
    platform::exit_now(101);
}

[[noreturn]] void on_terminate() {
    std::exception_ptr ep = std::current_exception();
    // write_panic_log does not return, so the rethrow below never sees a null pointer.
    if (!ep) write_panic_log("<unknown>:0:0", "terminate called without an active exception");
    try {
        std::rethrow_exception(ep);
    } catch (const shell::FatalError& e) {
        write_panic_log(format_location(e.where()), e.what());
    } catch (const std::exception& e) {
        write_panic_log("<unknown>:0:0", e.what());
    } catch (...) {
        write_panic_log("<unknown>:0:0");
    }
}

QtMessageHandler previous_qt_handler = nullptr;

void on_qt_message(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    if (type != QtFatalMsg) {
        // With no earlier handler, non-fatal Qt messages are dropped here.
        if (previous_qt_handler) previous_qt_handler(type, ctx, msg);
        return;
    }
    std::string location = ctx.file ? std::string(ctx.file) : std::string("<qt>");
    std::string_view root = repo_root();
    if (!root.empty() && std::string_view(location).starts_with(root))
        location.erase(0, root.size());
    location += ":" + std::to_string(ctx.line) + ":0";
    write_panic_log(location, msg.toStdString());
}

}  // namespace

void init_console() { platform::init_console(); }

void out_line(std::string_view text) { line_to(platform::Stream::Out, out_lock, {}, text); }
void err_line(std::string_view text) { line_to(platform::Stream::Err, err_lock, {}, text); }
void host_out(std::string_view text) { line_to(platform::Stream::Out, out_lock, kHostPrefix, text); }
void host_err(std::string_view text) { line_to(platform::Stream::Err, err_lock, kHostPrefix, text); }
void asr_out(std::string_view text) { line_to(platform::Stream::Out, out_lock, kAsrPrefix, text); }
void asr_err(std::string_view text) { line_to(platform::Stream::Err, err_lock, kAsrPrefix, text); }

std::string panic_text(std::string_view location) {
    return "panicked at " + std::string(location);
}

std::string panic_text(std::string_view location, std::string_view message) {
    std::string t = panic_text(location);
    t.append(":\n").append(message);
    return t;
}

std::string format_location(const std::source_location& loc) {
    std::string_view file = loc.file_name();
    std::string_view root = repo_root();
    if (!root.empty() && file.starts_with(root)) file.remove_prefix(root.size());
    return std::string(file) + ":" + std::to_string(loc.line()) + ":" +
           std::to_string(loc.column());
}

long long unix_seconds(std::chrono::system_clock::time_point now) {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // A time before the epoch gives a negative count, which is clamped to 0.
    return s < 0 ? 0 : static_cast<long long>(s);
}

std::filesystem::path panic_log_path() {
    const std::filesystem::path data = platform::app_data_dir(kAppIdentifier);
    // Without a home the data folder falls back to the shared temporary folder: no log then.
    if (data.empty() || data == platform::temp_dir() / kAppIdentifier) return {};
    return data / "mewlark_panic.log";
}

std::string panic_record(long long seconds, std::string_view text) {
    std::string r = "[" + std::to_string(seconds) + "] ";
    r.append(text).push_back('\n');
    return r;
}

void write_panic_log(std::string_view location, std::string_view message) {
    report(panic_text(location, message));
}

void write_panic_log(std::string_view location) { report(panic_text(location)); }

void panic(std::string_view message, std::source_location loc) {
    write_panic_log(format_location(loc), message);
}

void install_panic_hook() {
    std::set_terminate(on_terminate);
    // The earlier handler is kept so non-fatal messages still reach it.
    previous_qt_handler = qInstallMessageHandler(on_qt_message);
}

std::string shortest_decimal(double d) {
    // The fewest significant digits that read back as d, then written out without an exponent
    // (large values are padded with zeros rather than printed exactly).
    char buf[64];
    // Scientific format without a precision gives the shortest text that reads back as d. The
    // digits and the exponent are then laid out by hand.
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::size_t e = sci.find('e');
    if (e == std::string_view::npos) return std::string(sci);  // inf, nan
    std::string out;
    std::string_view mant = sci.substr(0, e);
    if (!mant.empty() && mant[0] == '-') {
        out = "-";
        mant.remove_prefix(1);
    }
    std::string digits;
    for (char c : mant)
        if (c != '.') digits += c;
    // stoi accepts the sign, as in "+03" or "-03".
    int exp = std::stoi(std::string(sci.substr(e + 1)));
    int point = exp + 1;  // digits before the decimal point
    // For 0.00125 ("1.25e-03"), point is -2, which gives "0." + "00" + "125".
    if (point <= 0) {
        out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        // For 1234.5 ("1.2345e+03"), point is 4, which gives "1234" + "." + "5".
        out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
               digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

}  // namespace mewlark
