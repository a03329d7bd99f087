/*
 * Builds a throwaway certificate authority and server certificates in memory with OpenSSL and
 * returns them as PEM text. The constructor makes a key and a self-signed root; issue() then makes
 * a new key per call, fills in a certificate under the root's name and signs it with the root's
 * key. Signing comes last in both, because the signature covers the fields and extensions set
 * before it. The serial counter is shared by all calls and has no lock, so concurrent issue()
 * calls need locking outside.
 */
#include "test_authority.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace ravlen::testing {
namespace {

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("test TLS: ") + what); }

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

Pkey new_key() {
  Pkey key(EVP_EC_gen("P-256"));
  if (!key) fail("key generation");
  return key;
}

// The context names subject and issuer so that values such as "hash" and "keyid:always" can be
// computed from them; the subject's public key must therefore be set before this is called.
// X509_add_ext stores a copy, which is why the extension is freed here.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) fail("certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert new_cert(EVP_PKEY* key, const char* common_name, long serial) {
  Cert cert(X509_new());
  if (!cert) fail("certificate");
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour in the past keeps the certificate valid for a peer whose clock runs slightly
  // behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  return cert;
}

template <typename Write>
std::string pem(Write write) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio || !write(bio)) fail("PEM encoding");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The pointer refers to memory owned by the BIO, so the text is copied out before BIO_free.
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

std::string cert_to_pem(X509* cert) {
  return pem([&](BIO* bio) { return PEM_write_bio_X509(bio, cert) == 1; });
}

std::string key_to_pem(EVP_PKEY* key) {
  return pem([&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1; });
}

}  // namespace

struct TestAuthority::Keys {
  Pkey key;
  Cert cert;
  long serial = 1;
};

TestAuthority::TestAuthority() : keys_(std::make_unique<Keys>()) {
  keys_->key = new_key();
  keys_->cert = new_cert(keys_->key.get(), "Amber Pelican test CA", keys_->serial++);
  X509* c = keys_->cert.get();
  X509_set_issuer_name(c, X509_get_subject_name(c));
  add_ext(c, c, NID_basic_constraints, "critical,CA:TRUE");
  add_ext(c, c, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Issued certificates take their authority key identifier from this one, so the root must carry
  // it before issue() runs.
  add_ext(c, c, NID_subject_key_identifier, "hash");
  if (!X509_sign(c, keys_->key.get(), EVP_sha256())) fail("signing the CA");
  cert_pem_ = cert_to_pem(c);
}

TestAuthority::~TestAuthority() = default;

TestAuthority::Issued TestAuthority::issue(const std::string& common_name, const std::string& alt_names) {
  X509* ca = keys_->cert.get();
  Pkey key = new_key();
  // The root took serial 1, so the first certificate issued gets 2, the next 3.
  Cert cert = new_cert(key.get(), common_name.c_str(), keys_->serial++);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(ca));
  add_ext(cert.get(), ca, NID_basic_constraints, "critical,CA:FALSE");
  add_ext(cert.get(), ca, NID_key_usage, "critical,digitalSignature");
  add_ext(cert.get(), ca, NID_ext_key_usage, "serverAuth");
  add_ext(cert.get(), ca, NID_authority_key_identifier, "keyid:always");
  if (!alt_names.empty()) add_ext(cert.get(), ca, NID_subject_alt_name, alt_names.c_str());
  if (!X509_sign(cert.get(), keys_->key.get(), EVP_sha256())) fail("signing a server certificate");
  return Issued{cert_to_pem(cert.get()), key_to_pem(key.get())};
}

}  // namespace ravlen::testing
