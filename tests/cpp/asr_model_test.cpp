// The speech model's folders and its download through a scripted HTTPS client.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "asr/model_files.h"
#include "platform/fake/http.h"

namespace mewlark::asr {
namespace {

namespace fs = std::filesystem;
using platform::fake::ScriptedResponse;

std::string read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

class AsrModel : public ::testing::Test {
protected:
    fs::path root = fs::temp_directory_path() / ("asr-model-" + std::to_string(::getpid()));
    fs::path data = root / "data";
    fs::path dev = root / "sherpa";
    fs::path models = data / "models/sense-voice";
    std::vector<std::pair<std::string, std::string>> events;
    Emit emit = [this](const std::string& e, const std::string& p) { events.emplace_back(e, p); };

    void SetUp() override { fs::remove_all(root); }
    void TearDown() override { fs::remove_all(root); }

    std::vector<std::string> progress() const {
        std::vector<std::string> out;
        for (const auto& [e, p] : events)
            if (e == "model-progress") out.push_back(p);
        return out;
    }
};

TEST_F(AsrModel, FreshInstallIsNotReadyAndLeavesAnEmptyModelFolder) {
    EXPECT_FALSE(model_ready(data, dev));
    ASSERT_TRUE(fs::is_directory(models));
    EXPECT_TRUE(fs::is_empty(models));
    EXPECT_FALSE(model_ready(shell::err("no home"), dev));
    auto r = listen_model_files(shell::err("no home"), dev);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no home");
}

TEST_F(AsrModel, WhichFolderServesTheListening) {
    struct Case {
        const char* name;
        std::vector<fs::path> files;
        bool ready;
        std::optional<fs::path> listen_dir;  // none: the not-ready text naming `blamed`
        fs::path blamed;
    };
    const Case cases[] = {
        {"both in the development folder", {"sherpa/model.int8.onnx", "sherpa/tokens.txt"}, true, fs::path("sherpa"), {}},
        {"both in the model folder", {"data/models/sense-voice/model.int8.onnx", "data/models/sense-voice/tokens.txt"},
         true, fs::path("data/models/sense-voice"), {}},
        // the development model file alone takes the listening, whatever the model folder holds
        {"only the development model file",
         {"sherpa/model.int8.onnx", "data/models/sense-voice/model.int8.onnx", "data/models/sense-voice/tokens.txt"},
         true, std::nullopt, "sherpa"},
        {"only tokens in the model folder", {"data/models/sense-voice/tokens.txt"}, false, std::nullopt,
         "data/models/sense-voice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        for (const auto& f : c.files) write(root / f, "x");
        EXPECT_EQ(model_ready(data, dev), c.ready);
        auto r = listen_model_files(data, dev);
        if (c.listen_dir) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->model, root / *c.listen_dir / "model.int8.onnx");
            EXPECT_EQ(r->tokens, root / *c.listen_dir / "tokens.txt");
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), "模型未就绪:请下载 sherpa-onnx SenseVoice int8 解压到 " + (root / c.blamed).string() + "(需 model.int8.onnx 和 tokens.txt)");
        }
    }
}

using Script = std::map<std::string, shell::Result<ScriptedResponse>>;

platform::fake::HttpClient client_for(const Script& script) {
    return platform::fake::HttpClient([script](const platform::http::Request& req) -> shell::Result<ScriptedResponse> {
        auto it = script.find(req.url);
        if (it == script.end()) return shell::err("unexpected request " + req.url);
        return it->second;
    });
}

const std::string kBase = "https://dl.test";
const std::string kModelUrl = kBase + "/sense-voice/model.int8.onnx";
const std::string kTokensUrl = kBase + "/sense-voice/tokens.txt";

TEST_F(AsrModel, DownloadStreamsBothFilesWithProgressPerChunk) {
    auto client = client_for({
        {kModelUrl, ScriptedResponse{200, 6, {std::string("abc"), std::string("de"), std::string("f")}}},
        {kTokensUrl, ScriptedResponse{200, std::nullopt, {std::string("tok\n"), std::string("ens")}}},
    });
    auto r = download_model(data, client, kBase, emit);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(progress(), (std::vector<std::string>{
                              R"({"downloaded":3,"file":"model.int8.onnx","total":6})",
                              R"({"downloaded":5,"file":"model.int8.onnx","total":6})",
                              R"({"downloaded":6,"file":"model.int8.onnx","total":6})",
                              // the second file counts from 0 again; no announced length gives total 0
                              R"({"downloaded":4,"file":"tokens.txt","total":0})",
                              R"({"downloaded":7,"file":"tokens.txt","total":0})",
                          }));
    EXPECT_EQ(events.back(), (std::pair<std::string, std::string>{"model-done", "true"}));
    EXPECT_EQ(read(models / "model.int8.onnx"), "abcdef");
    EXPECT_EQ(read(models / "tokens.txt"), "tok\nens");
    EXPECT_FALSE(fs::exists(models / "model.int8.onnx.part"));
    EXPECT_FALSE(fs::exists(models / "tokens.txt.part"));
    std::vector<std::string> urls;
    for (const auto& req : client.requests()) {
        EXPECT_EQ(req.method, "GET");
        urls.push_back(req.url);
    }
    EXPECT_EQ(urls, (std::vector<std::string>{kModelUrl, kTokensUrl}));
    EXPECT_TRUE(model_ready(data, dev));
}

