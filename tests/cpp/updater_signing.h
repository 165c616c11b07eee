#pragma once
// An Ed25519 key made for the test process, with the base64 texts the updater reads.
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

namespace mewlark::test {

inline std::string to_base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

class SigningKey {
public:
    SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {}
    // The raw 32-byte public key, in base64.
    std::string public_base64() const {
        std::string raw(32, '\0');
        size_t n = raw.size();
        EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &n);
        raw.resize(n);
        return to_base64(raw);
    }
    // The raw 64-byte signature of data.
    std::string sign(std::string_view data) const {
        std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key_.get());
        std::string sig(64, '\0');
        size_t n = sig.size();
        EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &n,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size());
        sig.resize(n);
        return sig;
    }
    std::string sign_base64(std::string_view data) const { return to_base64(sign(data)) + "\n"; }

private:
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key_;
};

}  // namespace mewlark::test
