// The updater against a real HTTPS server on 127.0.0.1 (test CA), through the real client.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <typeindex>

#include "command_probe.h"
#include "common/app_state.h"
#include "fake_https.h"
#include "main/commands.h"
#include "updater/update_texts.h"
#include "updater_fixture.h"
#include "yarn/yarn_host.h"

namespace mewlark {
namespace {

using shell::Json;
using testing_support::FakeHttps;
using testing_support::TrustTestCa;

// The updater over the real client; the installer stays the recording one.
class UpdaterOverHttps : public test::UpdaterFixture {
protected:
    // Keeps the fixture's context (recording installer, download folder, progress sink) and swaps
    // in only the real HTTP client factory, with both the update-check base and the download base
    // pointed at the given server, so only the network path is real.
    updater::Context real(const std::string& update_base, const std::string& download_base) {
        updater::Context cx = context();
        cx.make_client = platform::http::make_client;
        cx.endpoints = {update_base, download_base};
        return cx;
    }
};

// The check reply is judged on its JSON alone: a 500 status with a valid body still succeeds, and
// the reply's own "current" is replaced by the running version 0.13.1, which is also sent as the v
// query parameter of a bodiless GET.
TEST_F(UpdaterOverHttps, CheckSendsTheVersionAndTakesAnyStatus) {
    FakeHttps srv(Json{{"/update/check", {{"status", 500}, {"body", R"({"update":true,"current":"x","version":"0.14.0"})"}}}});
    TrustTestCa trust;
    auto r = updater::check_update(real(srv.base(), srv.base()));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(shell::json_text(*r), R"({"current":"0.13.1","update":true,"version":"0.14.0"})");
    Json got = srv.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["method"], "GET");
    EXPECT_EQ(got[0]["url"], "/update/check?v=0.13.1");
    EXPECT_EQ(got[0]["body"], "");

    // A 502 with an HTML body does get through the network, so the failure comes from decoding the
    // reply and must not carry the network-failure prefix.
    FakeHttps html(Json{{"/update/check", {{"status", 502}, {"body", "<html>Bad Gateway</html>"}}}});
    r = updater::check_update(real(html.base(), html.base()));
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().starts_with(updater::kNetFailed)) << r.error();
}

TEST_F(UpdaterOverHttps, CertificatesAreVerified) {
    // The rogue flag makes the server present a certificate that the test CA does not vouch for,
    // so the TLS handshake itself must fail while TrustTestCa is in force.
    FakeHttps rogue(Json{{"/update/check", {{"body", R"({"update":true,"url":"x","version":"1"})"}}},
                         {"/setup.exe", {{"body", test::body_of(1'000'000)}}}},
                    /*rogue_certificate=*/true);
    TrustTestCa trust;
    auto check = updater::check_update(real(rogue.base(), rogue.base()));
    ASSERT_FALSE(check);
    EXPECT_TRUE(check.error().starts_with(updater::kNetFailed)) << check.error();
    // The signature is fetched before the body, so the failed TLS connection shows up as a missing
    // signature and the million-byte body is never read or launched.
    auto r = updater::install_update(real(rogue.base(), rogue.base()), rogue.base() + "/setup.exe", "0.14.0");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(updater::kSignatureMissing)) << r.error();
    EXPECT_TRUE(installer.launches().empty());
}

