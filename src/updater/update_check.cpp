#include <cstdint>

#include "base/percent_encoding.h"
#include "base/utf8.h"

#include "updater/update_texts.h"
#include "updater/updater.h"
#include "updater/version.h"

namespace mewlark::updater {
namespace {

using namespace std::chrono_literals;
using shell::Json;

// As the page reads a member: anything but false, 0, an empty text or null.
bool truthy(const Json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    if (v.is_string()) return !v.get<std::string>().empty();
    return true;
}

}  // namespace

std::string check_address(const std::string& update_base, std::string_view version) {
    return update_base + std::string(kCheckPath) + "?v=" + base::percent_encoded(version, base::kUnreservedMarks);
}

bool accepted_address(std::string_view url, const Endpoints& eps) {
    for (const std::string* base : {&eps.download_base, &eps.update_base}) {
        if (!platform::http::is_https(*base)) continue;
        const std::string prefix = *base + "/";
        if (url.substr(0, prefix.size()) == prefix) return true;
    }
    return false;
}

std::function<bool(const std::string&)> redirect_policy(const Endpoints& eps) {
    return [eps](const std::string& url) { return accepted_address(url, eps); };
}

platform::http::Result<Json> read_json_body(platform::http::Response& response) {
    // An honest reply is a few hundred bytes of release data.
    constexpr size_t kReplyMaxBytes = 1 << 20;
    auto body = response.read_all(kReplyMaxBytes);
    if (!body) return body.failure();
    auto reply = shell::parse_json(*body, kReplyMaxBytes, shell::JsonText::Strict);
    if (!reply) return base::err("error decoding response body: " + reply.error);
    return std::move(reply.value);
}

platform::http::Result<std::unique_ptr<platform::http::Response>> send_check(platform::http::Client& client,
                                                                             const Context& cx) {
    if (!platform::http::is_https(cx.endpoints.update_base))
        return base::err("the update service is not an https address: " + cx.endpoints.update_base);
    platform::http::Request req;
    req.url = check_address(cx.endpoints.update_base, cx.running_version);
    return client.send(req);
}

base::Result<Json> check_update(const Context& cx) {
    platform::http::ClientOptions opts;
    opts.total_timeout = 15s;
    opts.allow_redirect = redirect_policy(cx.endpoints);
    auto client = cx.make_client(opts);
    if (!client) return base::err(client.error());

    auto response = send_check(**client, cx);
    if (!response) return base::err(std::string(kNetFailed) + response.error());

    // The status is not examined: a body that parses is the answer whatever the status.
    auto reply = read_json_body(**response);
    if (!reply) return base::err(reply.error());
    Json info = std::move(*reply);
    if (info.is_null()) info = Json::object();
    if (!info.is_object())
        return base::err(std::string("update check reply is not an object but ") + info.type_name());
    // An update only goes forward: a reply offering an older, the same or no version offers none.
    // Nor one already put in place for the next start.
    const std::string next = cx.installed_next ? cx.installed_next->get() : std::string();
    auto update = info.find("update");
    if (update != info.end() && truthy(*update)) {
        auto version = info.find("version");
        const std::string offered =
            version != info.end() && version->is_string() ? clean_version(base::trim_space(version->get<std::string>())) : "";
        const bool newer = is_newer(offered, cx.running_version) && (next.empty() || is_newer(offered, next));
        if (!newer) *update = false;
    }
    // Like `current`, this member is the host's: a reply's own never reaches the page.
    info.erase("installed");
    if (!next.empty()) info["installed"] = next;
    info["current"] = cx.running_version;
    return info;
}

base::Result<void> open_url(platform::Opener& opener, const std::string& url) {
    if (!url.starts_with(kHttpsScheme) && !url.starts_with(kHttpScheme)) return base::err(std::string(kBadLink));
    return opener.open_url(url);
}

}  // namespace mewlark::updater
