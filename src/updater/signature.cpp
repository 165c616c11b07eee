/*
 * Decodes the update key and the four-line signature text, then verifies them with OpenSSL Ed25519
 * in two stages: check_trusted_comment verifies the global signature over the file signature plus
 * the trusted comment, release_of splits that comment into platform and version, and file_signed
 * later verifies the downloaded file itself. The file is verified either through its BLAKE2b-512
 * digest, when the signature's tag marks it prehashed, or as a whole memory mapping. Failures of
 * OpenSSL itself come back as errors, while a signature that does not match comes back as false.
 */
#include "updater/signature.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "platform/errno_text.h"
#include "updater/update_texts.h"

namespace mewlark::updater {
namespace {

// Sizes in bytes: the key id, the raw Ed25519 public key and an Ed25519 signature.
constexpr size_t kIdBytes = 8;
constexpr size_t kKeyBytes = 32;
constexpr size_t kSignatureBytes = 64;
// Two-byte algorithm tags at the start of the decoded key and signature; the same "Ed" tag marks
// both the key and a signature over the whole file.
constexpr std::string_view kKeyAlgorithm = "Ed";
constexpr std::string_view kPrehashed = "ED";
constexpr std::string_view kLegacy = "Ed";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Base64 (with "=" padding) to bytes; nothing for any other text. Blanks around it are skipped.
std::optional<std::string> from_base64(std::string_view wrapped) {
    std::string text;
    for (char c : wrapped)
        if (!blank(c)) text += c;
    // Only padded Base64 is taken: a length that is not a multiple of 4 after blanks are dropped
    // is refused.
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    std::unique_ptr<EVP_ENCODE_CTX, void (*)(EVP_ENCODE_CTX*)> ctx(EVP_ENCODE_CTX_new(), EVP_ENCODE_CTX_free);
    if (!ctx) return std::nullopt;
    // Each 4 characters decode to at most 3 bytes, so 12 characters need at most 9 bytes; the
    // extra 3 are slack.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    int n = 0, last = 0;
    EVP_DecodeInit(ctx.get());
    if (EVP_DecodeUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                         reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())) < 0)
        return std::nullopt;
    // The output is trimmed to the bytes both calls actually wrote.
    if (EVP_DecodeFinal(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &last) != 1) return std::nullopt;
    out.resize(static_cast<size_t>(n + last));
    return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    // One final newline is dropped so "a\nb\n" gives two lines; a second one would add an empty
    // line and change the count.
    if (text.ends_with('\n')) text.remove_suffix(1);
    while (true) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // CRLF line ends are accepted as well.
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) return lines;
        text.remove_prefix(end + 1);
    }
}

// What OpenSSL says of its last failure, for a check that could not be made at all.
std::string openssl_failure() {
    char text[256] = "OpenSSL";
    // With an empty error queue the text stays "OpenSSL"; the queue is cleared so a later failure
    // does not show this one.
    if (const unsigned long e = ERR_get_error()) ERR_error_string_n(e, text, sizeof text);
    ERR_clear_error();
    return text;
}

// The file's BLAKE2b-512, read in pieces.
base::Result<std::string> blake2b_of(int fd, uint64_t size) {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!md || EVP_DigestInit_ex(md.get(), EVP_blake2b512(), nullptr) != 1) return base::err(openssl_failure());
    std::vector<char> buf(1 << 20);
    uint64_t at = 0;
    while (at < size) {
        // pread reads at an explicit offset, so the descriptor's position is left alone and no
        // more than size bytes are hashed even if the file has grown.
        const ssize_t n = ::pread(fd, buf.data(), std::min<uint64_t>(buf.size(), size - at), static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return base::err(platform::errno_text(errno));
        if (n == 0) return base::err(platform::errno_text(EIO));  // shorter than it was when saved
        if (EVP_DigestUpdate(md.get(), buf.data(), static_cast<size_t>(n)) != 1) return base::err(openssl_failure());
        at += static_cast<uint64_t>(n);
    }
    // Sized for the largest digest and then cut to len, which is 64 for BLAKE2b-512.
    std::string digest(EVP_MAX_MD_SIZE, '\0');
    unsigned len = 0;
    if (EVP_DigestFinal_ex(md.get(), reinterpret_cast<unsigned char*>(digest.data()), &len) != 1)
        return base::err(openssl_failure());
    digest.resize(len);
    return digest;
}

}  // namespace

