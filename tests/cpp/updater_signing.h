#pragma once
// A minisign key made for the test process with OpenSSL (Ed25519, BLAKE2b-512), with the texts the
// updater reads: the key as minisign.pub's base64 line and signature files as `minisign -S` writes
// them.
#include <openssl/evp.h>
#include <openssl/rand.h>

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

inline std::string blake2b512(std::string_view data) {
    std::string digest(64, '\0');
    unsigned n = 0;
    EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &n, EVP_blake2b512(), nullptr);
    return digest;
}

// The parts of a signature file, to be changed one at a time.
struct SignatureParts {
    std::string untrusted = "untrusted comment: signature from minisign secret key";
    std::string algorithm = "ED";
    std::string key_id;
    std::string file_signature;  // 64 bytes
    std::string trusted;         // the trusted comment's text
    std::string global_signature;  // 64 bytes
    std::string text() const {
        return untrusted + "\n" + to_base64(algorithm + key_id + file_signature) + "\ntrusted comment: " + trusted +
               "\n" + to_base64(global_signature) + "\n";
    }
};

class SigningKey {
public:
    SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free), id_(8, '\0') {
        RAND_bytes(reinterpret_cast<unsigned char*>(id_.data()), static_cast<int>(id_.size()));
    }
    const std::string& id() const { return id_; }
    // minisign.pub's second line: "Ed", the key id and the raw 32-byte key, in base64.
    std::string public_base64() const {
        std::string raw(32, '\0');
        size_t n = raw.size();
        EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &n);
        raw.resize(n);
        return to_base64("Ed" + id_ + raw);
    }
    // The raw 64-byte Ed25519 signature of data.
    std::string sign_raw(std::string_view data) const {
        std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key_.get());
        std::string sig(64, '\0');
        size_t n = sig.size();
        EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &n,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size());
        sig.resize(n);
        return sig;
    }
    // A signature of data with the trusted comment, every part signed as it should be; prehashed
    // ("ED") as minisign makes it, or the legacy whole-file form ("Ed").
    SignatureParts parts(std::string_view data, std::string trusted, bool prehashed = true) const {
        SignatureParts p;
        p.algorithm = prehashed ? "ED" : "Ed";
        p.key_id = id_;
        p.file_signature = sign_raw(prehashed ? blake2b512(data) : std::string(data));
        p.trusted = std::move(trusted);
        p.global_signature = sign_raw(p.file_signature + p.trusted);
        return p;
    }
    // The signature file of a release as the maker signs it.
    std::string sign(std::string_view data, std::string_view version, std::string_view platform = "x86_64-linux") const {
        return parts(data, "mewlark " + std::string(version) + " " + std::string(platform)).text();
    }

private:
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key_;
    std::string id_;
};

}  // namespace mewlark::test
