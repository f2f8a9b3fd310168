// Certificate utilities, certificate creation and the endpoint-URL parser.
#include <ua/certificategroup.h>

#include "crypto/crypto.hpp"
#include "crypto/log.hpp"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

using namespace ua::crypto;

namespace {

// The deleters let unique_ptr release OpenSSL objects on every return path, so the many early
// exits below need no cleanup code of their own.
struct BioFree {
    void operator()(BIO *b) const { BIO_free(b); }
};
// GENERAL_NAMES_free releases the stack together with each name in it, so a name that has been
// pushed must not be freed separately.
struct NamesFree {
    void operator()(GENERAL_NAMES *n) const { GENERAL_NAMES_free(n); }
};
struct ExtFree {
    void operator()(X509_EXTENSION *e) const { X509_EXTENSION_free(e); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using Names = std::unique_ptr<GENERAL_NAMES, NamesFree>;

// Borrows the caller's memory without copying, so the view must not outlive the byte string. A
// null pointer and a string without data both become an empty view, which the loaders reject, so
// callers need no null check of their own.
View bytesOf(const UA_ByteString *bs) {
    if (bs == nullptr || bs->data == nullptr) return View();
    return View(bs->data, bs->length);
}

// Parses only the first DER certificate in the buffer. No consumed count is requested, so bytes
// after it, such as the issuers of a chain, are ignored rather than treated as an error. The
// result is null for empty or unreadable input.
Cert leafOf(const UA_ByteString *certificate) { return loadCertificate(bytesOf(certificate)); }

// Makes an owned copy that the caller must clear. The output is initialised first, so it is a
// valid empty string for zero-length input and whatever it held before is overwritten, not freed.
UA_StatusCode toByteString(const uint8_t *data, size_t length, UA_ByteString *out) {
    UA_ByteString_init(out);
    if (length == 0) return UA_STATUSCODE_GOOD;
    if (UA_ByteString_allocBuffer(out, length) != UA_STATUSCODE_GOOD) return UA_STATUSCODE_BADOUTOFMEMORY;
    std::memcpy(out->data, data, length);
    return UA_STATUSCODE_GOOD;
}

// Works by handing the UA_String to a function that takes a UA_ByteString, which relies on the two
// being the same type.
UA_StatusCode toString(std::string_view text, UA_String *out) {
    return toByteString(reinterpret_cast<const uint8_t *>(text.data()), text.size(), out);
}

// The view is bounded by length and not by a terminator, so it may contain NUL bytes. Callers that
// pass the text on to C string functions have to check for them first. It points into the original
// string.
std::string_view textOf(const UA_String &s) {
    return s.data == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char *>(s.data), s.length);
}

// Seconds since 1970 of an ASN1 time; false when it cannot be read.
bool asn1Seconds(const ASN1_TIME *time, int64_t &seconds) {
    // The result stays untouched on failure.
    struct tm tm;
    std::memset(&tm, 0, sizeof(tm));
    // The null test has to come first, because ASN1_TIME_to_tm takes a null time to mean the
    // current time and would report success.
    if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return false;
    // timegm reads the fields as UTC, as ASN1_TIME_to_tm delivers them. mktime would shift the
    // result by the local time zone.
    seconds = static_cast<int64_t>(timegm(&tm));
    return true;
}

} // namespace

extern "C" {

// Reports the extended key usage as a bit mask. A certificate without the extension is
// unrestricted and gets the separate ANY value, so callers can't confuse it with one that lists no
// known usage.
UA_StatusCode UA_CertificateUtils_getExtendedKeyUsage(const UA_ByteString *certificate, UA_UInt32 *usage) {
    if (usage == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    Cert cert = leafOf(certificate);
    if (!cert) return UA_STATUSCODE_BADCERTIFICATEINVALID;
    // The mask alone can't show whether the extension exists, which is why the EXFLAG_XKUSAGE flag
    // is consulted before it is used.
    const uint32_t mask = X509_get_extended_key_usage(cert.get());
    ERR_clear_error();
    *usage = (X509_get_extension_flags(cert.get()) & EXFLAG_XKUSAGE) ? mask : UA_CERTIFICATEUTILS_EKU_ANY;
    return UA_STATUSCODE_GOOD;
}

// Converts in two steps, from the ASN1 notAfter field to Unix seconds and from there to
// UA_DateTime. The output is written only on success.
UA_StatusCode UA_CertificateUtils_getExpirationDate(const UA_ByteString *certificate, UA_DateTime *expiryDateTime) {
    if (expiryDateTime == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    Cert cert = leafOf(certificate);
    if (!cert) return UA_STATUSCODE_BADCERTIFICATEINVALID;
    int64_t seconds = 0;
    if (!asn1Seconds(X509_get0_notAfter(cert.get()), seconds)) return UA_STATUSCODE_BADCERTIFICATEINVALID;
    *expiryDateTime = UA_DateTime_fromUnixTime(seconds);
    return UA_STATUSCODE_GOOD;
}

// Prints the subject into a memory BIO and copies the text out. RFC 2253 order puts the last entry
// first, so a subject built as C=DE, then CN=app prints as CN=app,C=DE.
UA_StatusCode UA_CertificateUtils_getSubjectName(const UA_ByteString *certificate, UA_String *subjectName) {
    if (subjectName == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    Cert cert = leafOf(certificate);
    if (!cert) return UA_STATUSCODE_BADCERTIFICATEINVALID;
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || X509_NAME_print_ex(bio.get(), X509_get_subject_name(cert.get()), 0, XN_FLAG_RFC2253) < 0) {
        ERR_clear_error();
        return UA_STATUSCODE_BADINTERNALERROR;
    }
    char *data = nullptr;
    // The pointer refers to memory inside the BIO. It must be copied before the BIO is destroyed
    // at the end of the function, which toString does.
    const long length = BIO_get_mem_data(bio.get(), &data);
    return toString(std::string_view(data, length > 0 ? static_cast<size_t>(length) : 0), subjectName);
}

// The hash covers the re-encoded leaf certificate and not the input buffer, so a leaf followed by
// its issuers has the same thumbprint as the leaf alone.
UA_StatusCode UA_CertificateUtils_getThumbprint(const UA_ByteString *certificate, UA_String *thumbprint) {
    if (thumbprint == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    Cert cert = leafOf(certificate);
    if (!cert) return UA_STATUSCODE_BADCERTIFICATEINVALID;
    const Bytes sha1 = digest(Hash::Sha1, view(certificateDer(cert.get())));
    // digest reports failure as an empty result, so this check catches a failed hash as well as a
    // wrong length.
    if (sha1.size() != 20) return UA_STATUSCODE_BADINTERNALERROR;
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : sha1) {
        // The high half of the byte comes first: 0x3F gives '3' and then 'F', so the 20 bytes
        // become 40 characters.
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0xF]);
    }
    return toString(text, thumbprint);
}

// The size is in bits, for example 2048 for RSA or 256 for P-256. A key that OpenSSL can't decode
// counts as zero bits and makes the certificate invalid.
UA_StatusCode UA_CertificateUtils_getKeySize(const UA_ByteString *certificate, size_t *keySize) {
    if (keySize == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    Cert cert = leafOf(certificate);
    if (!cert) return UA_STATUSCODE_BADCERTIFICATEINVALID;
    Pkey key = publicKey(cert.get());
    const int bits = key ? EVP_PKEY_get_bits(key.get()) : 0;
    if (bits <= 0) return UA_STATUSCODE_BADCERTIFICATEINVALID;
    *keySize = static_cast<size_t>(bits);
    return UA_STATUSCODE_GOOD;
}

// Serves two callers through its last two arguments. With first set, it copies out the first URI
// in the subject alternative name and stops. With wanted set, it goes through the URIs until one
// matches. Both a missing extension and a search without result give BADCERTIFICATEURIINVALID.
static UA_StatusCode forEachUri(const UA_ByteString *certificate, const UA_String *wanted, UA_String *first) {
    Cert cert = leafOf(certificate);
    if (!cert) return UA_STATUSCODE_BADCERTIFICATEINVALID;
    // X509_get_ext_d2i returns a newly decoded object that the caller owns, hence the smart
    // pointer.
    Names names(static_cast<GENERAL_NAMES *>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr)));
    ERR_clear_error();
    if (!names) return UA_STATUSCODE_BADCERTIFICATEURIINVALID;
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME *name = sk_GENERAL_NAME_value(names.get(), i);
        // The union member may be read only once the type is known to be GEN_URI, so the order of
        // the two tests matters.
        if (name->type != GEN_URI || name->d.uniformResourceIdentifier == nullptr) continue;
        const std::string_view uri(
            reinterpret_cast<const char *>(ASN1_STRING_get0_data(name->d.uniformResourceIdentifier)),
            static_cast<size_t>(ASN1_STRING_length(name->d.uniformResourceIdentifier)));
        if (first != nullptr) return toString(uri, first);
        // The comparison is byte for byte over the full lengths, so case, a trailing slash or an
        // embedded NUL makes two URIs differ.
        if (wanted != nullptr && uri == textOf(*wanted)) return UA_STATUSCODE_GOOD;
    }
    return UA_STATUSCODE_BADCERTIFICATEURIINVALID;
}

