/*
 * Feeds bytes into an OpenSSL digest context and prints the result as hex. The first failure
 * sticks in a flag, which turns later updates into no-ops and the final result into an empty
 * string.
 */
#include "platform/sha256.h"

#include <array>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace vd::platform {

void Sha256::ContextFree::operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  failed_ = !context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1;
}

void Sha256::update(std::string_view bytes) {
  failed_ = failed_ || EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1;
}

std::string Sha256::finish_hex() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // Testing the flag first keeps a null context from reaching OpenSSL.
  if (failed_ || EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1) {
    return {};
  }
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex += fmt::format("{:02x}", digest[i]);
  }
  return hex;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.finish_hex();
}

}  // namespace vd::platform
