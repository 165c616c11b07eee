// The speech model's folders and its download through a scripted HTTPS client.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "asr/model_files.h"
#include "platform/fake/http.h"

namespace mewlark::asr {
namespace {

namespace fs = std::filesystem;
using platform::fake::ScriptedResponse;

// Reads the whole file as raw bytes, so contents are compared exactly as they were written.
std::string read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}
// Creates the parent folders first, because cases name files under folders that `remove_all` just
// deleted. The temporary stream is closed at the end of the statement, so the file is complete
// before any check reads it.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// The smallest model the checks take: an ONNX head (field 1, format version 7) and the minimum size.
const std::string kModel = [] {
    // Filled to exactly kMinModelBytes, so it sits on the size boundary; the progress test shows
    // that size as 1000000, and one byte less fails the checks.
    std::string m(kMinModelBytes, 'm');
    m[0] = 0x08;
    m[1] = 0x07;
    return m;
}();
// Three "symbol number" lines, 21 bytes in all. The first line is exactly 8 bytes, which is why
// the download test splits at 8.
const std::string kTokens = "<unk> 0\n\xe2\x96\x81the 1\nb 2\n";
// Padded past the minimum size, so only its content, not its length, can get it refused.
const std::string kHtml = "<!DOCTYPE html><html><body>" + std::string(kMinModelBytes, ' ') + "</body></html>\n";

// Every file name in the folder.
std::vector<std::string> names_in(const fs::path& dir) {
    // The error_code overload makes a missing folder give an empty list instead of throwing. The
    // sort makes comparisons independent of directory order.
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Fixture that gives each test process its own scratch root, named by process id. `data` is the
// application data folder, `dev` is the development folder, and `models` is where downloads land
// inside `data`.
class AsrModel : public ::testing::Test {
protected:
    fs::path root = fs::temp_directory_path() / ("asr-model-" + std::to_string(::getpid()));
    fs::path data = root / "data";
    fs::path dev = root / "sherpa";
    fs::path models = data / "models/sense-voice";
    std::vector<std::pair<std::string, std::string>> events;
    // Records every event in order, so tests can check both the progress sequence and that
    // "model-done" comes last.
    Emit emit = [this](const std::string& e, const std::string& p) { events.emplace_back(e, p); };

    // Starts from an empty root so leftovers from an earlier run cannot make a model look ready.
    void SetUp() override { fs::remove_all(root); }
    void TearDown() override { fs::remove_all(root); }

    // Keeps only the "model-progress" payloads, in the order they were emitted.
    std::vector<std::string> progress() const {
        std::vector<std::string> out;
        for (const auto& [e, p] : events)
            if (e == "model-progress") out.push_back(p);
        return out;
    }
};

TEST_F(AsrModel, FreshInstallIsNotReadyAndLeavesAnEmptyModelFolder) {
    // Checking readiness creates the empty model folder as a side effect, as the next two
    // assertions show.
    EXPECT_FALSE(model_ready(data, dev));
    ASSERT_TRUE(fs::is_directory(models));
    EXPECT_TRUE(fs::is_empty(models));
    // A failed data path is passed straight through: its error text comes back unchanged from
    // `listen_model_files`.
    EXPECT_FALSE(model_ready(base::err("no home"), dev));
    auto r = listen_model_files(base::err("no home"), dev);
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
    // Each case starts from an empty root, so no files carry over from earlier cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        // Every token file gets valid tokens and every model file a valid model, so only where the
        // files lie decides the outcome.
        for (const auto& f : c.files) write(root / f, f.filename() == "tokens.txt" ? kTokens : kModel);
        EXPECT_EQ(model_ready(data, dev), c.ready);
        auto r = listen_model_files(data, dev);
        if (c.listen_dir) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->model, root / *c.listen_dir / "model.int8.onnx");
            EXPECT_EQ(r->tokens, root / *c.listen_dir / "tokens.txt");
        } else {
            ASSERT_FALSE(r);
            // The not-ready message names the folder held responsible, which is the development
            // folder in the third case even though the model folder is complete.
            EXPECT_EQ(r.error(), "模型未就绪:请下载 sherpa-onnx SenseVoice int8 解压到 " + (root / c.blamed).string() + "(需 model.int8.onnx 和 tokens.txt)");
        }
    }
}