TEST_F(AsrModel, FailuresKeepWhatWasCompletedAndNeverAHalfFile) {
    struct Case {
        const char* name;
        Script script;
        std::string error;
        bool model_kept;
        const char* part_left;  // a ".part" file left behind, if any
    };
    const ScriptedResponse model_ok{200, 2, {std::string("mm")}};
    const Case cases[] = {
        {"404 for the tokens", {{kModelUrl, model_ok}, {kTokensUrl, ScriptedResponse{404, std::nullopt, {std::string("no")}}}},
         "下载 tokens.txt 失败:HTTP 404 Not Found", true, nullptr},
        {"request fails", {{kModelUrl, shell::err("Could not connect to server")}},
         "下载 model.int8.onnx: Could not connect to server", false, nullptr},
        {"500 for the model", {{kModelUrl, ScriptedResponse{500, std::nullopt, {}}}},
         "下载 model.int8.onnx 失败:HTTP 500 Internal Server Error", false, nullptr},
        {"body breaks off", {{kModelUrl, ScriptedResponse{200, 10, {std::string("half"), shell::err("Connection reset")}}}},
         "Connection reset", false, "model.int8.onnx.part"},
        {"body shorter than announced", {{kModelUrl, model_ok}, {kTokensUrl, ScriptedResponse{200, 10, {std::string("half")}}}},
         "response body ended after 4 of 10 bytes", true, "tokens.txt.part"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        events.clear();
        auto client = client_for(c.script);
        auto r = download_model(data, client, kBase, emit);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(fs::exists(models / "model.int8.onnx"), c.model_kept);
        EXPECT_FALSE(fs::exists(models / "tokens.txt"));
        if (c.part_left) {
            EXPECT_TRUE(fs::exists(models / c.part_left));
        }
        EXPECT_FALSE(model_ready(data, dev));
        for (const auto& [e, p] : events) EXPECT_NE(e, "model-done");
    }
}

TEST_F(AsrModel, RetryRestartsProgressAndReplacesTheFiles) {
    write(models / "model.int8.onnx", "old model");
    int calls = 0;
    platform::fake::HttpClient client([&](const platform::http::Request& req) -> shell::Result<ScriptedResponse> {
        ++calls;
        if (calls == 1) return ScriptedResponse{200, 4, {std::string("ne"), shell::err("Operation timed out")}};
        if (req.url == kModelUrl) return ScriptedResponse{200, 4, {std::string("ne"), std::string("w!")}};
        return ScriptedResponse{200, 1, {std::string("t")}};
    });
    ASSERT_FALSE(download_model(data, client, kBase, emit));
    EXPECT_EQ(read(models / "model.int8.onnx"), "old model");
    events.clear();
    ASSERT_TRUE(download_model(data, client, kBase, emit));
    EXPECT_EQ(progress().front(), R"({"downloaded":2,"file":"model.int8.onnx","total":4})");
    EXPECT_EQ(read(models / "model.int8.onnx"), "ne" "w!");
}

TEST_F(AsrModel, OnlyHttpsAddressesAreFetched) {
    auto client = client_for({});
    auto r = download_model(data, client, "http://dl.test", emit);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "下载 model.int8.onnx: not an https address: http://dl.test/sense-voice/model.int8.onnx");
    EXPECT_TRUE(client.requests().empty());

    const auto opts = download_client_options();
    EXPECT_EQ(opts.total_timeout, std::chrono::milliseconds(1800 * 1000));
    ASSERT_TRUE(opts.allow_redirect);
    EXPECT_TRUE(opts.allow_redirect("https://mirror.test/x"));
    EXPECT_FALSE(opts.allow_redirect("http://mirror.test/x"));
    EXPECT_FALSE(opts.allow_redirect("file:///etc/passwd"));
}

}  // namespace
}  // namespace mewlark::asr
