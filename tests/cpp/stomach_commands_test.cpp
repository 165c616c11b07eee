// The stomach's and droppings' commands as the page calls them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <typeindex>

#include "command_probe.h"
#include "common/app_state.h"
#include "common/log.h"
#include "main/commands.h"
#include "platform/fake/heap.h"
#include "stomach/droppings.h"
#include "stomach/file_icon.h"
#include "stomach/stomach_startup.h"
#include "stomach/stomach_texts.h"
#include "stomach_fixture.h"
#include "yarn/yarn_host.h"

namespace mewlark {
namespace {

namespace fs = std::filesystem;
namespace text = stomach_text;
using platform::IconPixels;

TEST(FileIcon, AnswersPixelsInBase64WithTheFallbackByExtension) {
    // A 32x32 RGBA icon is 32*32*4 = 4096 bytes. The first pixel has a nonzero alpha, so
    // repair_alpha leaves every pixel as it is, and the bytes reach base64 unchanged.
    IconPixels icon{32, 32, std::vector<uint8_t>(32 * 32 * 4, 0)};
    icon.rgba[3] = 200;  // has alpha: left as it is
    icon.rgba[4] = 9;
    std::vector<std::pair<std::string, bool>> asked;
    // Records each lookup it is asked for. The lookup by path fails; the lookup by extension
    // answers the icon. file_icon_answer must therefore try the path first and fall back to the
    // extension.
    auto first_fails = [&](const std::string& path, bool by_ext) -> base::Result<IconPixels> {
        asked.emplace_back(path, by_ext);
        if (!by_ext) return base::err("no such file");
        return icon;
    };
    testing::internal::CaptureStdout();
    auto r = file_icon_answer("/gone/a.txt", first_fails);
    // Success is logged once on stdout, as the host prefix, kIconOkLog and the asked path, even
    // though the icon came from the fallback.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(kHostPrefix) + std::string(text::kIconOkLog) + "/gone/a.txt\n");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, bool>>{{"/gone/a.txt", false}, {"/gone/a.txt", true}}));
    const std::string b64 = (*r)["b64"].get<std::string>();
    // 4096 bytes make 1365 whole groups of three (4095 bytes, 5460 characters). The one byte left
    // over takes a padded group of four, giving 5464.
    EXPECT_EQ(b64.size(), 5464u);
    EXPECT_EQ(b64.substr(0, 8), "AAAAyAkA");  // 00 00 00 c8 09 00
    // The expected text holds the keys in the order b64, h, w, with w and h as numbers.
    EXPECT_EQ(shell::json_text(*r), R"({"b64":")" + b64 + R"(","h":32,"w":32})");

    // When both lookups fail, stdout stays empty. The error joins the two messages, by path first
    // and by extension second, with kIconByExtSep, and stderr gets one failure line carrying that
    // joined error.
    auto both_fail = [](const std::string&, bool by_ext) -> base::Result<IconPixels> {
        return base::err(by_ext ? "second" : "first");
    };
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto failed = file_icon_answer("/x/y", both_fail);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const std::string error = "first" + std::string(text::kIconByExtSep) + "second";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(kHostPrefix) + std::string(text::kIconFailedLog) + "/x/y" +
                                                          std::string(text::kIconFailedLogSep) + error + "\n");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), error);
}

// All four alpha bytes are 0, so the icon counts as having no alpha. Pure black (0,0,0) stays
// transparent and every other colour gets 255. In the second vector the last pixel has alpha 7, so
// nothing changes, not even the non-black (5,5,5,0).
TEST(FileIcon, AnIconWithoutAlphaKeepsOnlyBlackTransparent) {
    std::vector<uint8_t> px = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 255, 0, 10, 20, 30, 0};
    repair_alpha(px);
    EXPECT_EQ(px, (std::vector<uint8_t>{0, 0, 0, 0, 1, 0, 0, 255, 0, 0, 255, 255, 10, 20, 30, 255}));
    std::vector<uint8_t> with_alpha = {0, 0, 0, 0, 5, 5, 5, 0, 1, 1, 1, 7};
    const auto before = with_alpha;
    repair_alpha(with_alpha);
    EXPECT_EQ(with_alpha, before);
}

// "//79" and "++8=" reach the last two letters of the alphabet. 0xff 0xfe 0xfd splits into
// 63,63,59,61, which is "//79". 0xfb 0xef splits into 62,62,60 plus one pad, which is "++8=".
TEST(FileIcon, Base64IsTheStandardPaddedAlphabet) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\xfd", 3), "//79"}, {std::string("\xfb\xef", 2), "++8="},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(base64(std::vector<uint8_t>(in.begin(), in.end())), out) << out;
}

