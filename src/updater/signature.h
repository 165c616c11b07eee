#pragma once
// The installer's signature in minisign's format, checked with OpenSSL (Ed25519, BLAKE2b-512).
//
// The key is the base64 line of minisign.pub: "Ed", an 8-byte key id and the 32-byte Ed25519 key.
// The signature file (the installer's address + ".minisig") holds four lines:
//   untrusted comment: <anything>
//   base64 of the algorithm ("ED": the file's BLAKE2b-512 is signed, what minisign makes; "Ed": the
//     whole file is signed), the key id and the 64-byte signature
//   trusted comment: <text>
//   base64 of the 64-byte signature of (the file's signature || the trusted comment's text)
// The trusted comment names the release: "mewlark VERSION PLATFORM".
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/installer.h"

namespace mewlark::updater {

// The platform a build's releases are signed for ("x86_64-linux"), the one its installer's name
// ends with; the trusted comment must name it.
inline constexpr std::string_view kThisPlatform = platform::kLinuxInstallerSuffix.substr(1);
// The trusted comment's first word.
inline constexpr std::string_view kReleaseProduct = "mewlark";

struct UpdateKey {
    std::string id;          // 8 bytes
    std::string public_key;  // 32 bytes
};

struct Signature {
    bool prehashed = true;         // "ED": over the file's BLAKE2b-512
    std::string key_id;            // 8 bytes
    std::string file_signature;    // 64 bytes
    std::string trusted_comment;   // the text after "trusted comment: "
    std::string global_signature;  // 64 bytes
};

struct Release {
    std::string version;
    std::string platform;
};

// The key from minisign.pub's base64 line; the updater's texts for a missing or malformed key.
base::Result<UpdateKey> decode_update_key(std::string_view base64);
// The signature file's four lines (a final line break and CR LF line ends allowed); the text for a
// malformed one.
base::Result<Signature> parse_signature(std::string_view text);
// That the signature is the key's and its trusted comment is the one signed with it; the text for a
// refusal.
base::Result<void> check_trusted_comment(const UpdateKey& key, const Signature& sig);
// "mewlark VERSION PLATFORM", single spaces; the text for any other comment.
base::Result<Release> release_of(std::string_view trusted_comment);
// Whether the file, read through its descriptor, carries the signature (its key id already checked).
base::Result<bool> file_signed(const UpdateKey& key, const Signature& sig, int fd, uint64_t size);
// Whether signature (64 bytes) is public_key's (32 bytes) Ed25519 signature of data.
base::Result<bool> ed25519_matches(std::string_view public_key, std::string_view signature, std::string_view data);

}  // namespace mewlark::updater
