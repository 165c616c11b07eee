// The shell's operation table with its argument checks, and JSON text from and to the outside.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "base/utf8.h"
#include "shell/bridge.h"
#include "shell/json.h"

namespace {

using shell::Json;

// Expected text when x or y is missing or not a number, or when the arguments are null or an array
// rather than an object.
constexpr const char* kPosKind = "x and y must be numbers";
// Expected text when x or y is infinite, NaN, or rounds outside the 32-bit signed range. For
// example, 2147483647.4 rounds to 2147483647 and passes, while 2147483647.5 rounds to 2147483648
// and fails.
constexpr const char* kPosRange = "x and y must be finite numbers from -2147483648 to 2147483647";
constexpr const char* kSizeKind = "width and height must be positive numbers";
// Expected text when width or height is infinite, NaN, or rounds past 4294967295. For example,
// 4294967295.5 fails.
constexpr const char* kSizeRange = "width and height must be finite numbers from 1 to 4294967295";
// Expected text when the event name is missing or is not a string, such as the number 5.
constexpr const char* kEvent = "missing event name";

// Each case runs one operation's check on its arguments. Either the check accepts them, or its
// error text must match exactly.
TEST(ShellOperations, ArgumentChecksAndTheirTexts) {
    struct Case {
        const char* op;
        // The arguments may be any JSON value, not only an object, so null and arrays can be
        // checked too.
        Json args;
        const char* error;  // nullptr: accepted
    };
    // JSON text cannot spell infinity or NaN, so those cases build the Json value directly instead
    // of parsing it.
    const double inf = INFINITY;
    // 3e9 passes the check because it lies inside the unsigned 32-bit range. Arguments for
    // operations that take none, such as outer_position with x, are accepted whatever they hold.
    const Case cases[] = {
        {"window:set_position", Json::parse(R"({"x":10,"y":-20})"), nullptr},
        {"window:set_position", Json::parse(R"({"x":-2147483648,"y":2147483647})"), nullptr},
        {"window:set_position", Json::parse(R"({"x":2147483647.4,"y":0})"), nullptr},
        {"window:set_position", Json::parse(R"({"x":2147483647.5,"y":0})"), kPosRange},
        {"window:set_position", Json::parse(R"({"x":-2147483648.5,"y":0})"), kPosRange},
        {"window:set_position", Json::parse(R"({"x":1e12,"y":-1e12})"), kPosRange},
        {"window:set_position", Json{{"x", inf}, {"y", 0}}, kPosRange},
        {"window:set_position", Json{{"x", 0}, {"y", NAN}}, kPosRange},
        {"window:set_position", Json::parse(R"({"x":"1","y":2})"), kPosKind},
        {"window:set_position", Json::parse(R"({"y":2})"), kPosKind},
        {"window:set_position", Json(nullptr), kPosKind},
        {"window:set_position", Json::parse(R"([1,2])"), kPosKind},
        {"window:set_size", Json::parse(R"({"width":190,"height":305.5})"), nullptr},
        {"window:set_size", Json::parse(R"({"width":4294967295,"height":1})"), nullptr},
        {"window:set_size", Json::parse(R"({"width":3e9,"height":3e9})"), nullptr},  // the window says no
        {"window:set_size", Json::parse(R"({"width":4294967295.5,"height":1})"), kSizeRange},
        {"window:set_size", Json::parse(R"({"width":5e9,"height":5e9})"), kSizeRange},
        {"window:set_size", Json{{"width", inf}, {"height", 1}}, kSizeRange},
        {"window:set_size", Json{{"width", 1}, {"height", NAN}}, kSizeRange},
        {"window:set_size", Json::parse(R"({"width":0.4,"height":100})"), kSizeKind},
        {"window:set_size", Json::parse(R"({"width":-1,"height":100})"), kSizeKind},
        {"window:set_size", Json::parse(R"({"width":true,"height":100})"), kSizeKind},
        {"window:set_size", Json::parse(R"({"height":100})"), kSizeKind},
        {"event:listen", Json::parse(R"({"event":"llm-chunk"})"), nullptr},
        {"event:listen", Json::parse(R"({"event":5})"), kEvent},
        {"event:unlisten", Json::parse(R"({})"), kEvent},
        {"event:unlisten", Json(nullptr), kEvent},
        {"window:show", Json(nullptr), nullptr},
        {"window:outer_position", Json::parse(R"({"x":1e12})"), nullptr},  // takes no arguments
        {"autostart:enable", Json::array(), nullptr},
    };
    for (const Case& c : cases) {
        // Labels any failure with the operation name and its arguments written as JSON.
        SCOPED_TRACE(std::string(c.op) + " " + shell::json_text(c.args));
        const shell::ShellOp* op = shell::find_operation(c.op);
        // Stops at an unknown name so that op is never dereferenced as null.
        ASSERT_NE(op, nullptr);
        auto r = op->check(c.args);
        if (c.error) {
            // This is an ASSERT, so r.error() is read only after the check is known to have
            // failed.
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.error);
        } else {
            // On an unexpected refusal, the refusal text is printed.
            EXPECT_TRUE(r.ok()) << r.error();
        }
    }
}

