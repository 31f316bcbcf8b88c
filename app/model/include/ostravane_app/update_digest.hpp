#pragma once
// The SHA-256 digest of a download, taken while its bytes arrive (OpenSSL's
// EVP), written as lower-case hexadecimal. Header-only, so that the
// benchmark of the digest needs nothing but OpenSSL.

#include <cstddef>
#include <memory>
#include <string>

#include <openssl/evp.h>

namespace ostravane_app {

// The most a download takes from the network at a time, written and hashed
// as one piece.
inline constexpr std::size_t kDownloadChunk = 256 * 1024;

class UpdateDigest {
 public:
  UpdateDigest() : context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr);
  }
  void add(const void* bytes, std::size_t size) { EVP_DigestUpdate(context_.get(), bytes, size); }
  // The digest of everything added; call once.
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EVP_DigestFinal_ex(context_.get(), digest, &size);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (unsigned i = 0; i < size; ++i) {
      out.push_back(kDigits[digest[i] >> 4]);
      out.push_back(kDigits[digest[i] & 0xf]);
    }
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

}  // namespace ostravane_app
