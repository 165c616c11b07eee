// The speech model download against a local HTTPS server with a test CA.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "asr/model_files.h"
#include "fake_https.h"

namespace mewlark::asr {
namespace {

namespace fs = std::filesystem;
using shell::Json;
using testing_support::FakeHttps;
using testing_support::TrustTestCa;

std::string read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class AsrDownloadHttps : public ::testing::Test {
protected:
    fs::path root = fs::temp_directory_path() / ("asr-https-" + std::to_string(::getpid()));
    fs::path data = root / "data";
    fs::path models = data / "models/sense-voice";
    std::vector<Json> progress;
    bool done = false;
    Emit emit = [this](const std::string& e, const std::string& p) {
        if (e == "model-progress") progress.push_back(Json::parse(p));
        if (e == "model-done") done = p == "true";
    };
    TrustTestCa trust;

    void SetUp() override { fs::remove_all(root); }
    void TearDown() override { fs::remove_all(root); }

    shell::Result<void> download(const std::string& base) {
        progress.clear();
        done = false;
        auto client = platform::http::make_client(download_client_options());
        if (!client) return shell::err(client.error());
        return download_model(data, *client.value(), base, emit);
    }
    // Progress of one file: counts grow by the bytes of each chunk and end at the file's size.
    void expect_progress_of(const std::string& file, uint64_t size, uint64_t total) {
        uint64_t last = 0;
        int events = 0;
        for (const auto& p : progress) {
            if (p["file"] != file) continue;
            ++events;
            EXPECT_EQ(p["total"].get<uint64_t>(), total);
            EXPECT_GE(p["downloaded"].get<uint64_t>(), last);
            last = p["downloaded"].get<uint64_t>();
        }
        EXPECT_GT(events, 0) << file;
        EXPECT_EQ(last, size) << file;
    }
};

TEST_F(AsrDownloadHttps, A404ForTheTokensKeepsTheModelAndARetryStartsAgain) {
    {
        FakeHttps srv(Json{{"/sense-voice/model.int8.onnx", {{"chunks", {"abc", "de", "f"}}, {"contentLength", 6}, {"delayMs", 20}}},
                           {"/sense-voice/tokens.txt", {{"status", 404}, {"body", "gone"}}}});
        auto r = download(srv.base());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "下载 tokens.txt 失败:HTTP 404 Not Found");
        EXPECT_EQ(read(models / "model.int8.onnx"), "abcdef");
        EXPECT_FALSE(fs::exists(models / "tokens.txt"));
        EXPECT_FALSE(model_ready(data, root / "sherpa"));
        expect_progress_of("model.int8.onnx", 6, 6);
        EXPECT_FALSE(done);
    }
    FakeHttps srv(Json{{"/sense-voice/model.int8.onnx", {{"chunks", {"new", "er"}}, {"delayMs", 20}}},
                       {"/sense-voice/tokens.txt", {{"body", "a 0\nb 1\n"}}}});
    auto r = download(srv.base());
    ASSERT_TRUE(r) << r.error();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front()["file"], "model.int8.onnx");
    EXPECT_LE(progress.front()["downloaded"].get<uint64_t>(), 5u);  // counted from 0 again
    expect_progress_of("model.int8.onnx", 5, 0);                    // chunked: no announced length
    expect_progress_of("tokens.txt", 8, 8);
    EXPECT_TRUE(done);
    EXPECT_EQ(read(models / "model.int8.onnx"), "newer");
    EXPECT_EQ(read(models / "tokens.txt"), "a 0\nb 1\n");
    EXPECT_TRUE(model_ready(data, root / "sherpa"));
    std::vector<std::string> paths;
    for (const auto& q : srv.requests()) paths.push_back(q["url"]);
    EXPECT_EQ(paths, (std::vector<std::string>{"/sense-voice/model.int8.onnx", "/sense-voice/tokens.txt"}));
}

TEST_F(AsrDownloadHttps, ABodyCutShortIsNeverTakenAsAModel) {
    FakeHttps srv(Json{{"/sense-voice/model.int8.onnx", {{"chunks", {"half"}}, {"contentLength", 1000}}}});
    auto r = download(srv.base());
    ASSERT_FALSE(r);
    EXPECT_FALSE(fs::exists(models / "model.int8.onnx"));
    EXPECT_TRUE(fs::exists(models / "model.int8.onnx.part"));
    EXPECT_FALSE(done);
}

TEST_F(AsrDownloadHttps, RedirectsAreFollowedOnlyToHttps) {
    FakeHttps mirror(Json{{"/m", {{"body", "mm"}}}, {"/t", {{"body", "tt"}}}});
    FakeHttps srv(Json{{"/sense-voice/model.int8.onnx", {{"status", 302}, {"redirect", mirror.base() + "/m"}}},
                       {"/sense-voice/tokens.txt", {{"status", 302}, {"redirect", "http://127.0.0.1:9/t"}}}});
    auto r = download(srv.base());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "下载 tokens.txt 失败:HTTP 302 Found");
    EXPECT_EQ(read(models / "model.int8.onnx"), "mm");
    EXPECT_FALSE(fs::exists(models / "tokens.txt"));
}

TEST_F(AsrDownloadHttps, AnUntrustedCertificateFailsTheRequest) {
    FakeHttps rogue(Json{{"/sense-voice/model.int8.onnx", {{"body", "evil"}}}}, true);
    auto r = download(rogue.base());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("下载 model.int8.onnx: ", 0), 0u) << r.error();
    EXPECT_FALSE(fs::exists(models / "model.int8.onnx"));
}

}  // namespace
}  // namespace mewlark::asr
