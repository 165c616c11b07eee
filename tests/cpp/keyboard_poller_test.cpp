// The keyboard cycle against a fake key source: which keys count, the event order and the
// push-to-talk flag.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "asr/ptt_bell.h"
#include "main/keyboard_poller.h"

namespace mewlark {
namespace {

// ptt_virtual_key accepts only the exact, case-sensitive names Grave, F2, F4, F8, RControl and
// RAlt. Any other text falls back to the Grave key's code 0xC0, including a lowercase or all-caps
// spelling, a leading space, the empty string or an unlisted name such as F3.
TEST(PttName, ExactNamesElseTheGraveKey) {
    struct Case {
        const char* name;
        uint8_t vk;
    };
    for (const Case& c : std::vector<Case>{{"Grave", 0xC0},
                                           {"F2", 0x71},
                                           {"F4", 0x73},
                                           {"F8", 0x77},
                                           {"RControl", 0xA3},
                                           {"RAlt", 0xA5},
                                           {"rcontrol", 0xC0},
                                           {"RCONTROL", 0xC0},
                                           {"F3", 0xC0},
                                           {"f2", 0xC0},
                                           {" F2", 0xC0},
                                           {"", 0xC0}}) {
        EXPECT_EQ(ptt_virtual_key(c.name), c.vk) << c.name;
    }
}

// Walks all 256 codes and keeps those with a nonzero counted_key_id, zero meaning not counted.
// Both lists are built in ascending order, so the vector comparison checks the exact set: any code
// added to or dropped from the table fails here.
TEST(CountedKeys, TheTableAndNothingElse) {
    std::vector<int> counted;
    for (int vk = 0; vk < 256; ++vk)
        if (counted_key_id(uint8_t(vk))) counted.push_back(vk);
    std::vector<int> expected = {0x08, 0x09, 0x0D, 0x14, 0x1B, 0x20, 0x21, 0x22, 0x23, 0x24,
                                 0x25, 0x26, 0x27, 0x28, 0x2D, 0x2E};
    auto add = [&](int from, int to) {
        for (int vk = from; vk <= to; ++vk) expected.push_back(vk);
    };
    add(0x30, 0x39);
    add(0x41, 0x5A);
    add(0x5B, 0x5C);
    add(0x60, 0x69);
    for (int vk : {0x6A, 0x6B, 0x6D, 0x6F}) expected.push_back(vk);
    add(0x70, 0x7B);
    add(0xA0, 0xA5);
    add(0xBA, 0xC0);
    add(0xDB, 0xDE);
    EXPECT_EQ(counted, expected);

    EXPECT_EQ(counted_key_id(0x5B), counted_key_id(0x5C)) << "both Windows keys share one id";
    std::vector<uint8_t> ids;
    // Leaving out 0x5C keeps one entry per id, so once sorted, the absence of equal neighbours
    // proves every remaining id is distinct.
    for (int vk : counted)
        if (vk != 0x5C) ids.push_back(counted_key_id(uint8_t(vk)));
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "every other id distinct";
}

// Key source for the cycle: read_keys hands over the array set by hold, and emit records each
// event as "name payload" instead of sending it.
class FakeKeys : public KeyboardIo {
public:
    platform::KeyStates down{};
    std::vector<std::string> events;  // "name payload"

