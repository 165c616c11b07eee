#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "platform/http.h"
#include "updater/installer_folder.h"
#include "updater/update_texts.h"
#include "updater/updater.h"

namespace mewlark::updater {
namespace {

using namespace std::chrono_literals;
using shell::Json;

constexpr uint64_t kMinInstallerBytes = 1'000'000;
constexpr auto kProgressEvery = 80ms;

std::string string_member(const Json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? trim(it->get<std::string>()) : std::string();
}

Json progress(uint64_t downloaded, std::string_view phase, uint64_t total, const std::string& version) {
    Json p = Json::object();
    p["downloaded"] = downloaded;
    p["phase"] = std::string(phase);
    p["total"] = total;
    p["version"] = version;
    return p;
}

class FileCloser {
public:
    explicit FileCloser(int fd) : fd_(fd) {}
    ~FileCloser() { close(); }
    int close() {
        int r = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

}  // namespace

std::string clean_version(std::string_view version) {
    std::string out;
    for (char c : version) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
            c == '-')
            out += c;
    }
    return out;
}

shell::Result<void> install_update(const Context& cx, const std::string& url_arg,
                                   const std::string& version_arg) {
    platform::http::ClientOptions opts;
    opts.connect_timeout = 20s;
    opts.total_timeout = 1800s;
    opts.allow_redirect = redirect_policy(cx.endpoints);
    auto client = cx.make_client(opts);
    if (!client) return shell::err(client.error());

    std::string url = trim(url_arg);
    std::string version = trim(version_arg);
    if (url.empty() || version.empty()) {
        auto response = send_check(**client, cx);
        if (!response) return shell::err(std::string(kQueryFailed) + response.error());
        auto reply = read_json_body(**response);
        if (!reply) return shell::err(reply.error());
        const Json& info = *reply;
        auto update = info.is_object() ? info.find("update") : info.end();
        if (!info.is_object() || update == info.end() || *update != Json(true))
            return shell::err(std::string(kAlreadyNewest));
        if (url.empty()) url = string_member(info, "url");
        if (version.empty()) version = string_member(info, "version");
    }
    if (!accepted_address(url, cx.endpoints)) return shell::err(std::string(kBadAddress));
    version = clean_version(version);
    if (version.empty()) return shell::err(std::string(kBadVersion));

    auto folder = InstallerFolder::open(cx.temp_dir / kInstallerFolder);
    if (!folder) return shell::err(folder.error());
    const std::string name = std::string(kInstallerPrefix) + version + std::string(cx.installer->name_suffix());
    const std::string part = name + std::string(kPartSuffix);
    const std::filesystem::path installer_path = folder->path() / name;
    const std::filesystem::path part_path = folder->path() / part;

    platform::http::Request get;
    get.url = url;
    auto sent = (*client)->send(get);
    if (!sent) return shell::err(std::string(kDownloadFailed) + sent.error());
    platform::http::Response& response = **sent;
    const int status = response.status();
    if (status < 200 || status > 299)
        return shell::err(std::string(kHttpFailed) + std::to_string(status) + " " +
                          platform::http::reason_phrase(status));

    const uint64_t total = response.content_length().value_or(0);
    auto fd = folder->create_exclusive(part);
    if (!fd) return shell::err(fd.error());
    FileCloser file(*fd);

    // The format is judged on the file's first bytes however the network splits them.
    const std::string_view magic = cx.installer->magic();
    std::string head;
    bool checked = false;
    uint64_t downloaded = 0;
    auto last_event = cx.now() - 1s;
    while (true) {
        auto chunk = response.next_chunk();
        if (!chunk) return shell::err(std::string(kDownloadBroken) + chunk.error());
        if (!chunk->has_value()) break;
        const std::string& bytes = **chunk;
        if (!checked) {
            head += bytes.substr(0, magic.size() - head.size());
            if (std::string_view(head) != magic.substr(0, head.size())) {
                file.close();
                folder->remove(part);
                return shell::err(std::string(kNotAnInstaller));
            }
            checked = head.size() == magic.size();
        }
        if (auto w = write_all(*fd, bytes, part_path); !w) return shell::err(w.error());
        downloaded += bytes.size();
        // A body longer than announced is not the installer that was announced; stop writing it.
        if (total > 0 && downloaded > total) {
            file.close();
            folder->remove(part);
            return shell::err(std::string(kIncomplete));
        }
        const auto now = cx.now();
        if (now - last_event >= kProgressEvery || (total > 0 && downloaded == total)) {
            last_event = now;
            cx.emit_progress(progress(downloaded, kPhaseDownloading, total, version));
        }
    }
    if (file.close() != 0) return shell::err(part_path.string() + ": " + ::strerror(errno));
    if (!checked || downloaded < kMinInstallerBytes || (total > 0 && downloaded != total)) {
        folder->remove(part);
        return shell::err(std::string(kIncomplete));
    }

    if (auto r = folder->rename(part, name); !r) return shell::err(r.error());
    cx.emit_progress(progress(downloaded, kPhaseInstalling, total, version));
    auto launched = cx.installer->launch(installer_path, {std::string(kArgP), std::string(kArgUpdate),
                                                          std::string(kArgR)});
    if (!launched) return shell::err(std::string(kLaunchFailed) + launched.error());
    cx.log_line(std::string(kLaunchingLine) + installer_path.string() + std::string(kRestartingLine));
    cx.after_launch();
    return {};
}

}  // namespace mewlark::updater
