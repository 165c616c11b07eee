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

// A missing file reads as an empty string, so a comparison against it fails instead of throwing.
std::string read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The fake model is at least kMinModelBytes long, with its two leading bytes set, so the download
// accepts it as a model file. The "/html" row shows that a body of the minimum size can still be
// refused.
const std::string kModel = [] {
    std::string m(kMinModelBytes, 'm');
    m[0] = 0x08;
    m[1] = 0x07;
    return m;
}();
const std::string kTokens = "a 0\nb 1\n";

// The error_code overload does not throw, so a missing directory gives an empty list. The names
// are sorted so the result can be compared directly.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Each process gets its own root under the temp directory, removed before and after every test, so
// leftovers from one test never satisfy another.
class AsrDownloadHttps : public ::testing::Test {
protected:
    fs::path root = fs::temp_directory_path() / ("asr-https-" + std::to_string(::getpid()));
    fs::path data = root / "data";
    fs::path models = data / "models/sense-voice";
    std::vector<Json> progress;
    bool done = false;
    // Progress payloads are kept as parsed JSON. `done` becomes true only when a model-done
    // payload is exactly "true".
    Emit emit = [this](const std::string& e, const std::string& p) {
        if (e == "model-progress") progress.push_back(Json::parse(p));
        if (e == "model-done") done = p == "true";
    };
    TrustTestCa trust;

    void SetUp() override { fs::remove_all(root); }
    void TearDown() override { fs::remove_all(root); }

    // Progress and done are reset on every call, so each download is judged alone. The optional
    // stall_time shortens the client's low-speed window, letting the stall test finish in a
    // second.
    base::Result<void> download(const std::string& base, std::optional<std::chrono::seconds> stall_time = {}) {
        progress.clear();
        done = false;
        auto opts = download_client_options();
        if (stall_time) opts.low_speed->time = *stall_time;
        auto client = platform::http::make_client(opts);
        if (!client) return base::err(client.error());
        return download_model(data, *client.value(), base, emit);
    }
    // Progress of one file: counts grow by the bytes of each chunk and end at the file's size.
    void expect_progress_of(const std::string& file, uint64_t size, uint64_t total) {
        // The downloaded count may never shrink from one event to the next. After the loop, the
        // last count must equal the file's size, and every event must report the same total.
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

// The first server sends the model in three delayed chunks with a Content-Length and answers 404
// for the tokens. The kept model must not make the check report the model as ready, and the retry
// must fetch both files again.
TEST_F(AsrDownloadHttps, A404ForTheTokensKeepsTheModelAndARetryStartsAgain) {
    {
        FakeHttps srv(Json{{"/sense-voice/model.int8.onnx", {{"chunks", {kModel.substr(0, 3), kModel.substr(3, 2), kModel.substr(5)}}, {"contentLength", kModel.size()}, {"delayMs", 20}}},
                           {"/sense-voice/tokens.txt", {{"status", 404}, {"body", "gone"}}}});
        auto r = download(srv.base());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "下载 tokens.txt 失败:HTTP 404 Not Found");
        EXPECT_TRUE(read(models / "model.int8.onnx") == kModel);
        EXPECT_FALSE(fs::exists(models / "tokens.txt"));
        EXPECT_FALSE(model_ready(data, root / "sherpa"));
        expect_progress_of("model.int8.onnx", kModel.size(), kModel.size());
        EXPECT_FALSE(done);
    }
    // `newer` differs from kModel only in its last byte, so reading it back proves the retry
    // replaced the file instead of keeping the old one.
    std::string newer = kModel;
    newer.back() = 'n';
    FakeHttps srv(Json{{"/sense-voice/model.int8.onnx", {{"chunks", {newer.substr(0, 5), newer.substr(5)}}, {"delayMs", 20}}},
                       {"/sense-voice/tokens.txt", {{"body", kTokens}}}});
    auto r = download(srv.base());
    ASSERT_TRUE(r) << r.error();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front()["file"], "model.int8.onnx");
    // A first count below the full size shows that the retry counted from 0 and did not resume
    // from the kept file.
    EXPECT_LE(progress.front()["downloaded"].get<uint64_t>(), newer.size() - 1);  // counted from 0 again
    expect_progress_of("model.int8.onnx", newer.size(), 0);  // chunked: no announced length
    // kTokens is 8 bytes long: "a 0\n" plus "b 1\n".
    expect_progress_of("tokens.txt", 8, 8);
    EXPECT_TRUE(done);
    EXPECT_TRUE(read(models / "model.int8.onnx") == newer);
    EXPECT_EQ(read(models / "tokens.txt"), kTokens);
    EXPECT_TRUE(model_ready(data, root / "sherpa"));
    // Exactly two requests were made, one for each file, in order.
    std::vector<std::string> paths;
    for (const auto& q : srv.requests()) paths.push_back(q["url"]);
    EXPECT_EQ(paths, (std::vector<std::string>{"/sense-voice/model.int8.onnx", "/sense-voice/tokens.txt"}));
}

