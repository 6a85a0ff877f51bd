/*
 * Makes a throwaway certificate for an IP address. It creates a new P-256 key and a self-issued
 * X.509 v3 certificate, valid from an hour ago for thirty days, with the address as common name
 * and IP alternative name, signed with SHA-256. The certificate and its unencrypted private key
 * come back together as one PEM text. Free adapts OpenSSL's free functions to unique_ptr deleters,
 * so every early return releases what was made.
 */
#include "cadre/self_signed.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <memory>

namespace orvane::cadre {
namespace {

template <class T, void (*F)(T*)>
struct Free {
    void operator()(T* p) const { F(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Free<X509, X509_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Free<X509_EXTENSION, X509_EXTENSION_free>>;
using Bio = std::unique_ptr<BIO, Free<BIO, BIO_free_all>>;

constexpr long VALIDITY_SECONDS = 30L * 24 * 3600;

}  // namespace

Result<std::string> make_self_signed(const std::string& ip_address)
{
    Key key(EVP_EC_gen("P-256"));
    Certificate cert(X509_new());
    if (!key || !cert)
        return failure("cannot make a key for the asset endpoint");
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the 128-bit serial positive, since DER integers are signed.
    serial[0] &= 0x7f;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
    BN_free(number);
    // Version field 2 means X.509 v3, which the subjectAltName extension needs.
    X509_set_version(cert.get(), 2);
    // Starting an hour back lets clients whose clocks run slightly behind accept it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), VALIDITY_SECONDS);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(ip_address.c_str()), -1,
                               -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Issuer and subject are both this certificate, because it signs itself.
    X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
    std::string alt = "IP:" + ip_address;
    Extension extension(X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, alt.c_str()));
    if (!extension || !X509_add_ext(cert.get(), extension.get(), -1) || !X509_sign(cert.get(), key.get(), EVP_sha256()))
        return failure("cannot sign the asset endpoint's certificate");
    Bio out(BIO_new(BIO_s_mem()));
    // The key is written unencrypted after the certificate, so the one text holds both.
    if (!PEM_write_bio_X509(out.get(), cert.get())
        || !PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr))
        return failure("cannot write the asset endpoint's certificate");
    char* data = nullptr;
    // The memory BIO still owns `data`, so it is copied into the string before `out` frees it.
    long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace orvane::cadre
