#pragma once

#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace vd::platform {

// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

// A SHA-256 digest of bytes that arrive piece by piece, for bodies too large to hold.
class Sha256 {
 public:
  Sha256();

  void update(std::string_view bytes);
  // The digest of everything given so far as 64 lower-case hexadecimal digits ("" when the digest failed); no
  // update may follow.
  [[nodiscard]] std::string finish_hex();

 private:
  struct ContextFree {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, ContextFree> context_;
  bool failed_ = false;
};

}  // namespace vd::platform
