/*
 * Decides whether the speech model's two files, the ONNX model and its token list, look usable,
 * picks the folder to use, and downloads both. The checks read only what they need: peek opens a
 * regular file and reads a bounded head through read_head. onnx_head looks at the first two bytes,
 * and token_list parses the whole list line by line. listen_model_files and model_ready prefer the
 * dev folder and fall back to the data folder's model subfolder. download_model fetches the model
 * and then the tokens through fetch_one, which streams each body into a DownloadFolder while
 * checks_for applies the same rules to every piece and to the finished file.
 */
#include "asr/model_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

#include "asr/asr_texts.h"
#include "common/log.h"
#include "platform/download.h"
#include "shell/json.h"

namespace mewlark::asr {

namespace {

// Reads up to max bytes of the file from offset 0; nothing when it cannot be read.
std::optional<std::string> read_head(int fd, uint64_t max) {
    // Sized to max first and then cut to what arrived, so a file shorter than max gives a shorter
    // string; for example, max 2 on a one-byte file gives one byte.
    std::string out(max, '\0');
    size_t got = 0;
    while (got < max) {
        // Reads at the running offset, so a short read continues where it stopped and the
        // descriptor's own position is never used.
        ssize_t n = ::pread(fd, out.data() + got, max - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    return out;
}

// The file's size and its first `want` bytes, or nothing.
std::optional<std::pair<uint64_t, std::string>> peek(const fs::path& p, uint64_t want) {
    // O_NONBLOCK keeps the open from hanging on a FIFO, which fstat then rejects as not a regular
    // file.
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::pair<uint64_t, std::string>> out;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        // Never asks for more than the file's size; for example, want 2 on a 10-byte file reads 2
        // bytes.
        if (auto head = read_head(fd, std::min(size, want))) out.emplace(size, std::move(*head));
    }
    ::close(fd);
    return out;
}

bool usable_pair(const fs::path& dir) {
    return usable_model_file(dir / kModelFileName) && usable_tokens_file(dir / kTokensFileName);
}

// The checks of one file while it downloads.
platform::SaveChecks checks_for(const std::string& name, std::string& head, const Emit& emit) {
    platform::SaveChecks c;
    const bool model = name == kModelFileName;
    const std::string refused = std::string(kDownloadHead) + name + kDownloadSep + (model ? kNotAModel : kNotATokenList);
    // head collects the model's first two bytes across pieces, and onnx_head runs once it holds
    // both; with one-byte pieces, that happens on the second piece. head lives in the caller,
    // which must keep it alive for the whole save.
    c.piece = [model, refused, &head](std::string_view piece, uint64_t before) -> base::Result<void> {
        if (model && head.size() < 2) {
            head += piece.substr(0, 2 - head.size());
            if (head.size() == 2 && !onnx_head(head)) return base::err(refused);
        }
        // The token list is refused as soon as the bytes so far plus this piece exceed
        // kMaxTokensBytes, without waiting for the rest to arrive.
        if (!model && before + piece.size() > kMaxTokensBytes) return base::err(refused);
        return {};
    };
    c.progress = [name, emit](uint64_t downloaded, uint64_t total) {
        shell::Json progress = {{"downloaded", downloaded}, {"file", name}, {"total", total}};
        emit("model-progress", shell::json_text(progress));
    };
    // Once the whole body is written, the file is checked again through its descriptor: the model
    // by its size and head, the tokens by reading and parsing all of it.
    c.whole = [model, refused](int fd, uint64_t size) -> base::Result<void> {
        if (model) {
            auto first = read_head(fd, 2);
            if (size < kMinModelBytes || !first || !onnx_head(*first)) return base::err(refused);
            return {};
        }
        auto text = read_head(fd, size);
        if (!text || !token_list(*text)) return base::err(refused);
        return {};
    };
    return c;
}

// The client's error text, or ours for a stall.
std::string net_text(const platform::http::Error& e) {
    return e.kind == platform::http::Failure::Stalled ? std::string(kDownloadStalled) : e.text;
}

// Streams one response body into the model folder under its own name.
base::Result<void> fetch_one(platform::http::Client& client, const std::string& url,
                              const platform::DownloadFolder& dir, const std::string& name, const Emit& emit) {
    // Model files travel only over verified HTTPS, whatever the configured address says.
    if (!platform::http::is_https(url))
        return base::err(std::string(kDownloadHead) + name + kDownloadSep + "not an https address: " + url);
    platform::http::Request req;
    req.url = url;
    auto sent = client.send(req);
    if (!sent) return base::err(std::string(kDownloadHead) + name + kDownloadSep + net_text(sent.failure()));
    auto& resp = *sent.value();
    const int status = resp.status();
    // Any status outside 200–299 fails with the code and its reason phrase before anything is
    // written.
    if (status < 200 || status > 299)
        return base::err(std::string(kDownloadHead) + name + kDownloadHttpFailed +
                          std::to_string(status) + " " + platform::http::reason_phrase(status));

    // What the fixed partial name of earlier versions may have left.
    dir.remove(name + std::string(platform::kPartSuffix));
    // Filled in by the piece check; it must outlive save_body, which runs the checks.
    std::string head;
    const platform::Saved saved = platform::save_body(resp, dir, name, checks_for(name, head, emit));
    if (!saved.error) return {};
    // Stalls and unframed bodies get the download prefix with the file name; any other save error
    // is returned with its own text.
    if (saved.error->kind == platform::SaveFailure::Stalled)
        return base::err(std::string(kDownloadHead) + name + kDownloadSep + kDownloadStalled);
    if (saved.error->kind == platform::SaveFailure::Unframed)
        return base::err(std::string(kDownloadHead) + name + kDownloadSep + saved.error->text);
    return base::err(saved.error->text);
}

}  // namespace

// For example, 08 03 passes, 08 00 fails, and so does 08 80, whose second byte would start a
// longer varint.
bool onnx_head(std::string_view head) {
    // ModelProto's first field is ir_version (field 1, a varint: tag 0x08); versions so far are small.
    return head.size() >= 2 && head[0] == 0x08 && head[1] >= 1 && static_cast<unsigned char>(head[1]) < 0x80;
}

namespace {

// Whitespace other than the newline, which token_list uses to split lines.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// One line as the speech library reads it: a symbol, blanks and a whole number that fits its int,
// or blanks and the number alone (the symbol is then a blank). Anything else ends the library.
bool token_line(std::string_view line) {
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    // Trailing blanks were removed just above, so a line of blanks alone gives npos here and
    // fails.
    const size_t start = line.find_first_not_of(" \t\r\v\f");
    if (start == std::string_view::npos) return false;
    const size_t gap = line.find_first_of(" \t\r\v\f", start);
    std::string_view id = line.substr(start);
    if (gap != std::string_view::npos) {
        // This cannot be npos: with trailing blanks gone, a blank after the first field is always
        // followed by another field.
        const size_t number = line.find_first_not_of(" \t\r\v\f", gap);
        id = line.substr(number);
        if (id.find_first_of(" \t\r\v\f") != std::string_view::npos) return false;  // a third field
    } else if (start == 0) {
        return false;  // a symbol without its number
    }
    // At most nine digits keeps the number below 2^31. For example, "abc 12" and "   7" pass,
    // while "abc", "a b c" and "x -1" fail.
    if (id.empty() || id.size() > 9) return false;
    for (char c : id)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

bool token_list(std::string_view text) {
    if (text.empty() || text.size() > kMaxTokensBytes) return false;
    // Only one final newline is dropped, so any empty line fails: "a 1\nb 2\n" passes, but "a
    // 1\n\n" leaves an empty last line and does not.
    if (text.back() == '\n') text.remove_suffix(1);
    while (true) {
        const size_t end = text.find('\n');
        if (!token_line(text.substr(0, end))) return false;
        if (end == std::string_view::npos) return true;
        text.remove_prefix(end + 1);
    }
}

bool usable_model_file(const fs::path& p) {
    auto f = peek(p, 2);
    // Needs both the minimum size and the ONNX head; a missing file or one that is not regular
    // fails.
    return f && f->first >= kMinModelBytes && onnx_head(f->second);
}

bool usable_tokens_file(const fs::path& p) {
    // Reads one byte past the limit, so an oversized file yields a head longer than
    // kMaxTokensBytes, which token_list refuses.
    auto f = peek(p, kMaxTokensBytes + 1);
    return f && token_list(f->second);
}

base::Result<fs::path> model_dir(const DataDir& data_dir) {
    if (!data_dir) return base::err(data_dir.error());
    const fs::path dir = data_dir.value() / kModelSubdir;
    std::error_code ec;
    // Creates the folder when needed; a folder that already exists is not an error.
    fs::create_directories(dir, ec);
    if (ec) return base::err(ec.message());
    return dir;
}

bool model_ready(const DataDir& data_dir, const fs::path& dev_dir) {
    // The dev folder is only checked, never created.
    if (usable_pair(dev_dir)) return true;
    auto dir = model_dir(data_dir);
    return dir && usable_pair(dir.value());
}

base::Result<ListenFiles> listen_model_files(const DataDir& data_dir, const fs::path& dev_dir) {
    // A missing data folder fails here even when the dev folder alone would do.
    if (!data_dir) return base::err(data_dir.error());
    std::error_code ec;
    fs::path dir;
    // The dev folder wins as soon as its model file exists, even if its token list is missing; the
    // error text then names the dev folder.
    if (fs::exists(dev_dir / kModelFileName, ec)) {
        dir = dev_dir;
        out_line(std::string(kDevModelLine) + dir.string());
    } else {
        dir = data_dir.value() / kModelSubdir;
        fs::create_directories(dir, ec);  // a failure shows as the files missing
    }
    ListenFiles files{dir / kModelFileName, dir / kTokensFileName};
    if (!usable_model_file(files.model) || !usable_tokens_file(files.tokens))
        return base::err(std::string(kNotReadyHead) + dir.string() + kNotReadyTail);
    return files;
}

base::Result<void> download_model(const DataDir& data_dir, platform::http::Client& client,
                                   const std::string& base, const Emit& emit) {
    auto dir = model_dir(data_dir);
    if (!dir) return base::err(dir.error());
    auto folder = platform::DownloadFolder::open(dir.value(), platform::DownloadFolder::Owner::Any);
    if (!folder) return base::err(folder.error());
    const std::pair<const char*, const char*> files[] = {{kModelFileName, kModelSource},
                                                         {kTokensFileName, kTokensSource}};
    // The model comes first, then the tokens, and the first failure returns at once, so a failed
    // model means no token request is made.
    for (const auto& [name, source] : files) {
        auto r = fetch_one(client, base + source, *folder, name, emit);
        if (!r) return r;
    }
    // Sent only after both files have been saved.
    emit("model-done", "true");
    out_line(std::string(kModelDownloadedLine) + dir.value().string());
    return {};
}

// Deletes every name ending in the partial-download suffix; a missing model folder is left alone
// and is not created.
void remove_partial_downloads(const fs::path& data_dir) {
    std::error_code ec;
    const fs::path dir = data_dir / kModelSubdir;
    if (!fs::is_directory(dir, ec)) return;
    auto folder = platform::DownloadFolder::open(dir, platform::DownloadFolder::Owner::Any);
    if (folder) folder->remove_if([](std::string_view name) { return name.ends_with(platform::kPartSuffix); });
}

platform::http::ClientOptions download_client_options() {
    platform::http::ClientOptions opts;
    // Allows thirty minutes in all. A transfer below 1024 bytes per second for 60 s counts as a
    // stall, which fetch_one reports with kDownloadStalled.
    opts.total_timeout = std::chrono::seconds(1800);
    opts.low_speed = platform::http::LowSpeed{1024, std::chrono::seconds(60)};
    // Redirects are followed only to HTTPS addresses, matching fetch_one's own check on the first
    // address.
    opts.allow_redirect = [](const std::string& url) { return platform::http::is_https(url); };
    return opts;
}

}  // namespace mewlark::asr