    void read_keys(platform::KeyStates& out) override { out = down; }
    base::Result<void> emit(const std::string& event, std::string payload) override {
        // The flag must already hold what the event says.
        if (event == "ptt-state") flag_at_emit.push_back(ptt_down->load());
        events.push_back(event + " " + payload);
        return base::err("no pages");  // failures change nothing
    }
    void hold(std::initializer_list<int> vks) {
        down.fill(false);
        for (int vk : vks) down[vk] = true;
    }
    // Must be the same atomic the cycle writes; the fixture copies it from state before the cycle
    // is built.
    std::shared_ptr<std::atomic<bool>> ptt_down;
    std::vector<bool> flag_at_emit;
};

class KeyboardCycleTest : public ::testing::Test {
protected:
    // Holds exactly these keys for one cycle; returns the events it sent.
    std::vector<std::string> step(std::initializer_list<int> vks) {
        // Clearing before run_once keeps only this cycle's events, while the cycle still compares
        // against the keys held in the previous step.
        keys.hold(vks);
        keys.events.clear();
        cycle.run_once();
        return keys.events;
    }
    void set_key(const std::string& name) {
        // The name is changed under the lock of the ptt_key object the cycle was given, so the
        // next run_once sees the new key.
        std::lock_guard<std::mutex> g(state.ptt_key->lock);
        state.ptt_key->value = name;
    }
    AppState state;
    // Members are built in declaration order: state, then keys, then cycle. keys takes
    // state.ptt_down before cycle is built from keys, so reordering these declarations would hand
    // the cycle unbuilt members.
    FakeKeys keys = [this] {
        FakeKeys k;
        k.ptt_down = state.ptt_down;
        return k;
    }();
    KeyboardCycle cycle{keys, state.ptt_down, state.ptt_key};
};

using Events = std::vector<std::string>;
const std::string kActOn = "kbd-activity true", kActOff = "kbd-activity false",
                  kTap = "kbd-tap true", kPttOn = "ptt-state true", kPttOff = "ptt-state false";

// The first counted key gives activity on plus a tap. Any change of the held set (added, released
// or swapped) is one tap, and an unchanged set is silent. Releasing the last key only turns
// activity off.
TEST_F(KeyboardCycleTest, TypingSequence) {
    EXPECT_EQ(step({}), Events{});
    EXPECT_EQ(step({0xA0}), (Events{kActOn, kTap}));   // Shift
    EXPECT_EQ(step({0xA0}), Events{});                 // held unchanged
    EXPECT_EQ(step({0xA0, 0x41}), Events{kTap});       // + A
    EXPECT_EQ(step({0xA0}), Events{kTap});             // A released, Shift held
    EXPECT_EQ(step({0x42}), Events{kTap});             // swapped between samples
    EXPECT_EQ(step({}), Events{kActOff});              // last key released: no tap
    EXPECT_FALSE(state.ptt_down->load());
}

// ptt-state follows the activity and tap events on press, and activity off on release;
// flag_at_emit shows the atomic already held each new value when its event went out.
TEST_F(KeyboardCycleTest, DefaultPushToTalkIsTheGraveKey) {
    EXPECT_EQ(step({0xC0}), (Events{kActOn, kTap, kPttOn}));
    EXPECT_TRUE(state.ptt_down->load());
    EXPECT_EQ(step({0xC0}), Events{});
    EXPECT_EQ(step({}), (Events{kActOff, kPttOff}));
    EXPECT_FALSE(state.ptt_down->load());
    EXPECT_EQ(keys.flag_at_emit, (std::vector<bool>{true, false})) << "flag stored before the event";
}

// Only the right Control code 0xA3 starts push-to-talk. The generic code 0x11 is not counted at
// all, so with it alone nothing is held and activity ends.
TEST_F(KeyboardCycleTest, RightControlOnlyAndNeverTheGenericCode) {
    set_key("RControl");
    EXPECT_EQ(step({0x11, 0xA2}), (Events{kActOn, kTap}));   // generic + left Control
    EXPECT_FALSE(state.ptt_down->load());
    EXPECT_EQ(step({0x11}), Events{kActOff}) << "the generic code alone is no key";
    EXPECT_EQ(step({0x11, 0xA3}), (Events{kActOn, kTap, kPttOn}));
    EXPECT_TRUE(state.ptt_down->load());
}

// The held set is unchanged, so no tap or activity event follows; only the push-to-talk state is
// checked again against the new key. That gives false for F8, then true once F3 falls back to the
// Grave key.
TEST_F(KeyboardCycleTest, KeyChangedWhileTheOldOneIsHeld) {
    EXPECT_EQ(step({0xC0}), (Events{kActOn, kTap, kPttOn}));
    set_key("F8");
    EXPECT_EQ(step({0xC0}), Events{kPttOff});
    EXPECT_FALSE(state.ptt_down->load());
    set_key("F3");  // outside the table: back to the grave key
    EXPECT_EQ(step({0xC0}), Events{kPttOn});
}

// Uncounted codes are dropped before comparing, so alone they emit nothing, and removing them
// beside a counted key is no change.
TEST_F(KeyboardCycleTest, UncountedKeysNeverCount) {
    // mouse buttons, generic modifiers, Pause, Print Screen, Apps, keypad decimal and
    // separator, F13, F24, Num Lock, Scroll Lock, media and browser keys
    for (int vk : {0x01, 0x02, 0x04, 0x05, 0x06, 0x10, 0x11, 0x12, 0x13, 0x2C, 0x5D, 0x6C, 0x6E,
                   0x7C, 0x87, 0x90, 0x91, 0xA6, 0xAD, 0xB3, 0xE2, 0xFF}) {
        EXPECT_EQ(step({vk}), Events{}) << std::hex << vk;
    }
    EXPECT_EQ(step({0x01, 0x90, 0x41}), (Events{kActOn, kTap}));
    EXPECT_EQ(step({0x41}), Events{}) << "dropping uncounted keys is no change";
}

// held_keys gives one id per held counted key, so both Windows codes yield the shared id twice;
// dropping one shortens the list, and == compares the count too.
TEST(HeldKeys, BothWindowsKeysGiveTheSharedIdTwice) {
    platform::KeyStates down{};
    down[0x5B] = down[0x5C] = true;
    HeldKeys h = held_keys(down);
    ASSERT_EQ(h.count, 2);
    EXPECT_EQ(h.ids[0], h.ids[1]);

    down[0x5C] = false;
    HeldKeys one = held_keys(down);
    EXPECT_FALSE(one == h) << "another length";
}

// Replacing one code with the other leaves the same single id, so nothing is emitted; holding both
// lengthens the list, which is a tap.
TEST_F(KeyboardCycleTest, SwappingOneWindowsKeyForTheOtherIsNoTap) {
    EXPECT_EQ(step({0x5B}), (Events{kActOn, kTap}));
    EXPECT_EQ(step({0x5C}), Events{});
    EXPECT_EQ(step({0x5B, 0x5C}), Events{kTap});
}

// A speech worker waiting with the key up sleeps on the bell: every change of the push-to-talk
// flag rings it, so a press wakes the worker at once, not at its next look.
TEST_F(KeyboardCycleTest, PushToTalkChangesRingTheSpeechWorkersBell) {
    // The promise and the short sleep put the waiter inside wait_for before step runs. The fixture
    // is shared by both rounds, so the second, empty step releases the key pressed in the first.
    // Waking well under the five-second timeout shows the ring ended the wait.
    for (bool press : {true, false}) {
        SCOPED_TRACE(press);
        std::promise<void> waiting;
        auto woken = std::async(std::launch::async, [&] {
            waiting.set_value();
            return asr::ptt_bell().wait_for(std::chrono::seconds(5), [&] { return state.ptt_down->load() == press; });
        });
        waiting.get_future().wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // asleep in the wait
        const auto rung = std::chrono::steady_clock::now();
        step(press ? std::initializer_list<int>{0xC0} : std::initializer_list<int>{});
        EXPECT_TRUE(woken.get());
        EXPECT_LT(std::chrono::steady_clock::now() - rung, std::chrono::seconds(2));
    }
}

}  // namespace
}  // namespace mewlark