using Script = std::map<std::string, base::Result<ScriptedResponse>>;

platform::fake::HttpClient client_for(const Script& script) {
    // The script is captured by value. A URL it lacks yields an "unexpected request" error, so any
    // stray request fails the download visibly.
    return platform::fake::HttpClient([script](const platform::http::Request& req) -> base::Result<ScriptedResponse> {
        auto it = script.find(req.url);
        if (it == script.end()) return base::err("unexpected request " + req.url);
        return it->second;
    });
}

const std::string kBase = "https://dl.test";
const std::string kModelUrl = kBase + "/sense-voice/model.int8.onnx";
const std::string kTokensUrl = kBase + "/sense-voice/tokens.txt";

TEST_F(AsrModel, DownloadStreamsBothFilesWithProgressPerChunk) {
    auto client = client_for({
        {kModelUrl, ScriptedResponse{200, kModel.size(), {kModel.substr(0, 1), kModel.substr(1, 499'999), kModel.substr(500'000)}}},
        {kTokensUrl, ScriptedResponse{200, std::nullopt, {kTokens.substr(0, 8), kTokens.substr(8)}}},
    });
    auto r = download_model(data, client, kBase, emit);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(progress(), (std::vector<std::string>{
                              R"({"downloaded":1,"file":"model.int8.onnx","total":1000000})",
                              R"({"downloaded":500000,"file":"model.int8.onnx","total":1000000})",
                              R"({"downloaded":1000000,"file":"model.int8.onnx","total":1000000})",
                              // the second file counts from 0 again; no announced length gives total 0
                              R"({"downloaded":8,"file":"tokens.txt","total":0})",
                              R"({"downloaded":21,"file":"tokens.txt","total":0})",
                          }));
    EXPECT_EQ(events.back(), (std::pair<std::string, std::string>{"model-done", "true"}));
    // Uses `==` inside EXPECT_TRUE so that a failure does not print two million-byte strings.
    EXPECT_TRUE(read(models / "model.int8.onnx") == kModel);
    EXPECT_EQ(read(models / "tokens.txt"), kTokens);
    // No temporary or partial file may remain beside the two finished files.
    EXPECT_EQ(names_in(models), (std::vector<std::string>{"model.int8.onnx", "tokens.txt"})) << "no partial file stays";
    std::vector<std::string> urls;
    for (const auto& req : client.requests()) {
        EXPECT_EQ(req.method, "GET");
        urls.push_back(req.url);
    }
    // Both files are fetched with GET, the model first and then the tokens.
    EXPECT_EQ(urls, (std::vector<std::string>{kModelUrl, kTokensUrl}));
    EXPECT_TRUE(model_ready(data, dev));
}

