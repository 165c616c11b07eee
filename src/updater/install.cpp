#include <atomic>

#include "platform/download.h"
#include "platform/http.h"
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

// Holds the host's one install; kept after a launch, since the program is then ending.
class InstallSlot {
public:
    explicit InstallSlot(std::atomic<bool>& running) : running_(running), held_(!running.exchange(true)) {}
    ~InstallSlot() {
        if (held_ && release_) running_ = false;
    }
    bool held() const { return held_; }
    void keep() { release_ = false; }

private:
    std::atomic<bool>& running_;
    bool held_;
    bool release_ = true;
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
    // One install at a time: a second one could end the program under the first, or start a file
    // of the same name that the first is about to replace.
    InstallSlot slot(*cx.install_running);
    if (!slot.held()) return shell::err(std::string(kInstallBusy));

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

    auto folder = platform::DownloadFolder::open(cx.temp_dir / kInstallerFolder,
                                                 platform::DownloadFolder::Owner::UserOnly);
    if (!folder) return shell::err(folder.error());
    const std::string name = std::string(kInstallerPrefix) + version + std::string(cx.installer->name_suffix());
    const std::filesystem::path installer_path = folder->path() / name;
    // What an earlier version's download under the fixed partial name may have left.
    folder->remove(name + std::string(kPartSuffix));

    platform::http::Request get;
    get.url = url;
    auto sent = (*client)->send(get);
    if (!sent) return shell::err(std::string(kDownloadFailed) + sent.error());
    platform::http::Response& response = **sent;
    const int status = response.status();
    if (status < 200 || status > 299)
        return shell::err(std::string(kHttpFailed) + std::to_string(status) + " " +
                          platform::http::reason_phrase(status));

    // The format is judged on the file's first bytes however the network splits them.
    const std::string_view magic = cx.installer->magic();
    std::string head;
    auto last_event = cx.now() - 1s;
    platform::SaveChecks checks;
    checks.piece = [&](std::string_view piece, uint64_t) -> shell::Result<void> {
        if (head.size() < magic.size()) {
            head += piece.substr(0, magic.size() - head.size());
            if (std::string_view(head) != magic.substr(0, head.size())) return shell::err(std::string(kNotAnInstaller));
        }
        return {};
    };
    checks.progress = [&](uint64_t downloaded, uint64_t total) {
        const auto now = cx.now();
        if (now - last_event >= kProgressEvery || (total > 0 && downloaded == total)) {
            last_event = now;
            cx.emit_progress(progress(downloaded, kPhaseDownloading, total, version));
        }
    };
    checks.whole = [&](int, uint64_t size) -> shell::Result<void> {
        if (head.size() < magic.size() || size < kMinInstallerBytes) return shell::err(std::string(kIncomplete));
        return {};
    };
    const platform::Saved saved = platform::save_body(response, *folder, name, checks);
    if (saved.error) {
        switch (saved.error->kind) {
            case platform::SaveFailure::Read:
                return shell::err(std::string(kDownloadBroken) + saved.error->text);
            case platform::SaveFailure::Length:
            case platform::SaveFailure::Unframed:
                return shell::err(std::string(kIncomplete));
            case platform::SaveFailure::Write:
            case platform::SaveFailure::Refused:
                return shell::err(saved.error->text);
        }
    }

    cx.emit_progress(progress(saved.downloaded, kPhaseInstalling, saved.total, version));
    auto launched = cx.installer->launch(installer_path, {std::string(kArgP), std::string(kArgUpdate),
                                                          std::string(kArgR)});
    if (!launched) return shell::err(std::string(kLaunchFailed) + launched.error());
    slot.keep();
    cx.log_line(std::string(kLaunchingLine) + installer_path.string() + std::string(kRestartingLine));
    cx.after_launch();
    return {};
}

}  // namespace mewlark::updater
