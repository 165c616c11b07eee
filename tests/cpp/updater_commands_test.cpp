#include <gtest/gtest.h>

#include <typeindex>

#include "command_probe.h"
#include "common/app_state.h"
#include "main/commands.h"
#include "updater/update_texts.h"
#include "updater_fixture.h"
#include "yarn/yarn_host.h"

namespace mewlark {
namespace {

// For every test in this binary, however it is started: a command body that reaches for the maker's
// servers finds a closed port on this machine, never the outside network.
const bool kServersAreLocal = [] {
    ::setenv("MEWLARK_UPDATE_URL", "https://127.0.0.1:9", 0);
    ::setenv("MEWLARK_DOWNLOAD_URL", "https://127.0.0.1:9", 0);
    return true;
}();

// The commands as the page reaches them. The maker's servers point at a closed local port, so every
// request here is refused on this machine.
TEST(UpdaterCommands, DecodeTheirArgumentsAndRunTheirBodies) {
    test::ScopedEnv update("MEWLARK_UPDATE_URL", "https://127.0.0.1:9");
    test::ScopedEnv download("MEWLARK_DOWNLOAD_URL", "https://127.0.0.1:9");
    AppState state;
    YarnHost yarn;
    shell::App app = shell::testing::make_app(
        {{std::type_index(typeid(AppState)), &state}, {std::type_index(typeid(YarnHost)), &yarn}});
    const struct {
        const char* name;
        const char* args;
        std::string error_start;
    } rows[] = {
        {"check_update", "{}", std::string(updater::kNetFailed)},
        {"install_update", "{}", std::string(updater::kQueryFailed)},
        {"install_update", R"({"url":null,"version":"0.14.0"})", std::string(updater::kQueryFailed)},
        {"install_update", R"({"url":"https://x/y.exe","version":null})", std::string(updater::kQueryFailed)},
        {"install_update", R"({"url":"https://x/y.exe","version":"0.14.0"})", std::string(updater::kBadAddress)},
        {"open_url", R"({"url":"ftp://example.test/"})", std::string(updater::kBadLink)},
        {"open_url", R"({"url":" https://example.test/"})", std::string(updater::kBadLink)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + row.args);
        auto probe = std::make_shared<test::Probe>();
        shell::Invocation inv = test::invocation(row.name, row.args, probe);
        ASSERT_TRUE(dispatch_command(app, inv));
        auto answer = probe->wait(std::chrono::seconds(20));
        ASSERT_TRUE(answer.has_value());
        ASSERT_FALSE(answer->ok);
        EXPECT_TRUE(answer->error().starts_with(row.error_start)) << answer->error();
    }
}

// The download page is the build's address unless MEWLARK_DOWNLOAD_PAGE names another.
TEST(UpdaterCommands, TheDownloadPageComesFromTheBuildOrTheEnvironment) {
    AppState state;
    YarnHost yarn;
    shell::App app = shell::testing::make_app(
        {{std::type_index(typeid(AppState)), &state}, {std::type_index(typeid(YarnHost)), &yarn}});
    auto ask = [&] {
        auto probe = std::make_shared<test::Probe>();
        shell::Invocation inv = test::invocation("download_page", "{}", probe);
        EXPECT_TRUE(dispatch_command(app, inv));
        auto answer = probe->wait(std::chrono::seconds(5));
        EXPECT_TRUE(answer.has_value() && answer->ok);
        return answer ? shell::Json::parse(answer->json) : shell::Json();
    };
    {
        test::ScopedEnv page("MEWLARK_DOWNLOAD_PAGE", "");
        EXPECT_EQ(ask(), "https://www.mewlark.invalid/download.html");
    }
    test::ScopedEnv page("MEWLARK_DOWNLOAD_PAGE", "https://www.mewlark.test/get.html");
    EXPECT_EQ(ask(), "https://www.mewlark.test/get.html");
}

}  // namespace
}  // namespace mewlark