// Rounding goes half away from zero, so 1.5 becomes 2 and -1.5 becomes -2. Keys other than the
// expected ones, such as extra, are ignored.
TEST(ShellOperations, NumbersRoundToTheNearestWholePixel) {
    auto p = shell::position_arg(Json::parse(R"({"x":1.5,"y":-1.5})"));
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->x, 2);
    EXPECT_EQ(p->y, -2);
    auto s = shell::size_arg(Json::parse(R"({"width":190.5,"height":1,"extra":"x"})"));
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->width, 191u);
    EXPECT_EQ(s->height, 1u);
    // 4294967294.6 rounds up to 4294967295, which is still inside the range, so both sides end at
    // the maximum.
    auto big = shell::size_arg(Json::parse(R"({"width":4294967295,"height":4294967294.6})"));
    ASSERT_TRUE(big.ok());
    EXPECT_EQ(big->width, 4294967295u);
    EXPECT_EQ(big->height, 4294967295u);
}

// Table invariants: names are unique, and every row has a page name plus both a check and a run.
// The page list has exactly one row per operation.
TEST(ShellOperations, OneRowPerNameAndEveryRowReachesThePage) {
    std::set<std::string> names;
    for (const shell::ShellOp& op : shell::shell_operations()) {
        // insert returns false in .second when the name was already seen.
        EXPECT_TRUE(names.insert(std::string(op.name)).second) << op.name;
        EXPECT_FALSE(op.page_name.empty()) << op.name;
        EXPECT_TRUE(op.check && op.run) << op.name;
    }
    // operations_for_page returns JSON text: an array of rows, each holding the name, the
    // page-side name and the argument names.
    const Json page = Json::parse(shell::operations_for_page());
    ASSERT_EQ(page.size(), names.size());
    EXPECT_EQ(page[0], Json::parse(R"(["event:listen","event.listen",["event"]])"));
    // Each page row's first element must name an operation in the table.
    for (const Json& row : page) EXPECT_TRUE(names.count(row[0].get<std::string>())) << row;
    // The two grants split the table.
    const auto any = shell::operation_names(shell::OperationGrant::AnyWindow);
    // The sizes of the two grant lists must add up to the number of operations.
    const auto control = shell::operation_names(shell::OperationGrant::WindowControl);
    EXPECT_EQ(any.size() + control.size(), names.size());
}

