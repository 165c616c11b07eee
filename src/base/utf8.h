#pragma once
// UTF-8: checking, mending and the few ways of walking text the program needs. Well-formed means
// what Unicode allows: no overlong forms, no surrogates, nothing past U+10FFFF.
#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// U+FFFD, what takes the place of anything that is not a character.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at text[i], or 0 when none starts there.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i);

// The code point of the n-byte sequence at text[i]: a well-formed one (n from
// utf8_sequence_length), or a surrogate's WTF-8 form.
char32_t decode_utf8(std::string_view text, std::size_t i, std::size_t n);

// Whether all of the bytes are well-formed UTF-8.
bool is_utf8(std::string_view bytes);

// How many U+FFFD bytes that are not UTF-8 become: one for each such byte, or one for each
// maximal invalid subsequence (a cut character is one, as browsers decode it).
enum class Replace { EachByte, EachRun };

// The bytes as UTF-8, what is not replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes, Replace how);

// Without Unicode white space at either end. Bytes that are not UTF-8 are never white space.
std::string_view trim_space(std::string_view text);

// The first n characters (code points) of well-formed text.
std::string_view first_chars(std::string_view text, std::size_t n);

// Appends the UTF-8 form of c; a surrogate gets the three-byte form WTF-8 gives it.
void append_utf8(std::string& out, char32_t c);

// Whether the three bytes at text[i] are a surrogate in its WTF-8 form (high: U+D800-U+DBFF).
bool wtf8_surrogate_at(std::string_view text, std::size_t i, bool high);

// Text that may hold surrogates in their WTF-8 form as UTF-8: a high surrogate right before a low
// one becomes their character, any other surrogate U+FFFD.
std::string wtf8_to_utf8(std::string_view text);

}  // namespace base
