#pragma once
// The installer's signature: Ed25519 over the whole file, checked with OpenSSL. The public key and
// the signature travel as base64 text of their raw bytes (32 and 64).
#include <string>
#include <string_view>

#include "base/result.h"

namespace mewlark::updater {

// The raw 32 bytes of the key; the updater's texts for a missing or malformed key.
shell::Result<std::string> decode_update_key(std::string_view base64);
// The raw 64 bytes of the signature, white space around it allowed; the text for a malformed one.
shell::Result<std::string> decode_signature(std::string_view base64);
// Whether signature (64 raw bytes) is the key's (32 raw bytes) Ed25519 signature of data.
bool signature_matches(std::string_view key, std::string_view signature, std::string_view data);

}  // namespace mewlark::updater