// parse_json, given a byte bound of 1000, never throws. A lone surrogate escape or a malformed
// byte reads as U+FFFD, and text that is not JSON yields a discarded value.
TEST(JsonText, OutsideTextNeverThrowsAndReadsAsReplacementCharacters) {
    // U+FFFD in UTF-8.
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string text;
        std::string msg;  // the value of "msg" read back; empty: the text is not JSON
    };
    const Case cases[] = {
        {R"({"msg":"\ud800"})", fffd},
        {R"({"msg":"a\udc00b"})", "a" + fffd + "b"},
        {R"({"msg":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},
        {R"({"msg":"\uD83D\uDE00!"})", "\xF0\x9F\x98\x80!"},
        {R"({"msg":"\ud800\ud800\udc00"})", fffd + "\xF0\x90\x80\x80"},
        {R"({"msg":"\udc00\ud800"})", fffd + fffd},
        {R"({"msg":"\\ud800"})", "\\ud800"},          // an escaped backslash, not an escape
        {R"({"msg":"\"\ud800\""})", "\"" + fffd + "\""},
        {"{\"msg\":\"a\xff\"}", "a" + fffd},
        {"{\"msg\":\"\xe5\x96\"}", fffd + fffd},       // cut inside a character
        {"{\"msg\":\"\xc0\xaf\"}", fffd + fffd},       // overlong
        {"{\"msg\":\"\xed\xa0\x80\"}", fffd + fffd + fffd},  // an encoded surrogate
        {"{\"msg\":\"\xe5\x96\xb5\"}", "\xe5\x96\xb5"},
        {R"({"msg":"\ud800)", ""},
        {"undefined", ""},
        {"", ""},
        {R"({"msg":"\u12"})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Json v;
        // 1000 is the largest text length in bytes that parse_json accepts here.
        ASSERT_NO_THROW(v = shell::parse_json(c.text, 1000).value);
        if (c.msg.empty()) {
            EXPECT_TRUE(v.is_discarded());
            continue;
        }
        ASSERT_TRUE(v.is_object());
        EXPECT_EQ(v["msg"].get<std::string>(), c.msg);
        // Writing the result back must not throw, which shows every string now holds text the
        // writer takes.
        EXPECT_NO_THROW(shell::json_text(v));
    }
    // Keys too.
    Json k = shell::parse_json(R"({"\ud800":1,"msg":"x"})", 1000).value;
    ASSERT_TRUE(k.is_object());
    EXPECT_EQ(k[fffd], 1);
}

// Wobbly keeps a lone surrogate in its string (WTF-8), so a reader can join it with the half
// another text carries; nothing else of the text reads differently.
TEST(JsonText, WobblyReadingKeepsLoneSurrogates) {
    // hi and lo are the three-byte forms of the surrogates U+D83D and U+DE3A. fdd0 is U+FDD0 in
    // UTF-8.
    const std::string fffd = "\xEF\xBF\xBD", fdd0 = "\xEF\xB7\x90", hi = "\xED\xA0\xBD", lo = "\xED\xB8\xBA";
    const std::pair<std::string, std::string> cases[] = {
        {R"({"msg":"\ud83d"})", hi},
        {R"({"msg":"a\uDE3Ab"})", "a" + lo + "b"},
        {R"({"msg":"\ud83d\ude3a"})", "😺"},
        {R"({"msg":"\ude3a\ud83d"})", lo + hi},
        {R"({"msg":"\\ud83d"})", "\\ud83d"},             // an escaped backslash, not an escape
        {R"({"msg":"\"\ud83d\""})", "\"" + hi + "\""},
        // The noncharacter U+FDD0 and the private-use U+F0000 stand for nothing here.
        {"{\"msg\":\"" + fdd0 + "\\ufdd0\\ud800" + fdd0 + "\"}", fdd0 + fdd0 + "\xED\xA0\x80" + fdd0},
        {"{\"msg\":\"\xF3\xB0\x80\x80" + fdd0 + "\xF3\xB0\x80\x80\"}", "\xF3\xB0\x80\x80" + fdd0 + "\xF3\xB0\x80\x80"},
        {"{\"msg\":\"a\xff\"}", "a" + fffd},
    };
    for (const auto& [text, msg] : cases) {
        SCOPED_TRACE(text);
        // The Wobbly mode returns a JsonRead, which tests true when reading succeeded and carries
        // the reason in error otherwise.
        const shell::JsonRead r = shell::parse_json(text, 1000, shell::JsonText::Wobbly);
        ASSERT_TRUE(r) << r.error;
        EXPECT_EQ(r.value["msg"].get<std::string>(), msg);
    }
    // Keys and nested values too; the rest of the value as the reader gives it.
    const shell::JsonRead r = shell::parse_json(R"({"k\ud83d":[{"x":["\ude3a",1]}],"n":null})", 1000, shell::JsonText::Wobbly);
    ASSERT_TRUE(r) << r.error;
    Json expected = Json::object();
    expected["k" + hi] = Json::array({Json{{"x", Json::array({lo, 1})}}});
    expected["n"] = nullptr;
    EXPECT_EQ(r.value, expected);
    // An unterminated string still fails in this mode.
    EXPECT_FALSE(shell::parse_json(R"({"msg":"\ud83d)", 1000, shell::JsonText::Wobbly));
}

