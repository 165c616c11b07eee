#include "asr/model_files.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "asr/asr_texts.h"
#include "main/log.h"
#include "shell/json.h"

namespace mewlark::asr {

namespace {

bool both_exist(const fs::path& dir) {
    std::error_code ec;
    return fs::exists(dir / kModelFileName, ec) && fs::exists(dir / kTokensFileName, ec);
}

std::string errno_text() { return std::strerror(errno); }

// Streams one response body into dir/name.part, then gives it its own name.
shell::Result<void> fetch_one(platform::http::Client& client, const std::string& url,
                              const fs::path& dir, const std::string& name, const Emit& emit) {
    // Model files travel only over verified HTTPS, whatever the configured address says.
    if (!platform::http::is_https(url))
        return shell::err(std::string(kDownloadHead) + name + kDownloadSep + "not an https address: " + url);
    platform::http::Request req;
    req.url = url;
    auto sent = client.send(req);
    if (!sent) return shell::err(std::string(kDownloadHead) + name + kDownloadSep + sent.error());
    auto& resp = *sent.value();
    const int status = resp.status();
    if (status < 200 || status > 299)
        return shell::err(std::string(kDownloadHead) + name + kDownloadHttpFailed +
                          std::to_string(status) + " " + platform::http::reason_phrase(status));
    const uint64_t total = resp.content_length().value_or(0);

    const fs::path part = dir / (name + kPartSuffix);
    std::FILE* f = std::fopen(part.c_str(), "wb");
    if (!f) return shell::err(errno_text());
    uint64_t downloaded = 0;
    for (;;) {
        auto chunk = resp.next_chunk();
        if (!chunk) {
            std::fclose(f);
            return shell::err(chunk.error());
        }
        if (!chunk.value()) break;
        const std::string& bytes = *chunk.value();
        if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
            const auto e = errno_text();
            std::fclose(f);
            return shell::err(e);
        }
        downloaded += bytes.size();
        shell::Json progress = {{"downloaded", downloaded}, {"file", name}, {"total", total}};
        emit("model-progress", shell::json_text(progress));
    }
    if (std::fclose(f) != 0) return shell::err(errno_text());
    // A body cut short of its announced length stays a ".part" file: it is never taken as a model.
    if (total > 0 && downloaded != total)
        return shell::err("response body ended after " + std::to_string(downloaded) + " of " +
                          std::to_string(total) + " bytes");
    std::error_code ec;
    fs::rename(part, dir / name, ec);
    if (ec) return shell::err(ec.message());
    return {};
}

}  // namespace

shell::Result<fs::path> model_dir(const DataDir& data_dir) {
    if (!data_dir) return shell::err(data_dir.error());
    const fs::path dir = data_dir.value() / kModelSubdir;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return shell::err(ec.message());
    return dir;
}

bool model_ready(const DataDir& data_dir, const fs::path& dev_dir) {
    if (both_exist(dev_dir)) return true;
    auto dir = model_dir(data_dir);
    return dir && both_exist(dir.value());
}

shell::Result<ListenFiles> listen_model_files(const DataDir& data_dir, const fs::path& dev_dir) {
    if (!data_dir) return shell::err(data_dir.error());
    std::error_code ec;
    fs::path dir;
    if (fs::exists(dev_dir / kModelFileName, ec)) {
        dir = dev_dir;
        out_line(std::string(kDevModelLine) + dir.string());
    } else {
        dir = data_dir.value() / kModelSubdir;
        fs::create_directories(dir, ec);  // a failure shows as the files missing
    }
    ListenFiles files{dir / kModelFileName, dir / kTokensFileName};
    if (!fs::exists(files.model, ec) || !fs::exists(files.tokens, ec))
        return shell::err(std::string(kNotReadyHead) + dir.string() + kNotReadyTail);
    return files;
}

shell::Result<void> download_model(const DataDir& data_dir, platform::http::Client& client,
                                   const std::string& base, const Emit& emit) {
    auto dir = model_dir(data_dir);
    if (!dir) return shell::err(dir.error());
    const std::pair<const char*, const char*> files[] = {{kModelFileName, kModelSource},
                                                         {kTokensFileName, kTokensSource}};
    for (const auto& [name, source] : files) {
        auto r = fetch_one(client, base + source, dir.value(), name, emit);
        if (!r) return r;
    }
    emit("model-done", "true");
    out_line(std::string(kModelDownloadedLine) + dir.value().string());
    return {};
}

platform::http::ClientOptions download_client_options() {
    platform::http::ClientOptions opts;
    opts.total_timeout = std::chrono::seconds(1800);
    opts.allow_redirect = [](const std::string& url) { return platform::http::is_https(url); };
    return opts;
}

}  // namespace mewlark::asr
