/*
 * Drives updater::install_update through the fixture's scripted HTTP routes, recording installer,
 * fake clock and collected progress events and console lines, then checks what each install leaves
 * behind. A test serves a signed installer at an address, calls install, and inspects the result
 * text, the requests in order, the client options, the files in the download folder, the progress
 * events and the launches. The cases show the order of the checks: address and version are
 * validated before any request, the signature is fetched before the body, and the body must be
 * complete, within size and start with the right bytes before it is started. Routes, requests and
 * events are fixture state that some tests clear between table rows, while the installer's launch
 * list keeps growing, so rows compare against a count taken before each call.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "updater/update_texts.h"
#include "updater_fixture.h"

namespace mewlark {
namespace {

using shell::Json;
using test::body_of;
using test::pieces;
using test::reply;

// The address sits on the download base, so it passes the address check used throughout.
constexpr char kInstallerUrl[] = "https://dl.mewlark.test/releases/0.14.0/setup.exe";
// The arguments every launch receives, compared in full against the recorded launch.
const std::vector<std::string> kSwitches = {"/P", "/UPDATE", "/R"};

class InstallUpdate : public test::UpdaterFixture {
protected:
    base::Result<updater::Installed> install(const std::string& url, const std::string& version) {
        return updater::install_update(context(), url, version);
    }
    // sizes splits the body into pieces (empty: one piece), length is the announced length
    // (nullopt: none), and version is the one the signature binds the body to.
    void serve_installer(std::string body, std::optional<uint64_t> length, std::vector<size_t> sizes = {},
                         const std::string& url = kInstallerUrl, std::string_view version = "0.14.0") {
        serve_signed(url, body, length, std::move(sizes), version);
    }
    // Nothing started and nothing on the way out.
    void expect_nothing_launched() {
        EXPECT_TRUE(installer.launches().empty());
        EXPECT_EQ(exit_moments, 0);
        EXPECT_TRUE(lines.empty());
    }
};

TEST_F(InstallUpdate, DownloadsChecksAndStartsTheInstallerThenExits) {
    const std::string body = body_of(1'000'000);
    // The pieces start with a single byte, so the first progress event reports 1 byte downloaded.
    serve_installer(body, body.size(), {1, 400'000, 300'000}, kInstallerUrl, "1.2.0beta");
    // The given " 1.2.0 (beta)" is reduced to 1.2.0beta, the form the signature was made for and
    // that names the file.
    auto r = install(kInstallerUrl, " 1.2.0 (beta)");
    ASSERT_TRUE(r) << r.error();

    // Both arguments given: the update check is not asked. The signature is fetched before the body.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].url, std::string(kInstallerUrl) + ".minisig");
    EXPECT_EQ(requests[1].url, kInstallerUrl);
    // Half an hour for each request, and a minute below 1 KiB/s ends it sooner.
    ASSERT_EQ(client_options.size(), 1u);
    EXPECT_EQ(client_options[0].connect_timeout, std::chrono::seconds(20));
    EXPECT_EQ(client_options[0].total_timeout, std::chrono::seconds(1800));
    EXPECT_EQ(client_options[0].low_speed, (platform::http::LowSpeed{1024, std::chrono::seconds(60)}));

    // A single client serves both requests, with a 20 s connect timeout and the limits described
    // above.
    const auto path = folder() / "Mewlark_1.2.0beta_x64-setup.exe";
    ASSERT_EQ(installer.launches().size(), 1u);
    const auto launch = installer.launches()[0];
    EXPECT_EQ(launch.file, path);
    EXPECT_EQ(launch.args, kSwitches);
    EXPECT_TRUE(launch.content == body) << "the complete body is what gets started";
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"Mewlark_1.2.0beta_x64-setup.exe"});

    // Exactly one console line, launching plus path plus restarting, precedes the single exit
    // moment.
    std::vector<std::string> expected_lines{std::string(updater::kLaunchingLine) + path.string() +
                                            std::string(updater::kRestartingLine)};
    EXPECT_EQ(lines, expected_lines);
    EXPECT_EQ(exit_moments, 1);

    ASSERT_FALSE(events.empty());
    EXPECT_EQ(shell::json_text(events.back()),
              R"({"downloaded":1000000,"phase":"installing","total":1000000,"version":"1.2.0beta"})");
    EXPECT_EQ(shell::json_text(events.front()),
              R"({"downloaded":1,"phase":"downloading","total":1000000,"version":"1.2.0beta"})");
}

TEST_F(InstallUpdate, PrivateFolderAndExclusiveFiles) {
    // An old folder of ours with wide permissions is tightened; a planted ".part" link is replaced,
    // never followed.
    std::filesystem::create_directories(folder());
    ::chmod(folder().c_str(), 0777);
    ::chmod(cache().c_str(), 0755);
    const auto victim = tmp / "victim";
    std::ofstream(victim) << "keep";
    // The planted link sits where the partial download would be written; afterwards the file it
    // points to must still read "keep".
    std::filesystem::create_symlink(victim, folder() / "Mewlark_0.14.0_x64-setup.exe.part");

    // No length is announced; 1,000,000 bytes still meets the minimum.
    serve_installer(body_of(1'000'000), std::nullopt);
    auto r = install(kInstallerUrl, "0.14.0");
    ASSERT_TRUE(r) << r.error();
    struct stat st {};
    ASSERT_EQ(::stat(folder().c_str(), &st), 0);
    // Both the installers' folder and the cache folder end at mode 0700, and the installer has no
    // group or other permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(cache().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat((folder() / "Mewlark_0.14.0_x64-setup.exe").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "no one else may read or change the installer";
    std::ifstream in(victim);
    std::string kept((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(kept, "keep");
}

TEST_F(InstallUpdate, RefusesAFolderThatIsALinkOrSomeoneElses) {
    serve_installer(body_of(1'000'000), std::nullopt);
    const auto elsewhere = tmp / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    std::filesystem::create_directory(cache());
    // The installers' folder is a link to another folder, which must be refused without writing
    // anything there.
    std::filesystem::create_directory_symlink(elsewhere, folder());
    auto r = install(kInstallerUrl, "0.14.0");
    ASSERT_FALSE(r);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    EXPECT_TRUE(installer.launches().empty());

    // The link case runs first so non-root runs still check it; only giving the folder to another
    // user id needs root.
    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    std::filesystem::remove(folder());
    std::filesystem::create_directory(folder());
    ASSERT_EQ(::chown(folder().c_str(), 65534, 65534), 0);
    r = install(kInstallerUrl, "0.14.0");
    ASSERT_FALSE(r);
    EXPECT_TRUE(std::filesystem::is_empty(folder()));
    EXPECT_TRUE(installer.launches().empty());
}

TEST_F(InstallUpdate, MissingArgumentsAskTheUpdateCheck) {
    const std::string other = "https://dl.mewlark.test/other.exe";
    struct Row {
        const char* name;
        std::string url, version;
        // An empty check_reply leaves the check address without a route, so the fake client
        // refuses the connection.
        std::string check_reply;  // body of the check; empty: the check cannot be sent
        std::optional<std::string> error;  // none: installed
        std::string installed_as;
        std::string fetched;  // the address downloaded when installed
    };
    const std::string newest(updater::kAlreadyNewest);
    // A given, non-blank argument wins over the reply, blank or whitespace-only arguments count as
    // missing, the reply's strings are trimmed, and only a JSON true in "update" leads to an
    // install; any other value or shape is answered with the already-newest text.
    const Row rows[] = {
        {"only the address: the reply's version", kInstallerUrl, "",
         R"({"update":true,"version":" 0.14.0 ","url":"https://dl.mewlark.test/other.exe"})", std::nullopt,
         "Mewlark_0.14.0_x64-setup.exe", kInstallerUrl},
        {"only the version: the reply's address", "", "0.15.0",
         R"({"update":true,"version":"0.14.0","url":"  https://dl.mewlark.test/other.exe\n"})", std::nullopt,
         "Mewlark_0.15.0_x64-setup.exe", other},
        {"neither", " ", "\t", R"({"update":true,"version":"0.14.0","url":"https://dl.mewlark.test/other.exe"})",
         std::nullopt, "Mewlark_0.14.0_x64-setup.exe", other},
        {"update false", kInstallerUrl, "", R"({"update":false,"version":"0.14.0"})", newest, "", ""},
        {"update truthy but not true", kInstallerUrl, "", R"({"update":1,"version":"0.14.0"})", newest, "", ""},
        {"update as text", kInstallerUrl, "", R"({"update":"true","version":"0.14.0"})", newest, "", ""},
        {"null reply", kInstallerUrl, "", "null", newest, "", ""},
        {"array reply", kInstallerUrl, "", "[true]", newest, "", ""},
        {"version not a text", kInstallerUrl, "", R"({"update":true,"version":14})",
         std::string(updater::kBadVersion), "", ""},
        {"address missing from the reply", "", "0.14.0", R"({"update":true})", std::string(updater::kBadAddress),
         ""},
        {"reply not JSON", kInstallerUrl, "", "<html>", "", "", ""},  // the decoder's text, checked below
        {"check cannot be sent", kInstallerUrl, "", "",
         std::string(updater::kQueryFailed) + "connection refused: " + test::kCheckUrl, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Routes and requests are reset per row, so each row starts with only its own check reply.
        routes.clear();
        requests.clear();
        if (!row.check_reply.empty()) routes[test::kCheckUrl] = reply(200, row.check_reply);
        // For "Mewlark_0.15.0_x64-setup.exe" the six characters after the eight-character prefix
        // give "0.15.0"; both addresses are then served and signed for that version so whichever
        // is fetched verifies.
        const std::string installed_version = row.installed_as.empty() ? "0.14.0" : row.installed_as.substr(8, 6);
        serve_installer(body_of(1'000'000), 1'000'000, {}, kInstallerUrl, installed_version);
        serve_installer(body_of(1'000'000), 1'000'000, {}, other, installed_version);
        const size_t launched_before = installer.launches().size();
        auto r = install(row.url, row.version);
        ASSERT_FALSE(requests.empty());
        // Every row has a missing argument, so the check is always the first request.
        EXPECT_EQ(requests[0].url, test::kCheckUrl);
        if (!row.error) {
            ASSERT_TRUE(r) << r.error();
            ASSERT_EQ(installer.launches().size(), launched_before + 1);
            EXPECT_EQ(installer.launches().back().file.filename(), row.installed_as);
            // The signature is the request just before the body, both from the row's expected
            // address.
            EXPECT_EQ(requests[requests.size() - 2].url, row.fetched + ".minisig");
            EXPECT_EQ(requests.back().url, row.fetched);
        } else {
            ASSERT_FALSE(r);
            // An empty expected error marks the non-JSON reply, whose decoder text is only
            // required to be present and not to claim the check could not be sent.
            if (row.error->empty()) {
                EXPECT_FALSE(r.error().starts_with(updater::kQueryFailed)) << r.error();
                EXPECT_FALSE(r.error().empty());
            } else {
                EXPECT_EQ(r.error(), *row.error);
            }
            EXPECT_EQ(installer.launches().size(), launched_before);
            // After a refusal only the check request was made.
            EXPECT_EQ(requests.size(), 1u) << "nothing downloaded after a refusal";
        }
    }
}

TEST_F(InstallUpdate, AddressCheckComesBeforeTheVersionAndRefusesLookAlikes) {
    const std::string bad(updater::kBadAddress);
    const struct {
        std::string url, version, error;
    } rows[] = {
        {"https://evil.test/setup.exe", "0.14.0", bad},
        {"https://dl.mewlark.test", "0.14.0", bad},                 // the base without "/"
        {"https://dl.mewlark.test.evil.test/setup.exe", "0.14.0", bad},
        {"https://dl.mewlark.test@evil.test/setup.exe", "0.14.0", bad},  // userinfo
        {"https://dl.mewlark.test:8443/setup.exe", "0.14.0", bad},
        {"http://dl.mewlark.test/setup.exe", "0.14.0", bad},
        {"HTTPS://dl.mewlark.test/setup.exe", "0.14.0", bad},
        {"https://DL.mewlark.test/setup.exe", "0.14.0", bad},
        {"//dl.mewlark.test/setup.exe", "0.14.0", bad},
        {"https://evil.test/setup.exe", "（）", bad},  // address first, then the version
        {"https://dl.mewlark.test/setup.exe", "（）!", std::string(updater::kBadVersion)},
        {"https://upd.mewlark.test/setup.exe", "?!", std::string(updater::kBadVersion)},  // second base
    };
    // Every row fails before any request and before the download folder is made; a row with both a
    // bad address and a bad version reports the address, and the second base is accepted as an
    // address.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url + " " + row.version);
        auto r = install(row.url, row.version);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), row.error);
    }
    EXPECT_TRUE(requests.empty());
    EXPECT_FALSE(std::filesystem::exists(folder()));
    expect_nothing_launched();
}

// The folder for installers, and a version too long for a file name, fail in the panel's words
// before anything is fetched.
TEST_F(InstallUpdate, FolderAndVersionLengthFailInThePanelsWords) {
    // "1." plus 240 zeros is 242 characters, too long for the file name.
    const std::string long_version = "1." + std::string(240, '0');
    EXPECT_EQ(install(kInstallerUrl, long_version).error(), updater::kVersionTooLong);

    updater::Context cx = context();
    // An empty cache folder makes the no-download-folder text the answer.
    cx.cache_dir.clear();  // no home, no cache folder, no runtime folder
    EXPECT_EQ(updater::install_update(cx, kInstallerUrl, "0.14.0").error(), updater::kNoDownloadFolder);

    // Someone else's link in the cache folder's place.
    std::filesystem::create_directories(tmp / "elsewhere");
    // A link in the cache folder's place is reported with its path and the reason, and nothing is
    // written where it points.
    std::filesystem::create_symlink(tmp / "elsewhere", cache());
    EXPECT_EQ(install(kInstallerUrl, "0.14.0").error(),
              std::string(updater::kDownloadFolderFailed) + cache().string() + ": not a folder of its own (a link or a file)");
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(std::filesystem::is_empty(tmp / "elsewhere"));
    expect_nothing_launched();
}

TEST_F(InstallUpdate, RedirectsFollowOnlyAcceptedAddresses) {
    serve_installer(body_of(1'000'000), std::nullopt);
    ASSERT_TRUE(install(kInstallerUrl, "0.14.0"));
    ASSERT_EQ(client_options.size(), 1u);
    // The redirect predicate handed to the client accepts addresses on either base and rejects
    // another host, plain http and userinfo.
    const auto& allow = client_options[0].allow_redirect;
    ASSERT_TRUE(allow);
    EXPECT_TRUE(allow("https://dl.mewlark.test/mirror/setup.exe"));
    EXPECT_TRUE(allow("https://upd.mewlark.test/x"));
    EXPECT_FALSE(allow("https://evil.test/setup.exe"));
    EXPECT_FALSE(allow("http://dl.mewlark.test/setup.exe"));
    EXPECT_FALSE(allow("https://dl.mewlark.test@evil.test/"));

    // A refused redirect leaves the 3xx as the answer.
    routes[kInstallerUrl] = reply(302, "");
    auto r = install(kInstallerUrl, "0.14.0");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string(updater::kHttpFailed) + "302 Found");
}

TEST_F(InstallUpdate, FormatIsJudgedOnTheFilesFirstBytes) {
    // The test bodies start with "M" and "Z"; the check reads the file's first bytes across
    // pieces, skipping empty ones, so "X" followed by a piece starting "MZ" still fails, as do a
    // reversed or lower-case head.
    const struct {
        const char* name;
        std::string body;
        std::vector<size_t> sizes;
        bool ok;
    } rows[] = {
        {"M then Z", body_of(1'000'000), {1, 1}, true},
        {"M then Zx", body_of(1'000'000), {1}, true},
        {"empty pieces around", body_of(1'000'000), {0, 1, 0, 1}, true},
        {"X then MZ", "X" + body_of(999'999), {1}, false},
        {"wrong magic", body_of(1'000'000, "<!DOCTYPE html>"), {}, false},
        {"ZM", body_of(1'000'000, "ZM"), {}, false},
        {"lower case", body_of(1'000'000, "mz"), {}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        serve_installer(row.body, row.body.size(), row.sizes);
        const size_t before = installer.launches().size();
        auto r = install(kInstallerUrl, "0.14.0");
        if (row.ok) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(installer.launches().size(), before + 1);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), updater::kNotAnInstaller);
            EXPECT_EQ(installer.launches().size(), before);
            // A refused format leaves no partial file.
            EXPECT_FALSE(std::filesystem::exists(folder() / "Mewlark_0.14.0_x64-setup.exe.part"));
        }
    }
}

TEST_F(InstallUpdate, OnlyACompleteBodyOfTheAnnouncedLengthIsStarted) {
    const std::string incomplete(updater::kIncomplete);
    const struct {
        const char* name;
        size_t size;
        std::optional<uint64_t> announced;
        std::string error;  // empty: started
    } rows[] = {
        {"one byte short of the minimum", 999'999, 999'999, incomplete},
        {"short of the minimum, none announced", 999'999, std::nullopt, incomplete},
        {"over-announced", 1'000'000, 1'200'000, incomplete},
        {"longer than announced", 1'000'010, 1'000'000, incomplete},
        {"minimum, none announced", 1'000'000, std::nullopt, ""},
        {"exactly announced", 1'500'000, 1'500'000, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        events.clear();
        serve_installer(body_of(row.size), row.announced, {300'000, 300'000, 300'000});
        const size_t before = installer.launches().size();
        auto r = install(kInstallerUrl, "0.14.0");
        if (row.error.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(installer.launches().size(), before + 1);
            // Every progress event reports the announced length as total, or 0 when none was
            // announced.
            for (const Json& e : events) EXPECT_EQ(e["total"], row.announced.value_or(0));
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), row.error);
            EXPECT_EQ(installer.launches().size(), before);
            EXPECT_EQ(folder_entries(), std::vector<std::string>{}) << "no .part stays";
        }
    }
}

TEST_F(InstallUpdate, NetworkAndLaunchFailures) {
    // Both signatures are made over an empty body; the first install fails at the connection and
    // the 404 fails before the body is verified, so neither is checked against a body.
    routes["https://dl.mewlark.test/nothing-here.minisig"] = reply(200, test::signing_key().sign("", "0.14.0"));
    routes[std::string(kInstallerUrl) + ".minisig"] = reply(200, test::signing_key().sign("", "0.14.0"));
    auto r = install("https://dl.mewlark.test/nothing-here", "0.14.0");  // cannot be sent
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string(updater::kDownloadFailed) + "connection refused: https://dl.mewlark.test/nothing-here");

    routes[kInstallerUrl] = reply(404, "<html>not found</html>");
    r = install(kInstallerUrl, "0.14.0");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string(updater::kHttpFailed) + "404 Not Found");

    serve_installer(body_of(1'000'000), 1'000'000, {500'000});
    // The read error is inserted after the first 500,000-byte piece, so part of the file was
    // already written before the failure.
    routes[kInstallerUrl].chunks.insert(routes[kInstallerUrl].chunks.begin() + 1,
                                        base::Error{"connection reset by peer"});
    r = install(kInstallerUrl, "0.14.0");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string(updater::kDownloadBroken) + "connection reset by peer");
    EXPECT_EQ(folder_entries(), std::vector<std::string>{}) << "the half download is removed";
    expect_nothing_launched();

    // When the client cannot be made, its own error text is the answer unchanged.
    client_error = "no TLS";
    r = install(kInstallerUrl, "0.14.0");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no TLS");
    client_error.reset();

    // An installer that did not take over: the program stays, the download goes, and the answer says
    // whether the installed file was replaced all the same.
    using End = platform::Launched::End;
    const struct {
        End end;
        std::string why;
        std::optional<std::string> error;  // none: answered with a note
    } ends[] = {
        {End::NotReplaced, "setup: Exec format error", std::string(updater::kLaunchFailed) + "setup: Exec format error"},
        {End::Refused, "/opt/m/.mewlark.update-1: No space left on device",
         std::string(updater::kReplaceRefused) + "/opt/m/.mewlark.update-1: No space left on device"},
        {End::Changed, "/opt/m/mewlark: not the file of the program that runs",
         std::string(updater::kAnotherInstalled) + "/opt/m/mewlark: not the file of the program that runs"},
        {End::Replaced, "setup: ended with signal 9 after it replaced /opt/m/mewlark", std::nullopt},
    };
    for (const auto& e : ends) {
        SCOPED_TRACE(e.why);
        serve_installer(body_of(1'000'000), 1'000'000);
        installer.end_with(e.end, e.why);
        r = install(kInstallerUrl, "0.14.0");
        if (e.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), *e.error);
        } else {
            ASSERT_TRUE(r) << r.error();
            EXPECT_FALSE(r->restarting);
            EXPECT_EQ(r->note, std::string(updater::kReplacedHead) + "0.14.0" + std::string(updater::kReplacedMiddle) +
                                   e.why + std::string(updater::kReplacedTail));
        }
        EXPECT_EQ(exit_moments, 0);
        EXPECT_TRUE(lines.empty());
        // In every such case the program stays, no exit moment or console line happens, and the
        // download is removed.
        EXPECT_EQ(folder_entries(), std::vector<std::string>{}) << "an installer that did not take over is removed";
    }
    // The one install was let go each time.
    installer.end_with(End::Started, "");
    // Ending with Started means the installer took over, so the answer says the program is
    // restarting.
    serve_installer(body_of(1'000'000), 1'000'000);
    r = install(kInstallerUrl, "0.14.0");
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->restarting);
}

// Nothing counts as started unless said so.
TEST(Installed, TheDefaultsAreTheFailure) {
    // A default Launched counts as not replaced and a default Installed as not restarting.
    EXPECT_EQ(platform::Launched{}.end, platform::Launched::End::NotReplaced);
    EXPECT_FALSE(updater::Installed{}.restarting);
}

// The newer program took over, but just before this program would end it has gone (or stopped, and
// was ended): this program stays and says whether the installed file is the newer one.
TEST_F(InstallUpdate, ANewerProgramGoneBeforeTheExitLeavesThisOneRunning) {
    using End = platform::Launched::End;
    const std::string why = "setup: ended with signal 9 after it replaced /opt/m/mewlark";
    serve_installer(body_of(1'000'000), 1'000'000);
    // The installer takes over, but after the page is answered and the exit moment reached, one
    // look finds it gone having replaced the file; the answer then carries the replaced note and
    // restarting false.
    installer.gone_before_exit(End::Replaced, why);
    auto r = install(kInstallerUrl, "0.14.0");
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->restarting);
    EXPECT_EQ(r->note, std::string(updater::kReplacedHead) + "0.14.0" + std::string(updater::kReplacedMiddle) + why +
                           std::string(updater::kReplacedTail));
    EXPECT_EQ(answers_started, 1) << "the page was answered as it took over";
    EXPECT_EQ(exit_moments, 1) << "looked at after the moment before the exit";
    EXPECT_EQ(installer.looks(), 1);
    EXPECT_EQ(folder_entries(), std::vector<std::string>{});

    installer.gone_before_exit(End::Started, "");
    serve_installer(body_of(1'000'000), 1'000'000);
    r = install(kInstallerUrl, "0.14.0");
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->restarting);
    // The look count carries over from the first install, so two means one look per install.
    EXPECT_EQ(installer.looks(), 2);
}

TEST_F(InstallUpdate, TooLargeOrStalledIsRefusedWithItsOwnText) {
    const std::string too_large(updater::kTooLarge), stalled(updater::kStalled);
    const platform::http::Error stall(base::err("too slow"), platform::http::Failure::Stalled);
    const struct Row {
        const char* name;
        size_t size;
        std::optional<uint64_t> announced;
        // A cap of 0 leaves the built-in 512 MiB limit, which an announcement one byte above it
        // exceeds before any body is kept; without an announcement the limit applies as bytes
        // arrive, and exactly the cap passes.
        uint64_t cap;  // 0: the built-in 512 MiB
        std::optional<platform::http::Error> fails_at;  // a read failure after the first piece
        std::string error;  // empty: started
    } rows[] = {
        {"announced above 512 MiB", 1'000'000, (512ull << 20) + 1, 0, std::nullopt, too_large},
        {"unannounced, grows past the cap", 2'000'000, std::nullopt, 1'500'000, std::nullopt, too_large},
        {"exactly the cap", 1'500'000, std::nullopt, 1'500'000, std::nullopt, ""},
        {"stalls after a piece", 1'000'000, 1'000'000, 0, stall, stalled},
        // The stall's own words from another failure are that failure's, not a stall.
        {"another read failure", 1'000'000, 1'000'000, 0, base::err(std::string(platform::http::kStalled)),
         std::string(updater::kDownloadBroken) + std::string(platform::http::kStalled)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The folder is removed between rows so each row's leftover files can be checked alone.
        std::filesystem::remove_all(folder());
        serve_installer(body_of(row.size), row.announced, {500'000, 500'000, 500'000});
        if (row.fails_at) routes[kInstallerUrl].chunks.insert(routes[kInstallerUrl].chunks.begin() + 1, *row.fails_at);
        auto cx = context();
        if (row.cap) cx.max_installer_bytes = row.cap;
        const size_t before = installer.launches().size();
        auto r = updater::install_update(cx, kInstallerUrl, "0.14.0");
        if (row.error.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(installer.launches().size(), before + 1);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), row.error);
            EXPECT_EQ(installer.launches().size(), before);
            EXPECT_EQ(folder_entries(), std::vector<std::string>{});
        }
    }
    // A stall before the head, of the signature or of the file.
    for (const std::string& url : {std::string(kInstallerUrl) + ".minisig", std::string(kInstallerUrl)}) {
        SCOPED_TRACE(url);
        serve_installer(body_of(1'000'000), 1'000'000);
        auto cx = context();
        // This client returns the stall for the chosen address before any response head, and
        // otherwise serves the scripted routes; a stall on the signature or on the file both give
        // the stall text.
        cx.make_client = [this, url, stall](const platform::http::ClientOptions&) -> base::Result<std::unique_ptr<platform::http::Client>> {
            return std::unique_ptr<platform::http::Client>(new platform::fake::HttpClient(
                [this, url, stall](const platform::http::Request& req) -> platform::http::Result<platform::fake::ScriptedResponse> {
                    if (req.url == url) return stall;
                    return routes.at(req.url);
                }));
        };
        auto r = updater::install_update(cx, kInstallerUrl, "0.14.0");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), stalled);
    }
}

TEST_F(InstallUpdate, ProgressAtMostEvery80msPlusTheChunkReachingTheTotal) {
    // Ten chunks of 100,000 bytes read at these times (ms); the first reading starts the download.
    clock_ms = {0, 0, 10, 50, 79, 80, 100, 159, 160, 200, 210};
    serve_installer(body_of(1'000'000), 1'000'000, std::vector<size_t>(9, 100'000));
    ASSERT_TRUE(install(kInstallerUrl, "0.14.0"));
    std::vector<std::pair<uint64_t, std::string>> seen;
    for (const Json& e : events) seen.emplace_back(e["downloaded"].get<uint64_t>(), e["phase"].get<std::string>());
    const std::vector<std::pair<uint64_t, std::string>> expected = {
        {100'000, "downloading"},    // the first chunk always reports (at 0)
        {500'000, "downloading"},    // 80 ms after it
        {800'000, "downloading"},    // at 160
        {1'000'000, "downloading"},  // 10 ms after the last one, but it reaches the total
        {1'000'000, "installing"},
    };
    EXPECT_EQ(seen, expected);

    // Without an announced total only the clock decides.
    events.clear();
    // Four 250,000-byte chunks read at 0, 10, 20 and 30 ms: only the first reports, none reaches
    // 80 ms later, and no total means the last one is not reported either.
    clock_ms = {0, 0, 10, 20, 30};
    serve_installer(body_of(1'000'000), std::nullopt, {250'000, 250'000, 250'000});
    ASSERT_TRUE(install(kInstallerUrl, "0.14.0"));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["downloaded"], 250'000u);
    EXPECT_EQ(events[1]["phase"], "installing");
}

// A body that simply ends with the connection (no length, no chunked encoding) could be cut
// anywhere and still look whole: it is never started.
TEST_F(InstallUpdate, ABodyWhoseEndCannotBeKnownIsNotStarted) {
    serve_installer(body_of(1'200'000), std::nullopt);
    // The body is 1,200,000 bytes, above the minimum, but with no known end it is refused as
    // unframed.
    routes[kInstallerUrl].end_known = false;
    auto r = install(kInstallerUrl, "0.14.0");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), updater::kUnframed);
    EXPECT_EQ(folder_entries(), std::vector<std::string>{});
    expect_nothing_launched();
}

// A second install while one runs is refused: it would otherwise write the same installer name and
// could start, or end the program under, the first one.
TEST_F(InstallUpdate, OneInstallAtATime) {
    const std::string first = body_of(1'000'000, "MZfirst");
    serve_installer(first, first.size(), {400'000, 400'000});
    routes["https://dl.mewlark.test/second.exe"] = reply(200, body_of(1'000'000, "MZsecond"), 1'000'000);
    std::optional<base::Result<updater::Installed>> second;
    updater::Context cx = context();
    // The progress callback starts a second install once, while the first is still downloading; it
    // must be refused with the busy text.
    cx.emit_progress = [&](const Json& p) {
        events.push_back(p);
        if (!second) second = updater::install_update(context(), "https://dl.mewlark.test/second.exe", "0.14.0");
    };
    auto r = updater::install_update(cx, kInstallerUrl, "0.14.0");
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(second.has_value());
    ASSERT_FALSE(*second);
    // The busy refusal is compared by its exact text.
    EXPECT_EQ(second->error(), "已有一个更新正在下载安装，请稍候");
    ASSERT_EQ(installer.launches().size(), 1u);
    // Only the first body was launched and only its file remains, so the refused second install
    // wrote nothing.
    EXPECT_TRUE(installer.launches()[0].content == first);
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"Mewlark_0.14.0_x64-setup.exe"});

    // A failed install frees the host for the next one.
    routes[kInstallerUrl] = reply(404, "");
    // A failed install releases the busy state, so the next install succeeds.
    ASSERT_FALSE(install(kInstallerUrl, "0.14.0"));
    serve_installer(first, first.size());
    EXPECT_TRUE(install(kInstallerUrl, "0.14.0"));
}

}  // namespace
}  // namespace mewlark