UA_StatusCode UA_CertificateUtils_getApplicationUri(const UA_ByteString *certificate, UA_String *applicationUri) {
    if (applicationUri == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    // Initialising here leaves an empty string on the error paths, since forEachUri writes its
    // output only once it has found a URI.
    UA_String_init(applicationUri);
    return forEachUri(certificate, nullptr, applicationUri);
}

// The certificate may carry several URIs, and it is enough that one of them equals the given one.
UA_StatusCode UA_CertificateUtils_verifyApplicationUri(const UA_ByteString *certificate,
                                                       const UA_String *applicationUri) {
    if (applicationUri == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    return forEachUri(certificate, applicationUri, nullptr);
}

// Checks in two stages. The public halves are compared first, which rejects a key of another
// certificate cheaply, and then a signature made with the private half is verified with the
// certificate's key.
UA_StatusCode UA_CertificateUtils_checkKeyPair(const UA_ByteString *certificate, const UA_ByteString *privateKey) {
    Cert cert = leafOf(certificate);
    if (!cert) return UA_STATUSCODE_BADCERTIFICATEINVALID;
    Pkey key = loadPrivateKey(bytesOf(privateKey));
    Pkey pub = publicKey(cert.get());
    if (!key || !pub) return UA_STATUSCODE_BADSECURITYCHECKSFAILED;
    // This compares public components only. A key file stores them next to the private ones, so
    // equality here doesn't prove that the private number belongs to them.
    if (!samePublicKey(key.get(), pub.get())) return UA_STATUSCODE_BADSECURITYCHECKSFAILED;
    // The private part must match too: sign and verify a test message.
    const SignScheme scheme = isEcP256(key.get()) ? SignScheme::EcdsaSha256 : SignScheme::RsaPkcs1Sha256;
    // The scheme chosen above falls back to RSA for anything that isn't P-256, so other key types,
    // such as EC keys on a different curve, must be turned away before it is used.
    if (!isEcP256(key.get()) && !isRsa(key.get())) return UA_STATUSCODE_BADSECURITYCHECKSFAILED;
    static const uint8_t probe[] = "key pair check";
    Bytes signature;
    // The probe includes its terminating NUL, 15 bytes in all. Its content is irrelevant as long
    // as both calls see the same bytes.
    if (!sign(key.get(), scheme, View(probe, sizeof(probe)), signature) ||
        !verify(pub.get(), scheme, View(probe, sizeof(probe)), view(signature))) {
        return UA_STATUSCODE_BADSECURITYCHECKSFAILED;
    }
    return UA_STATUSCODE_GOOD;
}

// Tests a single bit of the mask: server authentication when serverCertificate is true, client
// authentication otherwise. Errors in reading the certificate are passed on unchanged, so they
// stay distinct from a usage that isn't allowed.
UA_StatusCode UA_CertificateUtils_checkApplicationUsage(const UA_ByteString *certificate,
                                                        UA_Boolean serverCertificate) {
    UA_UInt32 usage = 0;
    const UA_StatusCode status = UA_CertificateUtils_getExtendedKeyUsage(certificate, &usage);
    if (status != UA_STATUSCODE_GOOD) return status;
    const UA_UInt32 needed =
        serverCertificate ? UA_CERTIFICATEUTILS_EKU_SERVERAUTH : UA_CERTIFICATEUTILS_EKU_CLIENTAUTH;
    return (usage & needed) ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED;
}

/* ------------------------------------------------------------------------------------------ */

static bool addAltName(GENERAL_NAMES *names, std::string_view entry) {
    // Only the first colon separates, so values may contain more of them: "URI:urn:host:app" gives
    // the value "urn:host:app", and "IP:::1" gives "::1".
    const size_t colon = entry.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view type = entry.substr(0, colon);
    const std::string value(entry.substr(colon + 1));
    // a2i_IPADDRESS reads a C string and would stop at an embedded NUL, silently using a shortened
    // address.
    if (value.empty() || value.find('\0') != std::string::npos) return false;
    GENERAL_NAME *name = GENERAL_NAME_new();
    if (name == nullptr) return false;
    if (type == "IP") {
        ASN1_OCTET_STRING *address = a2i_IPADDRESS(value.c_str());
        if (address == nullptr) {
            GENERAL_NAME_free(name);
            return false;
        }
        // The set0 call hands the address over to the name. From here on, freeing the name frees
        // the address too.
        GENERAL_NAME_set0_value(name, GEN_IPADD, address);
    } else if (type == "URI" || type == "DNS") {
        ASN1_IA5STRING *text = ASN1_IA5STRING_new();
        if (text == nullptr || ASN1_STRING_set(text, value.data(), static_cast<int>(value.size())) != 1) {
            // The free functions accept null, so this one branch covers both a failed allocation
            // and a failed copy.
            ASN1_IA5STRING_free(text);
            GENERAL_NAME_free(name);
            return false;
        }
        GENERAL_NAME_set0_value(name, type == "URI" ? GEN_URI : GEN_DNS, text);
    } else {
        GENERAL_NAME_free(name);
        return false;
    }
    // A successful push makes the stack the owner. After a failed one the name still belongs to
    // this function.
    if (sk_GENERAL_NAME_push(names, name) <= 0) {
        GENERAL_NAME_free(name);
        return false;
    }
    return true;
}

// Builds an extension from OpenSSL's configuration syntax. X509_add_ext stores a copy, so the
// local object is released in either case. The position -1 appends.
static bool addConfExtension(X509 *cert, X509V3_CTX *ctx, int nid, const char *value) {
    std::unique_ptr<X509_EXTENSION, ExtFree> ext(X509V3_EXT_conf_nid(nullptr, ctx, nid, value));
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// Encodes exactly one object: the key if it is given, otherwise the certificate. The key is
// written as PKCS#8 without encryption, since neither a cipher nor a password is passed.
static UA_StatusCode pemOrDer(bool pem, EVP_PKEY *key, X509 *cert, UA_ByteString *out) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio) return UA_STATUSCODE_BADOUTOFMEMORY;
    int ok = 0;
    if (key != nullptr) {
        ok = pem ? PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                 : i2d_PKCS8PrivateKey_bio(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    } else {
        ok = pem ? PEM_write_bio_X509(bio.get(), cert) : i2d_X509_bio(bio.get(), cert);
    }
    if (ok != 1) {
        ERR_clear_error();
        return UA_STATUSCODE_BADINTERNALERROR;
    }
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    const UA_StatusCode status =
        toByteString(reinterpret_cast<const uint8_t *>(data), length > 0 ? static_cast<size_t>(length) : 0, out);
    // The BIO still holds the encoded private key after the copy, so it is overwritten before the
    // memory is released. A certificate is public and needs no such step.
    if (key != nullptr && length > 0) OPENSSL_cleanse(data, static_cast<size_t>(length));
    return status;
}

// Creates a key pair and a certificate signed by that same key. Names and parameters are checked
// before the costly key generation. On success the caller owns both outputs, and the private key
// is unencrypted.
UA_StatusCode UA_CreateCertificate(const UA_Logger *logger, const UA_String *subject, size_t subjectSize,
                                   const UA_String *subjectAltName, size_t subjectAltNameSize,
                                   UA_CertificateFormat certFormat, const UA_KeyValueMap *params,
                                   UA_ByteString *outPrivateKey, UA_ByteString *outCertificate) {
    if (outPrivateKey == nullptr || outCertificate == nullptr || (subjectSize > 0 && subject == nullptr) ||
        (subjectAltNameSize > 0 && subjectAltName == nullptr) ||
        (certFormat != UA_CERTIFICATEFORMAT_DER && certFormat != UA_CERTIFICATEFORMAT_PEM)) {
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    }
    // From here on, every error leaves the outputs empty, so the caller may clear them without
    // looking at the status.
    UA_ByteString_init(outPrivateKey);
    UA_ByteString_init(outCertificate);

    // These defaults stay in force when params is null or a lookup yields nothing.
    UA_UInt16 days = 365;
    UA_UInt16 keyBits = 4096;
    bool ec = false;
    if (params != nullptr) {
        if (const void *v = UA_KeyValueMap_getScalar(params, UA_QUALIFIEDNAME(0, const_cast<char *>("expires-in-days")),
                                                     &UA_TYPES[UA_TYPES_UINT16])) {
            days = *static_cast<const UA_UInt16 *>(v);
        }
        if (const void *v = UA_KeyValueMap_getScalar(params, UA_QUALIFIEDNAME(0, const_cast<char *>("key-size-bits")),
                                                     &UA_TYPES[UA_TYPES_UINT16])) {
            keyBits = *static_cast<const UA_UInt16 *>(v);
        }
        if (const void *v = UA_KeyValueMap_getScalar(params, UA_QUALIFIEDNAME(0, const_cast<char *>("key-type")),
                                                     &UA_TYPES[UA_TYPES_STRING])) {
            const std::string_view type = textOf(*static_cast<const UA_String *>(v));
            if (type == "EC") {
                ec = true;
            } else if (type != "RSA") {
                logf(logger, UA_LOGLEVEL_ERROR, "Unknown key type for a new certificate");
                return UA_STATUSCODE_BADINVALIDARGUMENT;
            }
        }
    }
    // The bit limits apply to RSA alone. An EC key is always made on P-256, so key-size-bits has
    // no effect on it.
    if (days == 0 || (!ec && (keyBits < 1024 || keyBits > 8192))) {
        logf(logger, UA_LOGLEVEL_ERROR, "Invalid validity or key size for a new certificate");
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    }

    Cert cert(X509_new());
    if (!cert) return UA_STATUSCODE_BADOUTOFMEMORY;
    // The name is owned by the certificate and edited in place, so it is neither freed nor set
    // again.
    X509_NAME *name = X509_get_subject_name(cert.get());
    for (size_t i = 0; i < subjectSize; ++i) {
        // The copy is needed because OpenSSL expects the field name as a NUL-terminated string,
        // while a UA_String has only a length.
        const std::string entry(textOf(subject[i]));
        const size_t eq = entry.find('=');
        // For "CN=server" eq is 2, the field is "CN" and the value length is 9 - 2 - 1 = 6. Only
        // the first '=' splits, so a value may contain others. The arguments -1 and 0 append each
        // entry as a separate part of the name, keeping the caller's order.
        if (eq == std::string::npos || eq == 0 || entry.find('\0') != std::string::npos ||
            X509_NAME_add_entry_by_txt(name, entry.substr(0, eq).c_str(), MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char *>(entry.c_str() + eq + 1),
                                       static_cast<int>(entry.size() - eq - 1), -1, 0) != 1) {
            ERR_clear_error();
            logf(logger, UA_LOGLEVEL_ERROR, "Invalid subject entry for a new certificate");
            return UA_STATUSCODE_BADINVALIDARGUMENT;
        }
    }
    Names names(GENERAL_NAMES_new());
    if (!names) return UA_STATUSCODE_BADOUTOFMEMORY;
    for (size_t i = 0; i < subjectAltNameSize; ++i) {
        if (!addAltName(names.get(), textOf(subjectAltName[i]))) {
            ERR_clear_error();
            logf(logger, UA_LOGLEVEL_ERROR, "Invalid subject alternative name for a new certificate");
            return UA_STATUSCODE_BADINVALIDARGUMENT;
        }
    }
    // The key is made only once the names are known to be good.
    Pkey key(ec ? EVP_EC_gen("prime256v1") : EVP_RSA_gen(keyBits));
    if (!key) {
        ERR_clear_error();
        logf(logger, UA_LOGLEVEL_ERROR, "Cannot generate a key pair");
        return UA_STATUSCODE_BADINTERNALERROR;
    }
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Issuer and subject are the same certificate because it signs itself. The "hash" key
    // identifier below is computed from the subject's public key through this context.
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    // Key and data encipherment are listed for RSA only, as an EC key can't encrypt directly.
    const char *keyUsage = ec ? "critical,digitalSignature,nonRepudiation,keyCertSign"
                              : "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,keyCertSign";
    // The order of this chain matters. The subject must be complete before it is copied as issuer,
    // the public key must be set before the key identifier is hashed from it, and the signature
    // comes last because it covers everything before it. Version 2 denotes X.509 v3, as the field
    // counts from zero. The first failing step skips the rest.
    bool ok = X509_set_version(cert.get(), 2) == 1 && ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(days) * 24 * 3600) != nullptr &&
              X509_set_issuer_name(cert.get(), name) == 1 && X509_set_pubkey(cert.get(), key.get()) == 1 &&
              addConfExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE") &&
              addConfExtension(cert.get(), &ctx, NID_key_usage, keyUsage) &&
              addConfExtension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth,clientAuth") &&
              addConfExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash") &&
              (sk_GENERAL_NAME_num(names.get()) == 0 ||
               X509_add1_ext_i2d(cert.get(), NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) == 1) &&
              X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
    if (!ok) {
        logf(logger, UA_LOGLEVEL_ERROR, "Cannot create the certificate: %s", lastError().c_str());
        return UA_STATUSCODE_BADINTERNALERROR;
    }
    const bool pem = certFormat == UA_CERTIFICATEFORMAT_PEM;
    UA_StatusCode status = pemOrDer(pem, key.get(), nullptr, outPrivateKey);
    // The certificate is encoded only if the key was, and the block below clears both outputs if
    // either fails. The caller thus gets a complete pair or nothing.
    if (status == UA_STATUSCODE_GOOD) status = pemOrDer(pem, nullptr, cert.get(), outCertificate);
    if (status != UA_STATUSCODE_GOOD) {
        // The key bytes are wiped before the buffer is released, because clearing the string only
        // frees it.
        if (outPrivateKey->data != nullptr) OPENSSL_cleanse(outPrivateKey->data, outPrivateKey->length);
        UA_ByteString_clear(outPrivateKey);
        UA_ByteString_clear(outCertificate);
    }
    return status;
}

/* ------------------------------------------------------------------------------------------ */

UA_StatusCode UA_parseEndpointUrl(const UA_String *endpointUrl, UA_String *outHostname, UA_UInt16 *outPort,
                                  UA_String *outPath) {
    if (endpointUrl == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    static constexpr std::string_view schemes[] = {"opc.tcp", "opc.udp", "opc.eth",   "opc.mqtt",
                                                   "opc.wss", "opc.ws",  "opc.https", "opc.http"};
    const std::string_view url = textOf(*endpointUrl);
    if (url.find('\0') != std::string_view::npos) return UA_STATUSCODE_BADTCPENDPOINTURLINVALID;
    const size_t separator = url.find("://");
    if (separator == std::string_view::npos) return UA_STATUSCODE_BADTCPENDPOINTURLINVALID;
    const std::string_view scheme = url.substr(0, separator);
    bool known = false;
    // The whole scheme has to match, including its case, so "OPC.TCP" and "opc.tcpx" are unknown.
    for (std::string_view s : schemes) known = known || s == scheme;
    if (!known) return UA_STATUSCODE_BADTCPENDPOINTURLINVALID;

    size_t pos = separator + 3;
    size_t hostStart = pos;
    size_t hostEnd = pos;
    if (pos < url.size() && url[pos] == '[') {
        const size_t close = url.find(']', pos);
        if (close == std::string_view::npos || close == pos + 1) return UA_STATUSCODE_BADTCPENDPOINTURLINVALID;
        hostEnd = close + 1;
    } else {
        hostEnd = url.find_first_of(":/", pos);
        if (hostEnd == std::string_view::npos) hostEnd = url.size();
    }
    if (hostEnd == hostStart) return UA_STATUSCODE_BADTCPENDPOINTURLINVALID;
    pos = hostEnd;
    // Only opc.tcp has a default port here. The other schemes report 0 when the URL names none.
    UA_UInt16 port = scheme == "opc.tcp" ? 4840 : 0;
    if (pos < url.size() && url[pos] == ':') {
        ++pos;
        // When there is no slash, find returns npos, the largest size_t, and the minimum then
        // picks the end of the URL.
        const size_t end = std::min(url.find('/', pos), url.size());
        // At most five digits keep the value at 99999 or below, so the sum below can't overflow
        // before it is compared with 65535. A colon without digits is an error too.
        if (end == pos || end - pos > 5) return UA_STATUSCODE_BADTCPENDPOINTURLINVALID;
        unsigned long value = 0;
        for (size_t i = pos; i < end; ++i) {
            if (url[i] < '0' || url[i] > '9') return UA_STATUSCODE_BADTCPENDPOINTURLINVALID;
            value = value * 10 + static_cast<unsigned long>(url[i] - '0');
        }
        if (value > 65535) return UA_STATUSCODE_BADTCPENDPOINTURLINVALID;
        port = static_cast<UA_UInt16>(value);
        pos = end;
    }
    // This can only trigger after a closing bracket, as in "[::1]x". The other branches stop at a
    // colon, a slash or the end.
    if (pos < url.size() && url[pos] != '/') return UA_STATUSCODE_BADTCPENDPOINTURLINVALID;
    if (outHostname != nullptr) {
        outHostname->length = hostEnd - hostStart;
        outHostname->data = endpointUrl->data + hostStart;
    }
    if (outPort != nullptr) *outPort = port;
    if (outPath != nullptr) {
        const size_t pathStart = pos < url.size() ? pos + 1 : url.size();
        outPath->length = url.size() - pathStart;
        outPath->data = outPath->length > 0 ? endpointUrl->data + pathStart : nullptr;
    }
    return UA_STATUSCODE_GOOD;
}

} // extern "C"