TEST(Droppings, TheWindowOfADropping) {
    using namespace std::chrono;
    // The label ends in the creation time in milliseconds since the epoch. The window is a fixed
    // 56x56 at the given position, without frame, focus or taskbar entry.
    const auto window = dropping_window(system_clock::time_point(milliseconds(1700000000123)), 100, 200.5);
    EXPECT_EQ(window.label, std::string(text::kPoopLabel) + "1700000000123");
    EXPECT_EQ(window.page, text::kPoopPage);
    EXPECT_EQ(window.title, shell::WindowSpec{}.title);
    EXPECT_EQ(window.width, 56);
    EXPECT_EQ(window.height, 56);
    ASSERT_TRUE(window.position.has_value());
    EXPECT_EQ(*window.position, std::make_pair(100.0, 200.5));
    EXPECT_TRUE(window.visible);
    EXPECT_FALSE(window.focus);
    EXPECT_TRUE(window.transparent);
    EXPECT_FALSE(window.decorations);
    EXPECT_FALSE(window.shadow);
    EXPECT_TRUE(window.always_on_top);
    EXPECT_TRUE(window.skip_taskbar);
    EXPECT_FALSE(window.resizable);
    EXPECT_EQ(window.owner, "");
    EXPECT_FALSE(window.create_at_start);
    // A time before the epoch, here -5 ms, gives the suffix "0", not "-5".
    EXPECT_EQ(dropping_window(system_clock::time_point(milliseconds(-5)), 0, 0).label, std::string(text::kPoopLabel) + "0");
}

TEST(DroppingHeap, FreePagesGoBackOnceARunOfClosesHasSettled) {
    using Clock = HeapReturn::Clock;
    platform::fake::Heap heap;
    const Clock::time_point t0{std::chrono::hours(1)};
    Clock::time_point now = t0;
    std::vector<Clock::time_point> slept_until;
    // The clock and the sleep are injected. Sleeping records the wake time and jumps now to it, so
    // no real time passes.
    HeapReturn settle(heap, std::chrono::seconds(3), [&] { return now; }, [&](Clock::time_point t) {
        slept_until.push_back(t);
        now = t;
    });
    std::vector<std::function<void()>> started;
    // run only collects the wait instead of starting it, so the test chooses when the wait runs
    // and sees how many were started.
    auto run = [&](std::function<void()> fn) { started.push_back(std::move(fn)); };

    // Three droppings cleaned a second apart: one wait, the pages go back 3 s after the last.
    for (int i = 0; i < 3; i++) {
        if (i) now += std::chrono::seconds(1);
        // Only the first close starts a wait; the two later ones only move the time of the last
        // close.
        settle.closed(run);
    }
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(heap.released(), 0) << "nothing before the closes settle";
    // The closes came at t0, t0+1 and t0+2. The wait sleeps once, to 3 s after the last close
    // (t0+5), then releases the free pages once.
    started[0]();
    EXPECT_EQ(heap.released(), 1);
    EXPECT_EQ(now, t0 + std::chrono::seconds(5));
    EXPECT_EQ(slept_until.size(), 1u) << "one sleep, to 3 s after the last close";

    // A later close starts a wait of its own.
    now += std::chrono::minutes(1);
    // now is t0+65. This close finds no wait pending, so it starts a second one, which sleeps to
    // t0+68.
    settle.closed(run);
    ASSERT_EQ(started.size(), 2u);
    started[1]();
    EXPECT_EQ(heap.released(), 2);
    EXPECT_EQ(now, t0 + std::chrono::seconds(68));
}

// Each case gets a fresh temporary root. The data home lies under it, so the trash ends up in
// root/xdg/Trash.
class StomachCommands : public ::testing::Test {
protected:
    fs::path root = test::make_temp_dir();
    AppState state;
    YarnHost yarn;
    // Members initialise in declaration order, so root already exists here. XDG_DATA_HOME is set
    // before the app, which is built with state and yarn keyed by their types.
    shell::App app = [this] {
        ::setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
        return shell::testing::make_app(
            {{std::type_index(typeid(AppState)), &state}, {std::type_index(typeid(YarnHost)), &yarn}});
    }();
    ~StomachCommands() override { fs::remove_all(root); }

    // Dispatches one command as window `label` and blocks on the probe for its answer. With no
    // answer it records a failure and returns an empty Answer.
    test::Answer call(const std::string& name, const shell::Json& args, const std::string& label = "main") {
        auto probe = std::make_shared<test::Probe>();
        shell::Invocation inv(name, args, label, probe);
        EXPECT_TRUE(dispatch_command(app, inv));
        auto a = probe->wait();
        EXPECT_TRUE(a.has_value());
        return a.value_or(test::Answer{});
    }
};

