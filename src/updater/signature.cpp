#include "updater/signature.h"

#include <openssl/evp.h>

#include <memory>
#include <optional>

#include "updater/update_texts.h"

namespace mewlark::updater {
namespace {

constexpr size_t kKeyBytes = 32;
constexpr size_t kSignatureBytes = 64;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Base64 (with "=" padding) to bytes; nothing for any other text. Line breaks (base64 tools wrap
// their output) and blanks are skipped.
std::optional<std::string> from_base64(std::string_view wrapped) {
    std::string text;
    for (char c : wrapped)
        if (!blank(c)) text += c;
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    std::unique_ptr<EVP_ENCODE_CTX, void (*)(EVP_ENCODE_CTX*)> ctx(EVP_ENCODE_CTX_new(), EVP_ENCODE_CTX_free);
    if (!ctx) return std::nullopt;
    std::string out(text.size() / 4 * 3 + 3, '\0');
    int n = 0, last = 0;
    EVP_DecodeInit(ctx.get());
    if (EVP_DecodeUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                         reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())) < 0)
        return std::nullopt;
    if (EVP_DecodeFinal(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &last) != 1) return std::nullopt;
    out.resize(static_cast<size_t>(n + last));
    return out;
}

}  // namespace

shell::Result<std::string> decode_update_key(std::string_view base64) {
    if (base64.empty()) return shell::err(std::string(kNoUpdateKey));
    auto key = from_base64(base64);
    if (!key || key->size() != kKeyBytes) return shell::err(std::string(kBadUpdateKey));
    return *key;
}

shell::Result<std::string> decode_signature(std::string_view base64) {
    auto sig = from_base64(base64);
    if (!sig || sig->size() != kSignatureBytes) return shell::err(std::string(kBadSignature));
    return *sig;
}

bool signature_matches(std::string_view key, std::string_view signature, std::string_view data) {
    if (key.size() != kKeyBytes || signature.size() != kSignatureBytes) return false;
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                    key.size()),
        EVP_PKEY_free);
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!md || EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

}  // namespace mewlark::updater