base::Result<UpdateKey> decode_update_key(std::string_view base64) {
    if (base64.empty()) return base::err(std::string(kNoUpdateKey));
    auto raw = from_base64(base64);
    // The decoded key must be exactly tag + 8-byte id + 32-byte key = 42 bytes.
    if (!raw || raw->size() != kKeyAlgorithm.size() + kIdBytes + kKeyBytes || !raw->starts_with(kKeyAlgorithm))
        return base::err(std::string(kBadUpdateKey));
    return UpdateKey{raw->substr(2, kIdBytes), raw->substr(2 + kIdBytes)};
}

base::Result<Signature> parse_signature(std::string_view text) {
    const auto bad = base::err(std::string(kBadSignature));
    const auto lines = lines_of(text);
    // The second line's untrusted comment is only checked for its prefix; its text is never used.
    if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
        return bad;
    auto first = from_base64(lines[1]);
    auto global = from_base64(lines[3]);
    // The first signature decodes to tag + id + signature = 74 bytes, the global one to 64.
    if (!first || first->size() != 2 + kIdBytes + kSignatureBytes || !global || global->size() != kSignatureBytes)
        return bad;
    const std::string_view algorithm = std::string_view(*first).substr(0, 2);
    if (algorithm != kPrehashed && algorithm != kLegacy) return bad;
    Signature sig;
    sig.prehashed = algorithm == kPrehashed;
    sig.key_id = first->substr(2, kIdBytes);
    sig.file_signature = first->substr(2 + kIdBytes);
    sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    sig.global_signature = std::move(*global);
    return sig;
}

base::Result<void> check_trusted_comment(const UpdateKey& key, const Signature& sig) {
    // A different key id is reported before any cryptography is attempted.
    if (sig.key_id != key.id) return base::err(std::string(kSignatureOtherKey));
    // The global signature covers the file signature followed by the comment, so the comment
    // cannot be edited or paired with another file's signature.
    auto ok = ed25519_matches(key.public_key, sig.global_signature, sig.file_signature + sig.trusted_comment);
    if (!ok) return base::err(std::string(kCannotCheckSignature) + ok.error());
    if (!*ok) return base::err(std::string(kSignatureMismatch));
    return {};
}

base::Result<Release> release_of(std::string_view comment) {
    const size_t a = comment.find(' ');
    const size_t b = a == std::string_view::npos ? a : comment.find(' ', a + 1);
    // Exactly three non-empty words are required: for "P linux 1.2.3", a=1 and b=7, the platform
    // is the 5 characters at 2 and the version starts at 8; a doubled space, a trailing space or a
    // fourth word is refused.
    if (b == std::string_view::npos || comment.substr(0, a) != kReleaseProduct ||
        comment.find(' ', b + 1) != std::string_view::npos || b == a + 1 || b + 1 == comment.size())
        return base::err(std::string(kNotARelease));
    return Release{std::string(comment.substr(a + 1, b - a - 1)), std::string(comment.substr(b + 1))};
}

base::Result<bool> file_signed(const UpdateKey& key, const Signature& sig, int fd, uint64_t size) {
    if (sig.prehashed) {
        // A prehashed signature covers the 64-byte digest rather than the file's bytes.
        auto digest = blake2b_of(fd, size);
        if (!digest) return base::err(digest.error());
        return ed25519_matches(key.public_key, sig.file_signature, *digest);
    }
    // Ed25519 takes the whole message at once: the file is mapped rather than copied.
    if (size == 0) return ed25519_matches(key.public_key, sig.file_signature, {});
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) return base::err(platform::errno_text(errno));
    auto ok = ed25519_matches(key.public_key, sig.file_signature, std::string_view(static_cast<const char*>(map), size));
    ::munmap(map, size);
    return ok;
}

base::Result<bool> ed25519_matches(std::string_view public_key, std::string_view signature, std::string_view data) {
    // Key or signature bytes of the wrong size count as a mismatch, not as a failed check.
    if (public_key.size() != kKeyBytes || signature.size() != kSignatureBytes) return false;
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(public_key.data()), public_key.size()),
        EVP_PKEY_free);
    if (!pkey) return base::err(openssl_failure());
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // No digest is named because Ed25519 is verified in one call over the whole message.
    if (!md || EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return base::err(openssl_failure());
    const int r = EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                   reinterpret_cast<const unsigned char*>(data.data()), data.size());
    // 0 is a signature that does not match; below 0 the check itself failed.
    if (r < 0) return base::err(openssl_failure());
    // A mismatch can leave entries in the error queue; they are cleared so a later openssl_failure
    // does not report them.
    ERR_clear_error();
    return r == 1;
}

}  // namespace mewlark::updater
