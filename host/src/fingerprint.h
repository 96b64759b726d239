// SHA-256 digests and their hexadecimal text.
#pragma once

#include <array>
#include <string>
#include <string_view>

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace qv::host {

using Sha256Digest = std::array<unsigned char, 32>;

// An incremental SHA-256 (OpenSSL EVP).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest of everything given so far; the object is spent afterwards.
  Sha256Digest finish();

 private:
  evp_md_ctx_st* ctx_;
};

// The digest of `bytes` in one call.
Sha256Digest sha256(std::string_view bytes);

// The 64 lower-case hexadecimal digits of a digest, most significant first.
std::string hex_digest(const Sha256Digest& digest);

}  // namespace qv::host