TEST_F(UpdaterOverHttps, InstallerStreamsInPiecesAndRedirectsStayOnTheBases) {
    const std::string body = test::body_of(1'000'000);
    FakeHttps other(Json{{"/setup.exe", {{"body", body}}}});
    // Each signature binds the body and a version, so every route below is signed for exactly the
    // version its install call passes; a mismatch would fail verification before the case it is
    // meant to test.
    auto sig = [&](std::string_view version) { return test::signing_key().sign(body, version); };
    // The split route sends "M" alone, then bytes 1 to 499,999 and the rest, 1,000,000 in all as
    // announced, so the first-bytes check has to see across pieces.
    FakeHttps srv(Json{
        {"/split.exe", {{"chunks", {"M", body.substr(1, 499'999), body.substr(500'000)}}, {"contentLength", 1'000'000}}},
        {"/split.exe.minisig", {{"body", sig("0.14.0")}}},
        {"/moved.exe.minisig", {{"body", sig("0.14.1")}}},
        {"/away.exe.minisig", {{"body", sig("0.14.2")}}},
        {"/short.exe.minisig", {{"body", sig("0.14.3")}}},
        {"/cut.exe.minisig", {{"body", sig("0.14.3")}}},
        {"/unframed.exe.minisig", {{"body", sig("0.14.3")}}},
        {"/html.minisig", {{"body", sig("0.14.4")}}},
        {"/missing.exe.minisig", {{"body", sig("0.14.5")}}},
        {"/moved.exe", {{"status", 302}, {"redirect", "/split.exe"}}},
        {"/away.exe", {{"status", 302}, {"redirect", other.base() + "/setup.exe"}}},
        {"/short.exe", {{"chunks", {body.substr(0, 600'000)}}, {"contentLength", 1'000'000}}},
        {"/cut.exe", {{"chunks", {body.substr(0, 600'000)}}, {"cut", true}}},
        {"/unframed.exe", {{"chunks", {body.substr(0, 600'000), body.substr(600'000)}}, {"unframed", true}}},
        {"/html", {{"body", "<!doctype html><p>" + std::string(1'000'000, 'x')}}},
    });
    TrustTestCa trust;
    auto cx = real(srv.base(), srv.base());

    // The reassembled content must equal the body byte for byte, and the last progress event
    // reports the installing phase with the full announced total.
    auto r = updater::install_update(cx, srv.base() + "/split.exe", "0.14.0");
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(installer.launches().size(), 1u);
    EXPECT_TRUE(installer.launches()[0].content == body);
    EXPECT_EQ(events.back()["phase"], "installing");
    EXPECT_EQ(events.back()["total"], 1'000'000u);

    r = updater::install_update(cx, srv.base() + "/moved.exe", "0.14.1");  // same base: followed
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(installer.launches().size(), 2u);

    // The redirect points at the other server's base, which is not one of the two bases given to
    // real(), so the client must stop at the 302 without ever connecting there.
    r = updater::install_update(cx, srv.base() + "/away.exe", "0.14.2");  // another host: refused
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string(updater::kHttpFailed) + "302 Found");
    EXPECT_TRUE(other.requests().empty());

    r = updater::install_update(cx, srv.base() + "/short.exe", "0.14.3");  // the connection ends early
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(updater::kDownloadBroken)) << r.error();

    // Chunked encoding shows a cut; a body that only ends with the connection cannot, so it is refused.
    r = updater::install_update(cx, srv.base() + "/cut.exe", "0.14.3");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(updater::kDownloadBroken)) << r.error();
    // A body with no length and no chunked framing fails with the unframed text exactly, not the
    // broken-download prefix that the cut chunked body above gets.
    r = updater::install_update(cx, srv.base() + "/unframed.exe", "0.14.3");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), updater::kUnframed);
    // Only the two successful installs remain, each named by its version; the short, cut and
    // unframed downloads left no partial file behind.
    EXPECT_EQ(folder_entries(), (std::vector<std::string>{"Mewlark_0.14.0_x64-setup.exe", "Mewlark_0.14.1_x64-setup.exe"}))
        << "no partial file stays";

    // The HTML body is a full million bytes and framed, so size and framing pass and only the
    // check on its first bytes refuses it.
    r = updater::install_update(cx, srv.base() + "/html", "0.14.4");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), updater::kNotAnInstaller);

    // missing.exe has a signature route but no body route, so the server's 404 surfaces with its
    // status text after the signature was fetched.
    r = updater::install_update(cx, srv.base() + "/missing.exe", "0.14.5");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string(updater::kHttpFailed) + "404 Not Found");

    EXPECT_EQ(installer.launches().size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(folder() / "Mewlark_0.14.4_x64-setup.exe.part"));
}

// A server that stops sending fails the download once it has been below the low-speed limit for its
// time: a minute for real, a second here through the client's options.
TEST_F(UpdaterOverHttps, AStalledServerFailsWithItsOwnText) {
    // The server sends the first 100,000 of 1,000,000 announced bytes and then stalls, keeping the
    // connection open.
    const std::string body = test::body_of(1'000'000);
    FakeHttps srv(Json{
        {"/stalls.exe", {{"chunks", {body.substr(0, 100'000)}}, {"contentLength", 1'000'000}, {"stall", true}}},
        {"/stalls.exe.minisig", {{"body", test::signing_key().sign(body, "0.14.0")}}},
    });
    TrustTestCa trust;
    auto cx = real(srv.base(), srv.base());
    // The factory records the options the updater asks for, then shortens only the low-speed
    // window to one second so the stall trips quickly while the speed threshold stays as given.
    cx.make_client = [this](const platform::http::ClientOptions& o) {
        client_options.push_back(o);
        platform::http::ClientOptions quick = o;
        if (quick.low_speed) quick.low_speed->time = std::chrono::seconds(1);
        return platform::http::make_client(quick);
    };
    auto r = updater::install_update(cx, srv.base() + "/stalls.exe", "0.14.0");
    ASSERT_FALSE(r);
    // A stall has its own text, distinct from the broken-download prefix, and nothing is left in
    // the folder or launched.
    EXPECT_EQ(r.error(), updater::kStalled);
    ASSERT_FALSE(client_options.empty());
    EXPECT_EQ(client_options[0].low_speed, (platform::http::LowSpeed{1024, std::chrono::seconds(60)}));
    EXPECT_EQ(folder_entries(), std::vector<std::string>{});
    EXPECT_TRUE(installer.launches().empty());
}

// A server that sends a little now and then is never slow for long enough to stall, yet never ends:
// the request's total limit ends it (half an hour for real, two seconds here), and nothing is left.
TEST_F(UpdaterOverHttps, AServerThatSendsInBurstsIsEndedByTheTotalLimit) {
    const std::string body = test::body_of(1'000'000);
    // 8192 bytes every 400 ms is about 20 KiB/s, well above the 1024 B/s floor, and 200 bursts
    // would take about 80 s while 50,000,000 bytes are announced, so neither the low-speed check
    // nor the body's end stops the download.
    FakeHttps srv(Json{
        {"/bursts.exe", {{"chunks", {body.substr(0, 8192)}}, {"contentLength", 50'000'000},
                         {"burst", {{"bytes", 8192}, {"everyMs", 400}, {"times", 200}}}}},
        {"/bursts.exe.minisig", {{"body", test::signing_key().sign(body, "0.14.0")}}},
    });
    TrustTestCa trust;
    auto cx = real(srv.base(), srv.base());
    // The built-in per-request limit is half an hour; lowering it to two seconds here must reach
    // the client as its total timeout, checked below.
    EXPECT_EQ(cx.request_limit, std::chrono::seconds(1800));
    cx.request_limit = std::chrono::seconds(2);
    cx.make_client = [this](const platform::http::ClientOptions& o) {
        client_options.push_back(o);
        platform::http::ClientOptions quick = o;
        if (quick.low_speed) quick.low_speed->time = std::chrono::seconds(1);  // bursts outrun it
        return platform::http::make_client(quick);
    };
    const auto started = std::chrono::steady_clock::now();
    auto r = updater::install_update(cx, srv.base() + "/bursts.exe", "0.14.0");
    ASSERT_FALSE(r);
    // Hitting the total limit reads as a broken download, not as a stall, and finishing under 60 s
    // shows the limit ended it rather than the roughly 80 s of bursts.
    EXPECT_TRUE(r.error().starts_with(updater::kDownloadBroken)) << r.error();
    EXPECT_NE(r.error(), updater::kStalled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    ASSERT_FALSE(client_options.empty());
    EXPECT_EQ(client_options[0].total_timeout, std::chrono::seconds(2));
    EXPECT_EQ(client_options[0].low_speed, (platform::http::LowSpeed{1024, std::chrono::seconds(60)}));
    EXPECT_EQ(folder_entries(), std::vector<std::string>{});
    EXPECT_TRUE(installer.launches().empty());
}

// The command as the page calls it, with the real client, real folder and the real launcher: a
// download that passes every check but is not a program is reported, and the program keeps running.
TEST(UpdaterCommandOverHttps, InstallUpdateDownloadsThenReportsAnInstallerThatCannotStart) {
    // The body starts with the ELF magic and is padded to the minimum size, so it passes every
    // download check but is not a program that can run.
    const std::string body = test::body_of(1'000'000, std::string_view("\x7f" "ELF", 4));
    // Only the address is given, so the version comes from the check reply; the reply's own url is
    // not fetched, as the three requests checked at the end show.
    FakeHttps srv(Json{{"/update/check", {{"body", R"({"update":true,"version":"0.14.0","url":"/ignored"})"}}},
                       {"/files/app", {{"body", body}}},
                       {"/files/app.minisig", {{"body", test::signing_key().sign(body, "0.14.0")}}}});
    TrustTestCa trust;
    // mkdtemp replaces the X's in place, so pattern then names the created folder.
    char pattern[] = "/tmp/mewlark-updater-cmd-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path tmp = pattern;
    // The variables send the cache into the temporary folder, point the update and download bases
    // at the test server, and make the test key the one signatures are checked against.
    test::ScopedEnv cache("XDG_CACHE_HOME", pattern);
    test::ScopedEnv update("MEWLARK_UPDATE_URL", srv.base());
    test::ScopedEnv download("MEWLARK_DOWNLOAD_URL", srv.base() + "/files/");
    test::ScopedEnv key("MEWLARK_UPDATE_KEY", test::signing_key().public_base64());

    AppState state;
    YarnHost yarn;
    std::mutex lock;
    std::vector<std::pair<std::string, std::string>> emitted;
    shell::AppContext ctx;
    ctx.product.version = "0.13.1";
    // AppState and YarnHost are registered by type for the command to find; the emit callback may
    // run on another thread than the test, so emitted is filled and read only under the lock.
    shell::App app = shell::testing::make_app(
        {{std::type_index(typeid(AppState)), &state}, {std::type_index(typeid(YarnHost)), &yarn}},
        [&](const std::string& event, const std::string& payload) {
            std::lock_guard<std::mutex> g(lock);
            emitted.emplace_back(event, payload);
        },
        ctx);
    auto probe = std::make_shared<test::Probe>();
    shell::Invocation inv = test::invocation(
        "install_update", R"({"url":")" + srv.base() + R"(/files/app"})", probe);
    // dispatch_command only accepts the invocation; the answer comes later through the probe,
    // waited for up to 30 s.
    ASSERT_TRUE(dispatch_command(app, inv));
    auto answer = probe->wait(std::chrono::seconds(30));
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(answer->ok);
    EXPECT_TRUE(answer->error().starts_with(updater::kLaunchFailed)) << answer->error();

    // Downloaded into the user's cache folder, then removed as it could not start.
    struct stat st {};
    // The updates folder is made under the cache folder with mode 0700, and the download was
    // removed there once the launch failed.
    ASSERT_EQ(::stat((tmp / "mewlark/updates").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(std::filesystem::is_empty(tmp / "mewlark/updates"));
    {
        std::lock_guard<std::mutex> g(lock);
        ASSERT_FALSE(emitted.empty());
        // Every emitted event is update-progress, and the last carries the installing phase with
        // the full counts and the version from the check.
        for (auto& [event, payload] : emitted) EXPECT_EQ(event, "update-progress");
        EXPECT_EQ(emitted.back().second,
                  R"({"downloaded":1000000,"phase":"installing","total":1000000,"version":"0.14.0"})");
    }
    Json got = srv.requests();
    // The requests come in order: the check with the running version, then the signature, then the
    // body.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0]["url"], "/update/check?v=0.13.1");
    EXPECT_EQ(got[1]["url"], "/files/app.minisig");
    EXPECT_EQ(got[2]["url"], "/files/app");

    std::filesystem::remove_all(tmp);
}

}  // namespace
}  // namespace mewlark

namespace mewlark {
namespace {

// Standard padded base64. Full groups of three bytes become four characters; a tail of one byte
// gives two characters and "==", a tail of two gives three and "=". For example "M" (0x4D) gives n
// = 0x4D0000, whose top six-bit groups 19 and 16 are "T" and "Q", so the result is "TQ==".
std::string base64(std::string_view bytes) {
    static const char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // The loop runs only while three whole bytes remain; writing i + 2 < size avoids the unsigned
    // wraparound that size - 2 would give on short input.
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t n = uint8_t(bytes[i]) << 16 | uint8_t(bytes[i + 1]) << 8 | uint8_t(bytes[i + 2]);
        for (int k = 18; k >= 0; k -= 6) out += abc[(n >> k) & 63];
    }
    if (size_t left = bytes.size() - i) {
        uint32_t n = uint8_t(bytes[i]) << 16 | (left > 1 ? uint8_t(bytes[i + 1]) << 8 : 0);
        out += abc[(n >> 18) & 63];
        out += abc[(n >> 12) & 63];
        out += left > 1 ? abc[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// The whole road with a harmless program as the installer (one that only reports the hand-over on
// its descriptor, as a newer build does once it has replaced the installed file, and then waits for
// us to end; padded to the minimum size): it is started, the console gets the launching line, the
// answer is null and the process ends by itself with code 0.
TEST(UpdaterCommandOverHttps, ASuccessfulLaunchEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child must share this server and folder
    char work[] = "/tmp/mewlark-updater-standin-XXXXXX";
    ASSERT_NE(::mkdtemp(work), nullptr);
    const std::filesystem::path src = std::filesystem::path(work) / "report.c", bin = std::filesystem::path(work) / "report";
    // The helper opens a pidfd on its parent, writes one "R" on descriptor 3 as the hand-over
    // report, then blocks in poll until the parent ends, exiting 0 only if both steps worked.
    std::ofstream(src) << "#include <poll.h>\n#include <sys/syscall.h>\n#include <unistd.h>\n"
                          "int main(void) {\n"
                          "    struct pollfd old = {(int)syscall(SYS_pidfd_open, getppid(), 0), POLLIN, 0};\n"
                          "    if (old.fd < 0 || write(3, \"R\", 1) != 1) return 1;\n"
                          "    return poll(&old, 1, -1) == 1 ? 0 : 1;\n"
                          "}\n";
    // The helper is compiled with the system's cc; the test needs a C compiler on the machine.
    ASSERT_EQ(std::system(("cc -o '" + bin.string() + "' '" + src.string() + "'").c_str()), 0);
    std::ifstream in(bin, std::ios::binary);
    std::string program((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove_all(work);
    ASSERT_EQ(program.substr(0, 4), std::string("\x7f" "ELF", 4));
    // Zero padding brings the program to the 1,000,000-byte minimum without touching the ELF head
    // it starts with.
    program.resize(std::max<size_t>(program.size(), 1'000'000), '\0');

    // The body goes as two base64-encoded chunks, the first exactly three bytes, so raw binary
    // survives the JSON route table.
    FakeHttps srv(Json{{"/files/app", {{"chunks", {{{"b64", base64(program.substr(0, 3))}}, {{"b64", base64(program.substr(3))}}}}}},
                       {"/files/app.minisig", {{"body", test::signing_key().sign(program, "0.14.0")}}}});
    TrustTestCa trust;
    char pattern[] = "/tmp/mewlark-updater-exit-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path tmp = pattern;
    test::ScopedEnv cache("XDG_CACHE_HOME", pattern);
    test::ScopedEnv update("MEWLARK_UPDATE_URL", srv.base());
    test::ScopedEnv download("MEWLARK_DOWNLOAD_URL", srv.base() + "/files");
    test::ScopedEnv key("MEWLARK_UPDATE_KEY", test::signing_key().public_base64());
    const auto out = tmp / "stdout";
    const std::string url = srv.base() + "/files/app";

    // In the child, stdout goes to a file, the app is built and the command dispatched; a failed
    // answer exits with 1, otherwise it sleeps forever, so exit code 0 can only come from the
    // program ending itself after the hand-over.
    EXPECT_EXIT(
        {
            if (!std::freopen(out.c_str(), "w", stdout)) std::_Exit(3);
            AppState state;
            YarnHost yarn;
            shell::AppContext ctx;
            ctx.product.version = "0.13.1";
            shell::App app = shell::testing::make_app(
                {{std::type_index(typeid(AppState)), &state}, {std::type_index(typeid(YarnHost)), &yarn}}, {}, ctx);
            // The page end writes the answer down as it comes: the program ends right after it.
            struct Written : test::Probe {
                // The answer is printed and flushed before it is passed on, so it is in the log
                // before the program exits.
                void answer(bool ok, std::string json) override {
                    std::printf("answer %s\n", json.c_str());
                    std::fflush(stdout);
                    Probe::answer(ok, std::move(json));
                }
            };
            auto probe = std::make_shared<Written>();
            shell::Invocation inv = test::invocation(
                "install_update", R"({"url":")" + url + R"(","version":"0.14.0"})", probe);
            dispatch_command(app, inv);
            auto answer = probe->wait(std::chrono::seconds(30));
            if (!answer || !answer->ok) std::_Exit(1);
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));  // the exit comes by itself
        },
        ::testing::ExitedWithCode(0), "");

    std::ifstream log(out);
    std::string text((std::istreambuf_iterator<char>(log)), {});
    // The log must hold the launching line with the versioned x86_64-linux file in the updates
    // folder, the restarting line, and the answer null.
    const auto installed = tmp / "mewlark/updates" / "Mewlark_0.14.0_x86_64-linux";
    EXPECT_NE(text.find(std::string(updater::kLaunchingLine) + installed.string() +
                        std::string(updater::kRestartingLine) + "\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("answer null\n"), std::string::npos) << text;
    std::filesystem::remove_all(tmp);
}

}  // namespace
}  // namespace mewlark