TEST_F(StomachCommands, EatListRestoreAndFlushAnswerAsThePageExpects) {
    test::write_bytes(root / "a.txt", "A");
    test::write_bytes(root / "b.txt", "B");
    // A meal of no paths answers a bare count of 0 and is not refused.
    EXPECT_EQ(call("eat_file", {{"paths", shell::Json::array()}}).json, "0");
    auto eaten = call("eat_file", {{"paths", {(root / "a.txt").string(), (root / "b.txt").string()}}});
    ASSERT_TRUE(eaten.ok) << eaten.json;
    EXPECT_EQ(eaten.json, "2");
    // A batch with a path that is gone: what was eaten, what stayed and why, not a refusal.
    test::write_bytes(root / "c.txt", "C");
    const std::string gone = (root / "gone.txt").string();
    auto some = call("eat_file", {{"paths", {(root / "c.txt").string(), gone}}});
    ASSERT_TRUE(some.ok) << some.json;
    // A partly eaten batch answers an object with eaten, stayed and the first reason. A wholly
    // eaten one answers only the count.
    EXPECT_EQ(some.json, shell::json_text(shell::OrderedJson{
                             {"eaten", 1}, {"stayed", 1}, {"why", gone + std::string(text::kPathErrorSep) + std::string(text::kPathGone)}}));
    // Nothing eaten: a refusal with the reason, and no meal in the log.
    testing::internal::CaptureStdout();
    // c.txt was eaten just before, so neither path is there. With nothing eaten the call is
    // refused, carrying only the reason for the first path, gone.
    auto none = call("eat_file", {{"paths", {gone, (root / "c.txt").string()}}});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.error(), gone + std::string(text::kPathErrorSep) + std::string(text::kPathGone));
    auto list = call("stomach_list", shell::Json::object());
    ASSERT_TRUE(list.ok) << list.json;
    auto rows = shell::OrderedJson::parse(list.json);
    ASSERT_EQ(rows.size(), 3u);
    // Three items remain (a, b, c). The test expects a.txt's row third.
    const std::string id = rows[2]["id"].get<std::string>();
    EXPECT_EQ(rows[2].dump(), shell::OrderedJson({{"id", id}, {"name", "a.txt"}, {"orig", (root / "a.txt").string()}}).dump());
    auto restored = call("stomach_restore", {{"id", id}});
    EXPECT_EQ(restored.json, shell::Json((root / "a.txt").string()).dump());
    // An id that would climb out of the stomach is refused as kBadId.
    EXPECT_EQ(call("stomach_restore", {{"id", "../a.txt"}}).error(), text::kBadId);
    auto flushed = call("stomach_flush", shell::Json::object());
    // a.txt was restored, so flushing sends b.txt and c.txt to the trash and answers 2.
    EXPECT_EQ(flushed.json, "2");
    EXPECT_EQ(test::read_bytes(root / "xdg/Trash/files/b.txt"), "B") << "in the trash under its own name";
    EXPECT_EQ(test::read_bytes(root / "a.txt"), "A");
}

TEST_F(StomachCommands, ArgumentsAreDecodedBeforeAnythingIsTouched) {
    // Each case has a wrong type or a missing key. Every one must fail while decoding, before the
    // stomach folder under xdg is made.
    const std::pair<const char*, const char*> cases[] = {
        {"eat_file", R"({"paths":"/a"})"}, {"eat_file", R"({"paths":["/a",1]})"}, {"eat_file", "{}"},
        {"stomach_restore", R"({"id":5})"}, {"file_icon", R"({"path":null})"},
    };
    for (auto [name, args] : cases) {
        auto a = call(name, shell::Json::parse(args));
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.error().rfind("invalid args `", 0), 0u) << a.error();
    }
    EXPECT_FALSE(fs::exists(root / "xdg")) << "no stomach made for a refused call";
}

TEST_F(StomachCommands, DroppingsAnswerTheShellsErrorsWithoutWindows) {
    testing::internal::CaptureStdout();
    // No window can be made in this app, so spawning and cleaning both answer the shell's error
    // and log nothing.
    auto spawned = call("spawn_poop", {{"x", 100}, {"y", 200}});
    auto cleaned = call("clean_poop", shell::Json::object(), "poop1");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "nothing is logged without a window";
    EXPECT_FALSE(spawned.ok);
    EXPECT_FALSE(spawned.error().empty());
    EXPECT_FALSE(cleaned.ok);
    EXPECT_FALSE(cleaned.error().empty());
}