// Builds depth opening strings followed by depth closing strings; for example, nested(2) gives
// "[[]]".
std::string nested(size_t depth, std::string_view open = "[", std::string_view close = "]") {
    std::string s;
    for (size_t i = 0; i < depth; ++i) s += open;
    for (size_t i = 0; i < depth; ++i) s += close;
    return s;
}

// Every mode refuses text past the byte bound or deeper than 128 levels, and over_bound tells such
// refusals apart from plain syntax errors.
TEST(JsonText, OutsideTextIsBoundedInSizeAndNesting) {
    const std::string deep = "JSON nested deeper than 128 levels";
    struct Case {
        const char* name;
        std::string text;
        size_t max_bytes;
        std::string error;  // empty: read
        // True only when the text was refused for its size or its depth.
        bool over_bound;
    };
    // For 128 objects, 128 openings of 5 bytes each end at offset 640, where the inserted 1 gives
    // the innermost key a value. Without that 1 the text is invalid, yet the 129-level case still
    // reports depth rather than syntax. The bracket case is 1006 bytes and only two levels deep.
    // {"a":"123"} is exactly 11 bytes.
    const Case cases[] = {
        {"128 arrays", nested(128), 1000, "", false},
        {"129 arrays", nested(129), 1000, deep, true},
        {"129 objects", nested(128, "{\"a\":", "}").insert(0, "["), 10000, deep, true},
        {"128 objects", nested(128, "{\"a\":", "}").replace(128 * 5, 0, "1"), 10000, "", false},
        {"200,000 arrays inside an object", "{\"a\":" + nested(200'000) + "}", 1'000'000, deep, true},
        {"brackets in strings do not count", "[\"" + std::string(500, '[') + "\\\"" + std::string(500, '{') + "\"]", 2000,
         "", false},
        {"at the size bound", R"({"a":"123"})", 11, "", false},
        {"past the size bound", R"({"a":"1234"})", 11, "JSON text longer than 11 bytes", true},
        {"not JSON", "[1,", 100, "parse error at line 1, column 4: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All three modes must agree on bounds, errors and the value read.
        for (auto how : {shell::JsonText::Mend, shell::JsonText::Strict, shell::JsonText::Wobbly}) {
            shell::JsonRead r;
            ASSERT_NO_THROW(r = shell::parse_json(c.text, c.max_bytes, how));
            EXPECT_EQ(r.error, c.error);
            EXPECT_EQ(r.over_bound, c.over_bound);
            EXPECT_EQ(bool(r), c.error.empty());
            if (r) {
                // A successful read must write out the same text as the library's own parse of the
                // input.
                EXPECT_EQ(shell::json_text(r.value), shell::json_text(Json::parse(c.text)));
            }
        }
    }
    // Strict takes the text as it is: bytes that are not UTF-8 are a fault, not U+FFFD.
    EXPECT_FALSE(shell::parse_json("\"a\xff\"", 100, shell::JsonText::Strict));
    EXPECT_TRUE(shell::parse_json("\"a\xff\"", 100, shell::JsonText::Mend));
}

// json_text replaces each byte that is not UTF-8 with U+FFFD, so \xff\xfe becomes two of them.
// This holds for the ordered Json type as well, which keeps its keys in insertion order, z before
// a.
TEST(JsonText, BytesThatAreNotUtf8AreWrittenAsReplacementCharacters) {
    const std::string name = "/tmp/a\xff\xfe b.txt";
    EXPECT_EQ(shell::json_text(Json{{"paths", {name}}}), "{\"paths\":[\"/tmp/a\xEF\xBF\xBD\xEF\xBF\xBD b.txt\"]}");
    shell::OrderedJson ordered;
    ordered["z"] = name;
    ordered["a"] = 1;
    EXPECT_EQ(shell::json_text(ordered), "{\"z\":\"/tmp/a\xEF\xBF\xBD\xEF\xBF\xBD b.txt\",\"a\":1}");
    // With EachByte, the lone continuation byte 0x80 becomes one U+FFFD, while the valid character
    // before it is kept.
    EXPECT_EQ(base::utf8_lossy("ok 喵 \x80", base::Replace::EachByte), "ok 喵 \xEF\xBF\xBD");
}

}  // namespace
