/*
 * Turns a version text into its dotted numbers and an optional tag, then orders two versions:
 * numbers first, a missing one counting as "0", then a tagless release after any tagged one, then
 * tags field by field. Every public function goes through parse, so a text it refuses is no
 * version and compares as nothing.
 */
#include "updater/version.h"

#include <algorithm>
#include <vector>

namespace mewlark::updater {
namespace {

struct Parsed {
    std::vector<std::string_view> numbers;  // digits only, never empty
    std::string_view tag;                   // empty: a release
};

bool digit(char c) { return c >= '0' && c <= '9'; }
bool tag_char(char c) { return digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.'; }

// Numbers continue only while a "." is followed by a digit: "1.2.0-rc.1" gives 1, 2, 0 and tag
// "rc.1", "1.2.0beta" gives tag "beta", and "1.2." fails because its rest starts with ".".
std::optional<Parsed> parse(std::string_view v) {
    Parsed p;
    size_t i = 0;
    while (true) {
        const size_t start = i;
        while (i < v.size() && digit(v[i])) ++i;
        if (i == start) return std::nullopt;
        p.numbers.push_back(v.substr(start, i - start));
        if (i + 1 < v.size() && v[i] == '.' && digit(v[i + 1])) {
            ++i;
            continue;
        }
        break;
    }
    std::string_view rest = v.substr(i);
    if (rest.starts_with('-')) rest.remove_prefix(1);
    else if (!rest.empty() && (digit(rest[0]) || rest[0] == '.')) return std::nullopt;
    // Reached only when the rest was a lone "-", emptied by the line above.
    if (v.size() > i && rest.empty()) return std::nullopt;  // a lone "-"
    for (char c : rest)
        if (!tag_char(c)) return std::nullopt;
    // Every field of the tag holds something.
    if (!rest.empty() && (rest.front() == '.' || rest.back() == '.' || rest.find("..") != std::string_view::npos))
        return std::nullopt;
    p.tag = rest;
    return p;
}

// Keeps at least one digit, so "000" becomes "0" and "007" equals "7".
std::string_view strip_zeros(std::string_view n) {
    while (n.size() > 1 && n[0] == '0') n.remove_prefix(1);
    return n;
}

// Whole numbers of any length, as digit texts.
int compare_numbers(std::string_view a, std::string_view b) {
    a = strip_zeros(a);
    b = strip_zeros(b);
    // Without leading zeros, the longer text is the larger number: "10" follows "9" whatever their
    // first digits.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

bool all_digits(std::string_view s) {
    for (char c : s)
        if (!digit(c)) return false;
    return !s.empty();
}

int compare_tags(std::string_view a, std::string_view b) {
    while (true) {
        // A tag that runs out first comes first: "rc" against "rc.1" gives -1.
        if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : a.empty() ? -1 : 1;
        const size_t ea = a.find('.'), eb = b.find('.');
        const std::string_view fa = a.substr(0, ea), fb = b.substr(0, eb);
        int c;
        if (all_digits(fa) && all_digits(fb)) c = compare_numbers(fa, fb);
        else if (all_digits(fa) != all_digits(fb)) c = all_digits(fa) ? -1 : 1;
        else c = fa.compare(fb) < 0 ? -1 : fa.compare(fb) > 0 ? 1 : 0;
        if (c != 0) return c;
        a = ea == std::string_view::npos ? std::string_view() : a.substr(ea + 1);
        b = eb == std::string_view::npos ? std::string_view() : b.substr(eb + 1);
    }
}

}  // namespace

bool is_version(std::string_view v) { return parse(v).has_value(); }

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
    auto pa = parse(a), pb = parse(b);
    if (!pa || !pb) return std::nullopt;
    const size_t n = std::max(pa->numbers.size(), pb->numbers.size());
    for (size_t i = 0; i < n; ++i) {
        const std::string_view x = i < pa->numbers.size() ? pa->numbers[i] : "0";
        const std::string_view y = i < pb->numbers.size() ? pb->numbers[i] : "0";
        if (int c = compare_numbers(x, y)) return c;
    }
    // A release follows its pre-release: "0.14.0" against "0.14.0-rc.1" gives 1.
    if (pa->tag.empty() || pb->tag.empty()) return pa->tag.empty() == pb->tag.empty() ? 0 : pa->tag.empty() ? 1 : -1;
    return compare_tags(pa->tag, pb->tag);
}

bool is_newer(std::string_view candidate, std::string_view running) {
    auto c = compare_versions(candidate, running);
    return c && *c > 0;
}

}  // namespace mewlark::updater
