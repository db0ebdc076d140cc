/*
 * Computes the MD5 digest of a text through OpenSSL's EVP calls and keeps a message naming the
 * step that failed.
 */
#include "production/run/md5_hash.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

CMd5Hash::CMd5Hash() { m_errorText.Empty(); }

CMd5Hash::~CMd5Hash() = default;

int CMd5Hash::HashText(const CString& text, BYTE* digest) {
  // The smart pointer frees the context on every return path.
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context) {
    m_errorText = "Error acquiring context";
    return 0;
  }
  if (EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) {
    m_errorText = "Error creating hash";
    return 0;
  }
  if (EVP_DigestUpdate(context.get(), text.GetString(), static_cast<std::size_t>(text.GetLength())) != 1) {
    m_errorText = "Error hashing data";
    return 0;
  }
  unsigned int length = 0;
  unsigned char out[EVP_MAX_MD_SIZE];
  // The digest is copied out only after this check, so a failed call leaves the caller's buffer
  // untouched.
  if (EVP_DigestFinal_ex(context.get(), out, &length) != 1 || length != 16) {
    m_errorText = "Error getting hash param";
    return 0;
  }
  std::copy(out, out + 16, digest);
  return 1;
}
