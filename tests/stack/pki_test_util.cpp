// Certificates, keys and revocation lists made with OpenSSL for the stack's security tests.
#include "pki_test_util.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <stdexcept>

namespace pki {

namespace {

// Builds keys, X.509 certificates and revocation lists in memory with OpenSSL. A certificate is
// filled in field by field, given its extensions and signed last, either with its own key or with
// that of an earlier result passed as issuer. The same kind of result also signs revocation lists.
// Failures in key generation, extensions and signing become a std::runtime_error that carries the
// crypto layer's last error text.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test PKI: ") + what + ": " + ua::crypto::lastError());
}

// The context gives OpenSSL the certificates that some values are computed from: "hash" uses the
// public key of cert, "keyid" the key identifier of issuer. The public key must therefore be set
// before this is called.
void addExt(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
}

}  // namespace

Bytes Issued::keyPem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    // data points into the BIO's own memory, so the bytes are copied out before the BIO is freed.
    Bytes out(data, data + n);
    BIO_free(bio);
    return out;
}

Issued issue(const Options& o, const Issued* issuer) {
    Issued result;
    // An EC key always uses P-256; rsaBits matters only for RSA.
    result.key.reset(o.ec ? EVP_EC_gen("prime256v1") : EVP_RSA_gen(static_cast<unsigned>(o.rsaBits)));
    check(result.key != nullptr, "key");
    result.cert.reset(X509_new());
    X509* cert = result.cert.get();
    // The field counts from zero, so 2 means version 3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), o.serial);
    // Offsets are seconds from now: -1 day becomes -86400. A negative notAfterDays gives a
    // certificate that has already expired.
    X509_gmtime_adj(X509_getm_notBefore(cert), o.notBeforeDays * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert), o.notAfterDays * 86400);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(o.commonName.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer->cert.get()) : name);
    X509_set_pubkey(cert, result.key.get());
    X509* signerCert = issuer ? issuer->cert.get() : cert;
    // For a CA the keyUsage, extendedKeyUsage and altNames options are ignored.
    if (o.ca) {
        addExt(cert, signerCert, NID_basic_constraints, "critical,CA:TRUE");
        addExt(cert, signerCert, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
    } else {
        addExt(cert, signerCert, NID_basic_constraints, "critical,CA:FALSE");
        if (o.keyUsage) addExt(cert, signerCert, NID_key_usage, o.keyUsage);
        if (o.extendedKeyUsage) addExt(cert, signerCert, NID_ext_key_usage, o.extendedKeyUsage);
        std::string alt;
        for (const std::string& a : o.altNames) alt += (alt.empty() ? "" : ",") + a;
        if (!alt.empty()) addExt(cert, signerCert, NID_subject_alt_name, alt.c_str());
    }
    addExt(cert, signerCert, NID_subject_key_identifier, "hash");
    if (issuer) addExt(cert, signerCert, NID_authority_key_identifier, "keyid");
    // The signature covers all the fields above, so nothing may be changed after this step.
    check(X509_sign(cert, issuer ? issuer->key.get() : result.key.get(), EVP_sha256()) > 0, "sign");
    return result;
}

Bytes crl(const Issued& ca, const std::vector<long>& revokedSerials, long lastUpdateDays, long nextUpdateDays) {
    X509_CRL* crl = X509_CRL_new();
    // Also counted from zero: 1 means a version 2 list.
    X509_CRL_set_version(crl, 1);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(ca.cert.get()));
    // A null first argument allocates a new time. The set1 calls below copy it, so both times are
    // freed at the end; last also serves as each entry's revocation date.
    ASN1_TIME* last = X509_gmtime_adj(nullptr, lastUpdateDays * 86400);
    ASN1_TIME* next = X509_gmtime_adj(nullptr, nextUpdateDays * 86400);
    X509_CRL_set1_lastUpdate(crl, last);
    X509_CRL_set1_nextUpdate(crl, next);
    for (long serial : revokedSerials) {
        X509_REVOKED* revoked = X509_REVOKED_new();
        ASN1_INTEGER* number = ASN1_INTEGER_new();
        ASN1_INTEGER_set(number, serial);
        X509_REVOKED_set_serialNumber(revoked, number);
        X509_REVOKED_set_revocationDate(revoked, last);
        // The list takes ownership of the entry, so only the serial number is freed here.
        X509_CRL_add0_revoked(crl, revoked);
        ASN1_INTEGER_free(number);
    }
    X509_CRL_sort(crl);
    check(X509_CRL_sign(crl, ca.key.get(), EVP_sha256()) > 0, "crl sign");
    // The first call only measures the encoding, the second writes it. It advances the pointer it
    // is given, hence the separate p.
    const int n = i2d_X509_CRL(crl, nullptr);
    Bytes out(static_cast<size_t>(n));
    unsigned char* p = out.data();
    i2d_X509_CRL(crl, &p);
    ASN1_TIME_free(last);
    ASN1_TIME_free(next);
    X509_CRL_free(crl);
    return out;
}

}  // namespace pki