TEST_F(StomachCommands, ADroppingFarOffTheScreenIsRefusedBeforeAnyWindow) {
    testing::internal::CaptureStdout();
    // The second and third are just outside the int32 range; 2147483647.6 is refused even though
    // it would round to a value that fits.
    for (auto [x, y] : {std::pair{1e300, 0.0}, {0.0, -3e9}, {2147483647.6, 0.0}}) {
        auto r = call("spawn_poop", {{"x", x}, {"y", y}});
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error(), "x and y must be finite numbers from -2147483648 to 2147483647") << x << "," << y;
    }
    // At the edge of the range the shell gets the window to build (and has none here).
    auto edge = call("spawn_poop", {{"x", -2147483648.0}, {"y", 2147483647.0}});
    EXPECT_NE(edge.error(), "x and y must be finite numbers from -2147483648 to 2147483647");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}


// Answers in the order they arrive, from whichever thread.
struct AnswerLog : shell::Invocation::Responder {
    std::string name;
    std::shared_ptr<std::vector<std::string>> shared;
    std::shared_ptr<std::mutex> shared_lock;
    // The ok flag and payload are ignored; only the arrival order is kept, under the shared lock,
    // since answers may come from worker threads.
    void answer(bool, std::string) override {
        std::lock_guard<std::mutex> g(*shared_lock);
        shared->push_back(name);
    }
};

// Moving files runs off the loop, one call after another in the order asked; a list meanwhile is
// answered at once from the folder as it is.
TEST_F(StomachCommands, MealsRestoresAndFlushesWaitTheirTurnAndNeverTheLoop) {
    test::write_bytes(root / "a.txt", "A");
    test::write_bytes(root / "b.txt", "B");
    platform::fake::FaultyFiles files;
    std::mutex lock;
    std::condition_variable cv;
    bool moving = false, go_on = false;
    // Blocks the rename of a.txt until go_on is set, holding the first meal mid-move. moving tells
    // the test it got there. Every other file operation passes with 0, no fault.
    files.fault = [&](platform::fake::FileOp op, const fs::path& p) {
        if (op != platform::fake::FileOp::Rename || p != root / "a.txt") return 0;
        std::unique_lock<std::mutex> g(lock);
        moving = true;
        cv.notify_all();
        cv.wait(g, [&] { return go_on; });
        return 0;
    };
    // The commands now move files through this fake. It is taken out again only after every queued
    // call has answered.
    set_stomach_files(&files);
    auto order = std::make_shared<std::vector<std::string>>();
    auto order_lock = std::make_shared<std::mutex>();
    auto send = [&](const std::string& name, const shell::Json& args) {
        auto log = std::make_shared<AnswerLog>();
        log->name = name;
        log->shared = order;
        log->shared_lock = order_lock;
        shell::Invocation inv(name, args, "main", log);
        EXPECT_TRUE(dispatch_command(app, inv));
    };
    send("eat_file", {{"paths", {(root / "a.txt").string()}}});
    {
        std::unique_lock<std::mutex> g(lock);
        cv.wait(g, [&] { return moving; });
    }
    send("eat_file", {{"paths", {(root / "b.txt").string()}}});
    send("stomach_flush", shell::Json::object());
    send("stomach_restore", {{"id", "none"}});
    // The worker is blocked inside the first meal, yet the list answers at once and does not show
    // a.txt.
    auto list = call("stomach_list", shell::Json::object());
    EXPECT_EQ(list.json, "[]") << "answered at once, without the meal on its way in";
    {
        std::lock_guard<std::mutex> g(*order_lock);
        EXPECT_TRUE(order->empty()) << "nothing moved past the first meal";
    }
    {
        // Releases the blocked rename. The queued meal, flush and restore can then run in the
        // order asked.
        std::lock_guard<std::mutex> g(lock);
        go_on = true;
        cv.notify_all();
    }
    // The last one asked answers last; then all have answered, in order.
    auto last = std::make_shared<test::Probe>();
    shell::Invocation probe_inv("stomach_restore", {{"id", "none"}}, "main", last);
    ASSERT_TRUE(dispatch_command(app, probe_inv));
    ASSERT_TRUE(last->wait(std::chrono::minutes(1)).has_value());
    set_stomach_files(nullptr);
    std::lock_guard<std::mutex> g(*order_lock);
    // The restore of the unknown id "none" fails, but its answer still arrives and is logged in
    // its place.
    EXPECT_EQ(*order, (std::vector<std::string>{"eat_file", "eat_file", "stomach_flush", "stomach_restore"}));
    EXPECT_FALSE(fs::exists(root / "b.txt")) << "the second meal ran after the first";
}

}  // namespace
}  // namespace mewlark