// A server that stops sending ends the download with its own text (after a second here, a minute
// for real) and leaves nothing behind.
TEST_F(AsrDownloadHttps, AStalledServerFailsTheDownload) {
    // The server sends 100,000 bytes and then stops without closing the connection.
    FakeHttps srv(Json{{"/sense-voice/model.int8.onnx",
                        {{"chunks", {kModel.substr(0, 100'000)}}, {"contentLength", kModel.size()}, {"stall", true}}}});
    auto r = download(srv.base(), std::chrono::seconds(1));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "下载 model.int8.onnx: 下载停滞：服务器一分钟内每秒传来不到 1 KiB，已停止，请稍后重试");
    // An empty models directory means the partial file was removed.
    EXPECT_EQ(names_in(models), std::vector<std::string>{});
}

// However the connection ends early, or whatever page the server sends, nothing is taken as the
// model and nothing stays behind. A body with neither a length nor chunked encoding cannot show a
// cut, so it is refused as a whole.
TEST_F(AsrDownloadHttps, ABodyCutShortOrNotAModelIsNeverTakenAsOne) {
    const std::string half = kModel.substr(0, 600'000);
    const std::string file = "/sense-voice/model.int8.onnx";
    FakeHttps srv(Json{{"/length" + file, {{"chunks", {half}}, {"contentLength", kModel.size()}}},
                       {"/chunked" + file, {{"chunks", {half}}, {"cut", true}}},
                       {"/unframed" + file, {{"chunks", {kModel}}, {"unframed", true}}},
                       {"/html" + file, {{"body", "<!DOCTYPE html><title>Sign in</title>" + std::string(kMinModelBytes, ' ')}}}});
    // An empty prefix matches any error text, because starts_with("") is always true. For those
    // rows, only the failure itself and the empty directory are checked.
    const struct {
        const char* path;
        std::string error;  // how the answer starts
    } rows[] = {
        {"/length", ""},  // the client's own description of the cut
        {"/chunked", ""},
        {"/unframed", "下载 model.int8.onnx: the server marked no end of the body"},
        {"/html", "下载 model.int8.onnx: 收到的不是语音模型文件"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        auto r = download(srv.base() + row.path);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(row.error)) << r.error();
        // This check runs after every row, so a file left behind by one kind of cut is caught at
        // that row.
        EXPECT_EQ(names_in(models), std::vector<std::string>{}) << "nothing taken, nothing left";
        EXPECT_FALSE(done);
    }
}

// The model's redirect to an HTTPS mirror is followed. The tokens' redirect to plain HTTP is not
// followed, and it surfaces as the 302 itself.
TEST_F(AsrDownloadHttps, RedirectsAreFollowedOnlyToHttps) {
    FakeHttps mirror(Json{{"/m", {{"body", kModel}}}, {"/t", {{"body", kTokens}}}});
    FakeHttps srv(Json{{"/sense-voice/model.int8.onnx", {{"status", 302}, {"redirect", mirror.base() + "/m"}}},
                       {"/sense-voice/tokens.txt", {{"status", 302}, {"redirect", "http://127.0.0.1:9/t"}}}});
    auto r = download(srv.base());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "下载 tokens.txt 失败:HTTP 302 Found");
    EXPECT_TRUE(read(models / "model.int8.onnx") == kModel);
    EXPECT_FALSE(fs::exists(models / "tokens.txt"));
}

TEST_F(AsrDownloadHttps, AnUntrustedCertificateFailsTheRequest) {
    // The true argument gives this server a certificate that the test CA does not back.
    FakeHttps rogue(Json{{"/sense-voice/model.int8.onnx", {{"body", "evil"}}}}, true);
    auto r = download(rogue.base());
    ASSERT_FALSE(r);
    // rfind with a start position of 0 serves as a starts-with check on the error's prefix.
    EXPECT_EQ(r.error().rfind("下载 model.int8.onnx: ", 0), 0u) << r.error();
    EXPECT_FALSE(fs::exists(models / "model.int8.onnx"));
}

}  // namespace
}  // namespace mewlark::asr