TEST_F(AsrModel, FailuresKeepWhatWasCompletedAndNeverAHalfFile) {
    struct Case {
        const char* name;
        Script script;
        std::string error;
        bool model_kept;
    };
    const ScriptedResponse model_ok{200, kModel.size(), {kModel}};
    const std::string not_model = "下载 model.int8.onnx: 收到的不是语音模型文件";
    const std::string not_tokens = "下载 tokens.txt: 收到的不是语音模型的词表文件";
    const Case cases[] = {
        {"404 for the tokens", {{kModelUrl, model_ok}, {kTokensUrl, ScriptedResponse{404, std::nullopt, {std::string("no")}}}},
         "下载 tokens.txt 失败:HTTP 404 Not Found", true},
        {"request fails", {{kModelUrl, base::err("Could not connect to server")}},
         "下载 model.int8.onnx: Could not connect to server", false},
        {"500 for the model", {{kModelUrl, ScriptedResponse{500, std::nullopt, {}}}},
         "下载 model.int8.onnx 失败:HTTP 500 Internal Server Error", false},
        {"body breaks off", {{kModelUrl, ScriptedResponse{200, 10, {std::string("\x08\x07half"), base::err("Connection reset")}}}},
         "Connection reset", false},
        {"body shorter than announced", {{kModelUrl, model_ok}, {kTokensUrl, ScriptedResponse{200, 30, {kTokens}}}},
         "response body ended after 21 of 30 bytes", true},
        {"body longer than announced", {{kModelUrl, ScriptedResponse{200, 100, {kModel}}}},
         "the body is longer than the announced 100 bytes", false},
        {"an HTML page as the model", {{kModelUrl, ScriptedResponse{200, kHtml.size(), {kHtml}}}}, not_model, false},
        {"a model file too small to be one", {{kModelUrl, ScriptedResponse{200, std::nullopt, {kModel.substr(0, 4096)}}}},
         not_model, false},
        {"an HTML page as the token list", {{kModelUrl, model_ok}, {kTokensUrl, ScriptedResponse{200, 13, {std::string("<html></html>")}}}},
         not_tokens, true},
        {"a token list cut inside a line", {{kModelUrl, model_ok}, {kTokensUrl, ScriptedResponse{200, std::nullopt, {std::string("a 0\nb")}}}},
         not_tokens, true},
        {"a body that ends with the connection",
         {{kModelUrl, ScriptedResponse{200, std::nullopt, {kModel}, /*end_known=*/false}}},
         "下载 model.int8.onnx: the server marked no end of the body (no length, no chunked encoding)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets files and events so that each case's leftovers and "model-done" check stand
        // alone.
        fs::remove_all(root);
        events.clear();
        auto client = client_for(c.script);
        auto r = download_model(data, client, kBase, emit);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(fs::exists(models / "model.int8.onnx"), c.model_kept);
        // Since tokens.txt never survives a failure, the pair is never complete, which the
        // readiness check below relies on.
        EXPECT_FALSE(fs::exists(models / "tokens.txt"));
        EXPECT_EQ(names_in(models), c.model_kept ? std::vector<std::string>{"model.int8.onnx"} : std::vector<std::string>{})
            << "a failed call leaves no partial file";
        EXPECT_FALSE(model_ready(data, dev));
        for (const auto& [e, p] : events) EXPECT_NE(e, "model-done");
    }
}

TEST_F(AsrModel, RetryRestartsProgressAndReplacesTheFiles) {
    // An older model already in place must survive a failed attempt untouched.
    write(models / "model.int8.onnx", "old model");
    int calls = 0;
    platform::fake::HttpClient client([&](const platform::http::Request& req) -> base::Result<ScriptedResponse> {
        ++calls;
        // Only the very first request fails, whatever its URL, after delivering 2 bytes. The retry
        // then succeeds.
        if (calls == 1) return ScriptedResponse{200, kModel.size(), {kModel.substr(0, 2), base::err("Operation timed out")}};
        if (req.url == kModelUrl) return ScriptedResponse{200, kModel.size(), {kModel.substr(0, 2), kModel.substr(2)}};
        return ScriptedResponse{200, kTokens.size(), {kTokens}};
    });
    ASSERT_FALSE(download_model(data, client, kBase, emit));
    EXPECT_EQ(read(models / "model.int8.onnx"), "old model");
    events.clear();
    ASSERT_TRUE(download_model(data, client, kBase, emit));
    // The retry's first event reports 2, not 4, so progress counts restart rather than continuing
    // from the failed attempt.
    EXPECT_EQ(progress().front(), R"({"downloaded":2,"file":"model.int8.onnx","total":1000000})");
    EXPECT_TRUE(read(models / "model.int8.onnx") == kModel);
}

// The speech library ends the process on a token list it cannot read: nothing that fails the
// checks is ever offered to it, wherever the file came from.
TEST_F(AsrModel, FilesThatAreNotAModelAreNeverOffered) {
    // Each row is tried in both the development folder and the model folder. Both must be refused,
    // and the message must name the folder that holds the bad pair. 12345678901 is beyond the
    // range of a 32-bit integer.
    const struct {
        const char* name;
        std::string model, tokens;
    } rows[] = {
        {"an HTML page as the model", kHtml, kTokens},
        {"an HTML page as the token list", kModel, "<!DOCTYPE html>\n<html>\n"},
        {"a model of one byte", "\x08", kTokens},
        {"a model just short of the minimum", kModel.substr(0, kMinModelBytes - 1), kTokens},
        {"an empty token list", kModel, ""},
        {"a token line without its number", kModel, "a 0\nb\nc 2\n"},
        {"a token line whose number is not one", kModel, "a 0\nb 1x\n"},
        {"an empty line inside the token list", kModel, "a 0\n\nb 1\n"},
        {"a token line of three fields", kModel, "a 0\nb c 1\n"},
        {"a token number too large for the library", kModel, "a 0\nb 12345678901\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const fs::path& dir : {dev, models}) {
            fs::remove_all(root);
            write(dir / "model.int8.onnx", row.model);
            write(dir / "tokens.txt", row.tokens);
            EXPECT_FALSE(model_ready(data, dev));
            auto r = listen_model_files(data, dev);
            ASSERT_FALSE(r);
            // Expects the not-ready message to name exactly the folder that holds the bad pair.
            EXPECT_EQ(r.error(), "模型未就绪:请下载 sherpa-onnx SenseVoice int8 解压到 " + dir.string() + "(需 model.int8.onnx 和 tokens.txt)");
        }
    }
    // What the checks take: line ends of either kind, a last line without one, a symbol of blanks.
    for (const std::string tokens : {"a 0\r\nb 1\r\n", "a 0\nb 1", "  3\n\xe2\x96\x81 4\n"}) {
        SCOPED_TRACE(tokens);
        fs::remove_all(root);
        write(models / "model.int8.onnx", kModel);
        write(models / "tokens.txt", tokens);
        EXPECT_TRUE(model_ready(data, dev));
        EXPECT_TRUE(listen_model_files(data, dev));
    }
}

// A full disk (here: a file size limit) while the model arrives leaves no partial file to keep it full.
TEST_F(AsrModel, AWriteFailureLeavesNothingBehind) {
    auto client = client_for({{kModelUrl, ScriptedResponse{200, kModel.size(), {kModel.substr(0, 600'000), kModel.substr(600'000)}}}});
    fs::create_directories(models);
    // SIGXFSZ is ignored so that exceeding the size limit makes the write fail with an error,
    // instead of the signal's default action ending the test process.
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
    struct rlimit limit {}, saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    limit = saved;
    // The first 600,000-byte chunk fits under 700,000; the second chunk would take the file to
    // 1,000,000 bytes, so the write fails mid-download.
    limit.rlim_cur = 700'000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    // The limit and signal handler are restored right after the call, before any ASSERT can return
    // early and leave them in force.
    auto r = download_model(data, client, kBase, emit);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &old, nullptr);
    ASSERT_FALSE(r);
    // "File too large" is the system's error text for a write past the file size limit.
    EXPECT_NE(r.error().find("File too large"), std::string::npos) << r.error();
    // Not even the partial temporary file may remain.
    EXPECT_EQ(names_in(models), std::vector<std::string>{});
}

TEST_F(AsrModel, OnlyHttpsAddressesAreFetched) {
    auto client = client_for({});
    auto r = download_model(data, client, "http://dl.test", emit);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "下载 model.int8.onnx: not an https address: http://dl.test/sense-voice/model.int8.onnx");
    // The address is refused before the client sees any request.
    EXPECT_TRUE(client.requests().empty());

    const auto opts = download_client_options();
    // The total timeout is 1800 seconds, that is, 30 minutes.
    EXPECT_EQ(opts.total_timeout, std::chrono::milliseconds(1800 * 1000));
    EXPECT_EQ(opts.low_speed, (platform::http::LowSpeed{1024, std::chrono::seconds(60)}));
    // The redirect check must be set before it is called. Only https targets pass it.
    ASSERT_TRUE(opts.allow_redirect);
    EXPECT_TRUE(opts.allow_redirect("https://mirror.test/x"));
    EXPECT_FALSE(opts.allow_redirect("http://mirror.test/x"));
    EXPECT_FALSE(opts.allow_redirect("file:///etc/passwd"));
}

}  // namespace
}  // namespace mewlark::asr
