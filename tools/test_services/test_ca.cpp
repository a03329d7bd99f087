/*
 * Builds a throwaway certificate chain in memory with OpenSSL: a self-signed authority and one
 * server certificate signed by its key, returned as PEM text. Each certificate goes through the
 * same order: key, basic fields, issuer name, extensions, signature. The signature covers
 * everything set before it, so later changes would invalidate it. A failed check() throws and ends
 * the run of steps.
 */
#include "test_ca.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>

namespace ravlen::testing {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

EVP_PKEY* new_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(key != nullptr, "key generation");
  return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  // The context lets a value be worked out from the certificates themselves: "hash" reads the
  // subject's public key, "keyid:always" the issuer's key identifier.
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* new_cert(EVP_PKEY* key, const char* cn, long serial) {
  X509* cert = X509_new();
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Valid from an hour ago until a day ahead, in seconds from now; the early start tolerates small
  // clock differences.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  return cert;
}

// PEM text written by `write` into a memory buffer.
template <typename Write>
std::string pem_text(Write write) {
  BIO* bio = BIO_new(BIO_s_mem());
  write(bio);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The pointer leads into the BIO's own buffer, so the text is copied before the BIO is freed.
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

std::string pem_of(X509* cert) {
  return pem_text([&](BIO* bio) { PEM_write_bio_X509(bio, cert); });
}

std::string pem_of(EVP_PKEY* key) {
  return pem_text([&](BIO* bio) { PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
}

}  // namespace

TestCertificates make_test_certificates() {
  EVP_PKEY* ca_key = new_key();
  X509* ca = new_cert(ca_key, "Amber Pelican Test CA", 1);
  // Issuer and subject are the same name, which together with signing by its own key makes this a
  // self-signed root.
  X509_set_issuer_name(ca, X509_get_subject_name(ca));
  add_ext(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  add_ext(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_ext(ca, ca, NID_subject_key_identifier, "hash");
  check(X509_sign(ca, ca_key, EVP_sha256()) > 0, "sign CA");

  EVP_PKEY* key = new_key();
  X509* cert = new_cert(key, "localhost", 2);
  X509_set_issuer_name(cert, X509_get_subject_name(ca));
  add_ext(cert, ca, NID_basic_constraints, "critical,CA:FALSE");
  add_ext(cert, ca, NID_key_usage, "critical,digitalSignature");
  add_ext(cert, ca, NID_ext_key_usage, "serverAuth");
  add_ext(cert, ca, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  // Copied from the CA's subject key identifier, so that extension must already be on the CA
  // certificate; with "always", its absence is an error.
  add_ext(cert, ca, NID_authority_key_identifier, "keyid:always");
  // X509_sign returns the signature's size, or 0 on failure, hence the comparison.
  check(X509_sign(cert, ca_key, EVP_sha256()) > 0, "sign server");

  TestCertificates out{pem_of(ca), pem_of(cert), pem_of(key)};
  X509_free(cert);
  X509_free(ca);
  EVP_PKEY_free(key);
  EVP_PKEY_free(ca_key);
  return out;
}

void write_ca_file(const TestCertificates& certs, const std::filesystem::path& path) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << certs.ca_pem;
  check(static_cast<bool>(f), "write CA file");
}

}  // namespace ravlen::testing
