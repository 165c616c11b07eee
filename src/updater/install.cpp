#include <atomic>

#include "base/utf8.h"
#include "platform/download.h"
#include "platform/http.h"
#include "updater/signature.h"
#include "updater/update_texts.h"
#include "updater/updater.h"
#include "updater/version.h"

namespace mewlark::updater {
namespace {

using namespace std::chrono_literals;
using shell::Json;

constexpr uint64_t kMinInstallerBytes = 1'000'000;
constexpr auto kProgressEvery = 80ms;
// A download slower than this for a minute has stalled; beside it the request's total limit ends
// one that a server keeps alive with a little now and then.
constexpr platform::http::LowSpeed kStallLimit{1024, 60s};
// The longest file name the system takes.
constexpr size_t kMaxFileName = 255;
// No honest signature file comes near this: four short lines.
constexpr size_t kMaxSignatureText = 4096;

std::string string_member(const Json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? std::string(base::trim_space(it->get<std::string>())) : std::string();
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

// head + the client's error text; a stall has the updater's own text.
std::string net_error(std::string_view head, const platform::http::Error& e) {
    return e.kind == platform::http::Failure::Stalled ? std::string(kStalled) : std::string(head) + e.text;
}

// The signature beside the installer (address + ".minisig"), checked as far as it can be without
// the file: the key's, its trusted comment signed with it and naming a newer release of this
// platform with the version asked for.
base::Result<Signature> fetch_signature(platform::http::Client& client, const std::string& url,
                                         const UpdateKey& key, const std::string& version,
                                         const std::string& running_version) {
    platform::http::Request get;
    get.url = url + std::string(kSignatureSuffix);
    auto sent = client.send(get);
    if (!sent) return base::err(net_error(kSignatureMissing, sent.failure()));
    platform::http::Response& response = **sent;
    const int status = response.status();
    if (status < 200 || status > 299)
        return base::err(std::string(kSignatureMissing) + "HTTP " + std::to_string(status) + " " +
                          platform::http::reason_phrase(status));
    std::string text;
    while (true) {
        auto chunk = response.next_chunk();
        if (!chunk) return base::err(net_error(kSignatureMissing, chunk.failure()));
        if (!chunk->has_value()) break;
        text += **chunk;
        if (text.size() > kMaxSignatureText) return base::err(std::string(kBadSignature));
    }
    auto sig = parse_signature(text);
    if (!sig) return sig;
    if (auto r = check_trusted_comment(key, *sig); !r) return base::err(r.error());
    auto release = release_of(sig->trusted_comment);
    if (!release) return base::err(release.error());
    if (release->platform != kThisPlatform)
        return base::err(std::string(kWrongPlatform) + release->platform + std::string(kWrongPlatformTail));
    if (!is_newer(release->version, running_version))
        return base::err(std::string(kSignedVersion) + release->version + std::string(kNotNewerTail));
    if (compare_versions(release->version, version) != 0)
        return base::err(std::string(kSignedVersion) + release->version + std::string(kOtherVersionTail));
    return sig;
}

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

InstalledNext& installed_next() {
    static InstalledNext next;
    return next;
}

namespace {

// What is asked for: the address and the cleaned version, both checked.
struct Offer {
    std::string url;
    std::string version;
    std::string name;  // the installer file's name
};

// The address and version as asked, or as the update check offers them when either is missing.
base::Result<Offer> offer_of(platform::http::Client& client, const Context& cx, const std::string& url_arg,
                             const std::string& version_arg) {
    Offer o{std::string(base::trim_space(url_arg)), std::string(base::trim_space(version_arg)), {}};
    if (o.url.empty() || o.version.empty()) {
        auto response = send_check(client, cx);
        if (!response) return base::err(net_error(kQueryFailed, response.failure()));
        auto reply = read_json_body(**response);
        if (!reply) return base::err(net_error("", reply.failure()));
        const Json& info = *reply;
        auto update = info.is_object() ? info.find("update") : info.end();
        if (!info.is_object() || update == info.end() || *update != Json(true))
            return base::err(std::string(kAlreadyNewest));
        if (o.url.empty()) o.url = string_member(info, "url");
        if (o.version.empty()) o.version = string_member(info, "version");
    }
    if (!accepted_address(o.url, cx.endpoints)) return base::err(std::string(kBadAddress));
    o.version = clean_version(o.version);
    if (!is_version(o.version)) return base::err(std::string(kBadVersion));
    o.name = std::string(kInstallerPrefix) + o.version + std::string(cx.installer->name_suffix());
    // The partial file's name adds a dot, a tag of 12 and the suffix to it.
    if (o.name.size() + 1 + 12 + platform::kPartSuffix.size() > kMaxFileName) return base::err(std::string(kVersionTooLong));
    // An update only goes forward: an older or the same version is not even downloaded.
    if (!is_newer(o.version, cx.running_version)) return base::err(std::string(kAlreadyNewest));
    return o;
}

// Whether this program may replace its installed file: asked at every try, before any download.
base::Result<platform::ProgramFile> replaceable(const Context& cx) {
    auto target = cx.installer->check_replaceable();
    if (target) return *target;
    return base::err(std::string(target.failure().another ? kAnotherInstalled : kCannotReplace) + target.error());
}

// The installer's body, checked as it arrives and as a whole (its signature) before it takes its name.
base::Result<platform::Saved> download(platform::http::Client& client, const Context& cx, const Offer& o,
                                       const UpdateKey& key, const Signature& signature,
                                       const platform::DownloadFolder& folder) {
    platform::http::Request get;
    get.url = o.url;
    auto sent = client.send(get);
    if (!sent) return base::err(net_error(kDownloadFailed, sent.failure()));
    platform::http::Response& response = **sent;
    const int status = response.status();
    if (status < 200 || status > 299)
        return base::err(std::string(kHttpFailed) + std::to_string(status) + " " + platform::http::reason_phrase(status));
    if (response.content_length().value_or(0) > cx.max_installer_bytes) return base::err(std::string(kTooLarge));

    // The format is judged on the file's first bytes however the network splits them: ELF's magic
    // on Linux (the Windows form checks "MZ").
    const std::string_view magic = cx.installer->magic();
    std::string head;
    auto last_event = cx.now() - 1s;
    platform::SaveChecks checks;
    checks.piece = [&](std::string_view piece, uint64_t before) -> base::Result<void> {
        if (before + piece.size() > cx.max_installer_bytes) return base::err(std::string(kTooLarge));
        if (head.size() < magic.size()) {
            head += piece.substr(0, magic.size() - head.size());
            if (std::string_view(head) != magic.substr(0, head.size())) return base::err(std::string(kNotAnInstaller));
        }
        return {};
    };
    checks.progress = [&](uint64_t downloaded, uint64_t total) {
        const auto now = cx.now();
        if (now - last_event >= kProgressEvery || (total > 0 && downloaded == total)) {
            last_event = now;
            cx.emit_progress(progress(downloaded, kPhaseDownloading, total, o.version));
        }
    };
    checks.whole = [&](int fd, uint64_t size) -> base::Result<void> {
        if (head.size() < magic.size() || size < kMinInstallerBytes) return base::err(std::string(kIncomplete));
        // Checked before it takes its name or is made executable; refused, the file goes.
        auto signed_ok = file_signed(key, signature, fd, size);
        if (!signed_ok) return base::err(std::string(kCannotCheckSignature) + signed_ok.error());
        if (!*signed_ok) return base::err(std::string(kSignatureMismatch));
        return {};
    };
    platform::Saved saved = platform::save_body(response, folder, o.name, checks);
    if (!saved.error) return saved;
    switch (saved.error->kind) {
        case platform::SaveFailure::Read:
            return base::err(std::string(kDownloadBroken) + saved.error->text);
        case platform::SaveFailure::Stalled:
            return base::err(std::string(kStalled));
        case platform::SaveFailure::Length:
            return base::err(std::string(kIncomplete));
        case platform::SaveFailure::Unframed:
            return base::err(std::string(kUnframed));
        case platform::SaveFailure::Write:
        case platform::SaveFailure::Refused:
            break;
    }
    return base::err(saved.error->text);
}

// The downloaded installer started, and what became of it.
base::Result<Installed> hand_over(const Context& cx, InstallSlot& slot, const platform::Saved& saved,
                                  const platform::DownloadFolder& folder, const Offer& o,
                                  const platform::ProgramFile& target) {
    const std::filesystem::path installer_path = folder.path() / o.name;
    cx.emit_progress(progress(saved.downloaded, kPhaseInstalling, saved.total, o.version));
    platform::Launched launched = cx.installer->launch(saved.file.fd(), installer_path, target,
                                                       {std::string(kArgP), std::string(kArgUpdate), std::string(kArgR)});
    using End = platform::Launched::End;
    if (launched.end == End::Started) {
        cx.log_line(std::string(kLaunchingLine) + installer_path.string() + std::string(kRestartingLine));
        cx.started();
        cx.before_exit();
        // Once more before this program begins to end: the newer one must still be there to become
        // the cat. It is looked at last thing again, after this program has closed (leave).
        launched = cx.installer->taken_over();
        if (launched.end == End::Started) {
            slot.keep();
            return Installed{.restarting = true, .version = o.version};
        }
    }
    folder.remove(o.name);
    switch (launched.end) {
        case End::Replaced:
            if (cx.installed_next) cx.installed_next->set(o.version);
            return Installed{.restarting = false,
                             .version = o.version,
                             .note = std::string(kReplacedHead) + o.version + std::string(kReplacedMiddle) + launched.why +
                                     std::string(kReplacedTail)};
        case End::Refused:
            return base::err(std::string(kReplaceRefused) + launched.why);
        case End::Changed:
            return base::err(std::string(kAnotherInstalled) + launched.why);
        default:
            return base::err(std::string(kLaunchFailed) + launched.why);
    }
}

}  // namespace

base::Result<Installed> install_update(const Context& cx, const std::string& url_arg,
                                       const std::string& version_arg) {
    // One install at a time: a second one could end the program under the first, or start a file
    // of the same name that the first is about to replace.
    InstallSlot slot(*cx.install_running);
    if (!slot.held()) return base::err(std::string(kInstallBusy));
    // What killed updates left (copies beside the installed file, downloads) goes first, as at start.
    if (cx.sweep_leftovers) cx.sweep_leftovers();

    platform::http::ClientOptions opts;
    opts.connect_timeout = 20s;
    opts.total_timeout = cx.request_limit;
    opts.low_speed = kStallLimit;
    opts.allow_redirect = redirect_policy(cx.endpoints);
    auto client = cx.make_client(opts);
    if (!client) return base::err(client.error());

    auto offer = offer_of(**client, cx, url_arg, version_arg);
    if (!offer) return base::err(offer.error());
    // Nothing is downloaded that could not be checked or could not be installed.
    auto key = decode_update_key(cx.update_key);
    if (!key) return base::err(key.error());
    auto target = replaceable(cx);
    if (!target) return base::err(target.error());

    if (cx.cache_dir.empty()) return base::err(std::string(kNoDownloadFolder));
    auto cache = platform::DownloadFolder::open(cx.cache_dir, platform::DownloadFolder::Owner::UserOnly);
    if (!cache) return base::err(std::string(kDownloadFolderFailed) + cache.error());
    auto folder = platform::DownloadFolder::open(cx.cache_dir / kInstallerFolder, platform::DownloadFolder::Owner::UserOnly);
    if (!folder) return base::err(std::string(kDownloadFolderFailed) + folder.error());

    // The signature first: a release that is not the key's, not this platform's or not newer is
    // refused before its file is fetched.
    auto signature = fetch_signature(**client, offer->url, *key, offer->version, cx.running_version);
    if (!signature) return base::err(signature.error());
    auto saved = download(**client, cx, *offer, *key, *signature, *folder);
    if (!saved) return base::err(saved.error());
    return hand_over(cx, slot, *saved, *folder, *offer, *target);
}

}  // namespace mewlark::updater
