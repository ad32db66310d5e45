/*
 * Builds a certificate authority and a server certificate in memory with OpenSSL and returns them
 * as PEM text with the server's key. generate_tls_material() makes two key pairs, has make_cert()
 * build the self-signed authority first, and then uses its certificate and key to sign the
 * server's. The authority's private key is never written out and is freed on return. Failures
 * travel up as text taken from OpenSSL's error queue.
 */
#include "sim/tls.h"

#include <memory>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace corvane::sim {

namespace {

// One deleter with an overload for each OpenSSL type used here, so Ptr<T> calls the matching free
// function on every return path.
struct Free {
  void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
  void operator()(X509* p) const noexcept { X509_free(p); }
  void operator()(BIO* p) const noexcept { BIO_free(p); }
  void operator()(X509_EXTENSION* p) const noexcept { X509_EXTENSION_free(p); }
  void operator()(BIGNUM* p) const noexcept { BN_free(p); }
};
template <class T>
using Ptr = std::unique_ptr<T, Free>;

std::string openssl_error(const char* what) {
  // Takes the oldest entry off the calling thread's OpenSSL error queue, so it should be called
  // right after the failure it reports.
  const unsigned long code = ERR_get_error();
  char buf[256] = {};
  ERR_error_string_n(code, buf, sizeof buf);
  return std::string(what) + ": " + buf;
}

bool add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  Ptr<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  // X509_add_ext() stores a copy, so `ext` is still freed here; -1 appends it after the existing
  // extensions.
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

std::expected<Ptr<X509>, std::string> make_cert(EVP_PKEY* key, const char* common_name,
                                                X509* issuer, EVP_PKEY* issuer_key, bool ca) {
  Ptr<X509> cert(X509_new());
  if (!cert)
    return std::unexpected(openssl_error("X509_new"));
  // The field counts from zero, so 2 means X.509 version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  Ptr<BIGNUM> serial(BN_new());
  if (!serial || BN_rand(serial.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()))) {
    return std::unexpected(openssl_error("serial number"));
  }
  // Valid from an hour ago, which tolerates a client clock running slightly behind, until 30 days
  // (2,592,000 seconds) from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("corvane-sim"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // Without an issuer the certificate names itself as signer; the caller must then pass its own
  // key as `issuer_key`.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  // The "hash" value is computed from the public key, so the key must be set by now. The authority
  // needs this identifier too: "keyid:always" below copies it into the server certificate.
  bool ok = add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (ca) {
    // A path length of 0 lets this authority sign end certificates but no further authorities.
    ok = ok && add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
         add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    ok = ok && add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid:always") &&
         add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
         add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature") &&
         add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
         add_ext(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  if (!ok)
    return std::unexpected(openssl_error("certificate extension"));
  // Signing comes last because the signature covers all fields and extensions set above. The
  // result is the signature's size, with 0 for failure.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) {
    return std::unexpected(openssl_error("X509_sign"));
  }
  return cert;
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  // `data` points into the BIO's own memory, so the text is copied out before the caller frees the
  // BIO.
  const long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(len));
}

std::expected<std::string, std::string> cert_pem(X509* cert) {
  Ptr<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) {
    return std::unexpected(openssl_error("PEM_write_bio_X509"));
  }
  return bio_text(bio.get());
}

}  // namespace

std::expected<TlsMaterial, std::string> generate_tls_material() {
  Ptr<EVP_PKEY> ca_key(EVP_EC_gen("P-256"));
  Ptr<EVP_PKEY> server_key(EVP_EC_gen("P-256"));
  if (!ca_key || !server_key)
    return std::unexpected(openssl_error("EVP_EC_gen"));

  auto ca = make_cert(ca_key.get(), "corvane-sim test CA", nullptr, ca_key.get(), true);
  if (!ca)
    return std::unexpected(ca.error());
  auto server = make_cert(server_key.get(), "127.0.0.1", ca->get(), ca_key.get(), false);
  if (!server)
    return std::unexpected(server.error());

  TlsMaterial out;
  auto ca_text = cert_pem(ca->get());
  auto server_text = cert_pem(server->get());
  if (!ca_text)
    return std::unexpected(ca_text.error());
  if (!server_text)
    return std::unexpected(server_text.error());
  out.ca_pem = *ca_text;
  out.cert_pem = *server_text;
  Ptr<BIO> bio(BIO_new(BIO_s_mem()));
  // The null cipher writes the key unencrypted, so loading it needs no password.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), server_key.get(), nullptr, nullptr, 0, nullptr,
                                       nullptr) != 1) {
    return std::unexpected(openssl_error("PEM_write_bio_PrivateKey"));
  }
  out.key_pem = bio_text(bio.get());
  return out;
}

}  // namespace corvane::sim
