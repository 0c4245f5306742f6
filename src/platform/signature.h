#pragma once

#include <string_view>

namespace vd::platform {

// Whether `signature` (64 raw bytes) is the Ed25519 signature of `message` under the public key in
// `public_key_pem` (a PEM "PUBLIC KEY" block). A key that does not read, or is no Ed25519 key, verifies nothing.
[[nodiscard]] bool ed25519_signature_valid(std::string_view public_key_pem, std::string_view message,
                                           std::string_view signature);

}  // namespace vd::platform
