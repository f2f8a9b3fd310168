// The cryptographic primitives of the secure channel over OpenSSL 3.
#include "crypto/crypto.hpp"

#include <climits>
#include <cstring>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

namespace ua::crypto {

namespace {

struct CtxFree {
    void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
struct BioFree {
    void operator()(BIO *b) const { BIO_free(b); }
};
struct SigFree {
    void operator()(ECDSA_SIG *s) const { ECDSA_SIG_free(s); }
};
struct KdfFree {
    void operator()(EVP_KDF *k) const { EVP_KDF_free(k); }
};
struct KdfCtxFree {
    void operator()(EVP_KDF_CTX *k) const { EVP_KDF_CTX_free(k); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using Bio = std::unique_ptr<BIO, BioFree>;
using Sig = std::unique_ptr<ECDSA_SIG, SigFree>;

// Sha1 is the only value tested, so everything else maps to SHA-256. hashLength makes the same
// choice and has to change together with this function.
const EVP_MD *md(Hash hash) { return hash == Hash::Sha1 ? EVP_sha1() : EVP_sha256(); }

// Given to the PEM readers in place of OpenSSL's default callback, which would prompt on the
// terminal and block the process. Returning -1 makes reading an encrypted PEM fail instead.
int noPassword(char *, int, int, void *) { return -1; }

// Many OpenSSL calls take lengths as int. Checking before the cast keeps a large size from turning
// negative or being cut short.
bool fitsInt(size_t n) { return n <= static_cast<size_t>(INT_MAX); }

// Size in bytes of one P-256 coordinate, and of r and s in a signature.
constexpr size_t kP256Field = 32;

} // namespace

size_t hashLength(Hash hash) { return hash == Hash::Sha1 ? 20 : 32; }

// Hashes into a buffer large enough for any digest and then shrinks it to the real length. An
// empty result means failure, since no digest has length zero.
Bytes digest(Hash hash, View data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &length, md(hash), nullptr) != 1) {
        ERR_clear_error();
        return {};
    }
    out.resize(length);
    return out;
}

// Follows the same convention as digest: the result is cut to the hash length, and an empty one
// signals an error that callers must check.
Bytes hmac(Hash hash, View key, View data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (!fitsInt(key.size()) || HMAC(md(hash), key.data(), static_cast<int>(key.size()), data.data(), data.size(),
                                     out.data(), &length) == nullptr) {
        ERR_clear_error();
        return {};
    }
    out.resize(length);
    return out;
}

// CRYPTO_memcmp takes the same time wherever the first difference lies, so timing doesn't reveal
// how many leading bytes of a MAC were right. The early exits depend only on the lengths.
bool equalConstantTime(View a, View b) {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool hmacVerify(Hash hash, View key, View data, View mac) {
    const Bytes expected = hmac(hash, key, data);
    // Two empty views compare as equal, so without the first test a failed computation would
    // accept an empty MAC.
    return !expected.empty() && equalConstantTime(view(expected), mac);
}

// The P_hash expansion of TLS: A(0) is the seed, A(i) is the HMAC of A(i-1), and each output block
// is the HMAC of A(i) followed by the seed. For 80 bytes with SHA-256, three rounds give 96 bytes,
// which are cut to 80. Empty means failure, or that length was 0.
Bytes pHash(Hash hash, View secret, View seed, size_t length) {
    Bytes out;
    // The last round can overshoot by up to one block, and reserving for it avoids reallocations
    // that would leave copies of key material behind.
    out.reserve(length + hashLength(hash));
    Bytes a(seed.begin(), seed.end()); // A(0)
    Bytes input;
    while (out.size() < length) {
        a = hmac(hash, secret, view(a)); // A(i)
        if (a.empty()) return {};
        input.assign(a.begin(), a.end());
        input.insert(input.end(), seed.begin(), seed.end());
        const Bytes block = hmac(hash, secret, view(input));
        if (block.empty()) return {};
        out.insert(out.end(), block.begin(), block.end());
    }
    out.resize(length);
    return out;
}

// Runs HKDF in its default mode, extract followed by expand. The standard caps the output at 255
// hash blocks, which is 8160 bytes for SHA-256, and a longer request fails with an empty result.
Bytes hkdf(Hash hash, View salt, View ikm, View info, size_t length) {
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf) return {};
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) return {};
    const char *digestName = hash == Hash::Sha1 ? "SHA1" : "SHA256";
    OSSL_PARAM params[5];
    size_t n = 0;
    // The parameters only point at the caller's buffers, which must stay alive until the
    // derivation below. A length of 0 for a text parameter lets OpenSSL measure the string. The
    // array has room for these four entries and the end marker.
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char *>(digestName), 0);
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t *>(ikm.data()), ikm.size());
    params[n++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t *>(salt.data()), salt.size());
    params[n++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<uint8_t *>(info.data()), info.size());
    params[n] = OSSL_PARAM_construct_end();
    Bytes out(length);
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
        ERR_clear_error();
        return {};
    }
    return out;
}

// The buffer may be used only if this returns true. A length of zero succeeds without touching the
// pointer.
bool randomBytes(uint8_t *out, size_t length) {
    if (length == 0) return true;
    if (!fitsInt(length) || RAND_bytes(out, static_cast<int>(length)) != 1) {
        ERR_clear_error();
        return false;
    }
    return true;
}

// Encrypts or decrypts in place, with AES-128 or AES-256 chosen by the key length. No padding is
// added or removed, so the length must be a multiple of 16. After a failure the buffer may already
// be partly overwritten.
bool aesCbc(bool encrypt, View key, View iv, uint8_t *data, size_t length) {
    const EVP_CIPHER *cipher = key.size() == 16 ? EVP_aes_128_cbc() : key.size() == 32 ? EVP_aes_256_cbc() : nullptr;
    if (cipher == nullptr || iv.size() != 16 || length % 16 != 0 || !fitsInt(length)) return false;
    if (length == 0) return true;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int outLength = 0;
    // Padding is switched off before any data goes in. Otherwise decryption would hold back the
    // last block, and the output length wouldn't equal the input length.
    bool ok = ctx && EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
              EVP_CipherUpdate(ctx.get(), data, &outLength, data, static_cast<int>(length)) == 1 &&
              static_cast<size_t>(outLength) == length;
    int finalLength = 0;
    // With padding off and whole blocks only, the final step has nothing left to write, so any
    // output here counts as an error.
    ok = ok && EVP_CipherFinal_ex(ctx.get(), data + outLength, &finalLength) == 1 && finalLength == 0;
    if (!ok) ERR_clear_error();
    return ok;
}

// Tries PEM first and then DER. Null means empty, encrypted or unreadable input.
Pkey loadPrivateKey(View bytes) {
    if (bytes.empty() || !fitsInt(bytes.size())) return nullptr;
    Bio bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    if (bio) {
        Pkey pem(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassword, nullptr));
        if (pem) return pem;
    }
    // The failed PEM attempt has left entries in the thread's error queue, which would otherwise
    // surface in a later lastError call.
    ERR_clear_error();
    const unsigned char *cursor = bytes.data();
    Pkey der(d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(bytes.size())));
    ERR_clear_error();
    // The decoder moves the cursor past what it read. Requiring it to reach the end refuses DER
    // keys followed by extra bytes.
    if (der && cursor == bytes.data() + bytes.size()) return der;
    return nullptr;
}

// Decodes one certificate from the front of the buffer and tolerates bytes after it. Callers that
// care about them pass consumed, which is written only on success.
Cert loadCertificate(View der, size_t *consumed) {
    if (der.empty() || !fitsInt(der.size())) return nullptr;
    const unsigned char *cursor = der.data();
    Cert cert(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    ERR_clear_error();
    if (cert && consumed != nullptr) *consumed = static_cast<size_t>(cursor - der.data());
    return cert;
}

// Reads certificates laid end to end, in their given order. With certificates of 900 and 1100
// bytes the offset goes 0, 900, 2000 and the loop ends. One unreadable piece discards the whole
// chain, and empty input gives an empty chain as well. Signatures between the certificates aren't
// checked here.
std::vector<Cert> loadCertificateChain(View der) {
    std::vector<Cert> chain;
    size_t offset = 0;
    while (offset < der.size()) {
        size_t used = 0;
        Cert cert = loadCertificate(der.subspan(offset), &used);
        // A step of zero bytes would keep the loop in place forever.
        if (!cert || used == 0) return {};
        chain.push_back(std::move(cert));
        offset += used;
    }
    return chain;
}

// Accepts exactly one certificate. DER must fill the buffer completely; if it doesn't, the bytes
// are tried as PEM.
Cert loadCertificateDerOrPem(View bytes) {
    if (bytes.empty() || !fitsInt(bytes.size())) return nullptr;
    size_t used = 0;
    Cert der = loadCertificate(bytes, &used);
    if (der && used == bytes.size()) return der;
    Bio bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    if (!bio) return nullptr;
    Cert pem(PEM_read_bio_X509(bio.get(), nullptr, noPassword, nullptr));
    ERR_clear_error();
    if (!pem) return nullptr;
    char c = 0;
    // The BIO now stands just behind the PEM block. Only whitespace may follow, so a file with a
    // second certificate is refused instead of being quietly cut to the first.
    while (BIO_read(bio.get(), &c, 1) == 1) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return nullptr;
    }
    ERR_clear_error();
    return pem;
}

// Encodes in two passes, first to learn the length and then to fill the buffer. Empty means
// failure.
Bytes certificateDer(X509 *cert) {
    const int length = i2d_X509(cert, nullptr);
    if (length <= 0) return {};
    Bytes out(static_cast<size_t>(length));
    // i2d_X509 advances the pointer it is given, so it gets a separate cursor.
    unsigned char *cursor = out.data();
    if (i2d_X509(cert, &cursor) != length) return {};
    return out;
}

// X509_get_pubkey returns a reference of its own, so the key remains valid after the certificate
// is freed. Null means that the key couldn't be decoded.
Pkey publicKey(X509 *cert) {
    EVP_PKEY *key = X509_get_pubkey(cert);
    ERR_clear_error();
    return Pkey(key);
}

bool isRsa(EVP_PKEY *key) { return key != nullptr && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA; }

// An EC key on another curve gives false. This matters because the signature and point code relies
// on fixed 32-byte fields.
bool isEcP256(EVP_PKEY *key) {
    if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return false;
    char name[64] = {0};
    size_t length = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof(name), &length) != 1) {
        ERR_clear_error();
        return false;
    }
    // The same curve has two common names, and which one a key reports can depend on how it was
    // made.
    return std::strcmp(name, "prime256v1") == 0 || std::strcmp(name, "P-256") == 0;
}

// Rounds the bit count up to whole bytes: 2048 bits give 256. For RSA this is also the size of one
// cipher block and of a signature.
size_t keyLength(EVP_PKEY *key) {
    if (key == nullptr) return 0;
    const int bits = EVP_PKEY_get_bits(key);
    return bits > 0 ? (static_cast<size_t>(bits) + 7) / 8 : 0;
}

bool samePublicKey(EVP_PKEY *a, EVP_PKEY *b) {
    const bool same = a != nullptr && b != nullptr && EVP_PKEY_eq(a, b) == 1;
    ERR_clear_error();
    return same;
}

// The bytes each RSA block loses to its padding. For OAEP this is two hash lengths plus two.
size_t rsaPaddingOverhead(RsaPadding padding) {
    switch (padding) {
    case RsaPadding::Pkcs1v15: return 11;
    case RsaPadding::OaepSha1: return 42;   // 2 * 20 + 2
    case RsaPadding::OaepSha256: return 66; // 2 * 32 + 2
    }
    return 0;
}

// Largest plaintext per block. A 2048-bit key holds 256 - 11 = 245 bytes with PKCS#1 v1.5, 214
// with OAEP-SHA1 and 190 with OAEP-SHA256. Zero means the key is null or too small for the
// padding.
size_t rsaPlainBlockSize(EVP_PKEY *key, RsaPadding padding) {
    const size_t length = keyLength(key);
    const size_t overhead = rsaPaddingOverhead(padding);
    return length > overhead ? length - overhead : 0;
}

namespace {

// Must run after the encrypt or decrypt init, which the context needs before it accepts these
// options. OAEP uses a hash in two places, for the label and for the MGF1 mask, and both are set
// so that they match.
bool setRsaPadding(EVP_PKEY_CTX *ctx, RsaPadding padding) {
    switch (padding) {
    case RsaPadding::Pkcs1v15: return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1;
    case RsaPadding::OaepSha1:
        return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
               EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1()) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha1()) == 1;
    case RsaPadding::OaepSha256:
        return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
               EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) == 1 &&
               EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) == 1;
    }
    return false;
}

} // namespace

// Splits the plaintext into blocks and encrypts each one separately. With a 2048-bit key and
// OAEP-SHA1, 500 bytes become pieces of 214, 214 and 72, giving 3 * 256 = 768 bytes. Empty input
// succeeds with empty output. On failure the output is empty.
bool rsaEncrypt(EVP_PKEY *key, RsaPadding padding, View plain, Bytes &cipher) {
    cipher.clear();
    if (!isRsa(key)) return false;
    const size_t block = rsaPlainBlockSize(key, padding);
    const size_t length = keyLength(key);
    if (block == 0) return false;
    PkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 || !setRsaPadding(ctx.get(), padding)) {
        ERR_clear_error();
        return false;
    }
    const size_t blocks = (plain.size() + block - 1) / block;
    cipher.resize(blocks * length);
    for (size_t i = 0; i < blocks; ++i) {
        const size_t offset = i * block;
        const size_t chunk = std::min(block, plain.size() - offset);
        // OpenSSL reads this as the buffer capacity and overwrites it with the written length, so
        // it is reset for every block.
        size_t outLength = length;
        if (EVP_PKEY_encrypt(ctx.get(), cipher.data() + i * length, &outLength, plain.data() + offset, chunk) != 1 ||
            outLength != length) {
            ERR_clear_error();
            cipher.clear();
            return false;
        }
    }
    return true;
}

// Reverses rsaEncrypt by decrypting one key length at a time and joining the results. Blocks may
// yield different lengths, so the plaintext size is known only at the end. The ciphertext must be
// a whole number of blocks.
bool rsaDecrypt(EVP_PKEY *key, RsaPadding padding, View cipher, Bytes &plain) {
    plain.clear();
    if (!isRsa(key)) return false;
    const size_t length = keyLength(key);
    if (length == 0 || cipher.size() % length != 0) return false;
    PkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 || !setRsaPadding(ctx.get(), padding)) {
        ERR_clear_error();
        return false;
    }
    Bytes block(length);
    for (size_t offset = 0; offset < cipher.size(); offset += length) {
        size_t outLength = length;
        if (EVP_PKEY_decrypt(ctx.get(), block.data(), &outLength, cipher.data() + offset, length) != 1) {
            ERR_clear_error();
            plain.clear();
            return false;
        }
        plain.insert(plain.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(outLength));
    }
    OPENSSL_cleanse(block.data(), block.size());
    return true;
}

// The exact size that sign produces and verify demands. Zero means that key type and scheme don't
// fit together.
size_t signatureSize(EVP_PKEY *key, SignScheme scheme) {
    if (scheme == SignScheme::EcdsaSha256) return isEcP256(key) ? 2 * kP256Field : 0;
    return isRsa(key) ? keyLength(key) : 0;
}

namespace {

// Sets up signing and verification in one place so that both sides use the same hash and padding.
// The pctx obtained here belongs to mctx and must not be freed.
bool prepareSign(EVP_MD_CTX *mctx, EVP_PKEY *key, SignScheme scheme, bool signing) {
    EVP_PKEY_CTX *pctx = nullptr;
    const EVP_MD *digestType = scheme == SignScheme::RsaPkcs1Sha1 ? EVP_sha1() : EVP_sha256();
    const int init = signing ? EVP_DigestSignInit(mctx, &pctx, digestType, nullptr, key)
                             : EVP_DigestVerifyInit(mctx, &pctx, digestType, nullptr, key);
    if (init != 1) return false;
    switch (scheme) {
    case SignScheme::RsaPkcs1Sha1:
    case SignScheme::RsaPkcs1Sha256: return EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1;
    case SignScheme::RsaPssSha256:
        // Signing uses a salt as long as the hash, 32 bytes. Verification reads the salt length
        // from the signature itself, so peers that chose another length are accepted.
        return EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
               EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()) == 1 &&
               EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, signing ? RSA_PSS_SALTLEN_DIGEST : RSA_PSS_SALTLEN_AUTO) == 1;
    case SignScheme::EcdsaSha256: return true;
    }
    return false;
}

} // namespace

// RSA signatures are returned as OpenSSL makes them. ECDSA ones are converted from DER to the
// fixed form r followed by s, 64 bytes. On failure the signature is empty.
bool sign(EVP_PKEY *key, SignScheme scheme, View data, Bytes &signature) {
    signature.clear();
    const bool ecdsa = scheme == SignScheme::EcdsaSha256;
    if (ecdsa ? !isEcP256(key) : !isRsa(key)) return false;
    MdCtx mctx(EVP_MD_CTX_new());
    size_t length = 0;
    if (!mctx || !prepareSign(mctx.get(), key, scheme, true) ||
        EVP_DigestSign(mctx.get(), nullptr, &length, data.data(), data.size()) != 1) {
        ERR_clear_error();
        return false;
    }
    Bytes raw(length);
    if (EVP_DigestSign(mctx.get(), raw.data(), &length, data.data(), data.size()) != 1) {
        ERR_clear_error();
        return false;
    }
    raw.resize(length);
    if (!ecdsa) {
        signature = std::move(raw);
        return true;
    }
    const unsigned char *cursor = raw.data();
    Sig sig(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(raw.size())));
    if (!sig) {
        ERR_clear_error();
        return false;
    }
    const BIGNUM *r = nullptr;
    const BIGNUM *s = nullptr;
    // r and s remain owned by sig and must not be freed here.
    ECDSA_SIG_get0(sig.get(), &r, &s);
    signature.resize(2 * kP256Field);
    // The pad variant fills up with leading zeros. An r that needs only 31 bytes still takes 32,
    // so s always starts at offset 32.
    if (BN_bn2binpad(r, signature.data(), kP256Field) != static_cast<int>(kP256Field) ||
        BN_bn2binpad(s, signature.data() + kP256Field, kP256Field) != static_cast<int>(kP256Field)) {
        signature.clear();
        return false;
    }
    return true;
}

// Returns false for a bad signature and for an error alike. For ECDSA it rebuilds the DER form
// that OpenSSL expects from the 64-byte r and s.
bool verify(EVP_PKEY *key, SignScheme scheme, View data, View signature) {
    const bool ecdsa = scheme == SignScheme::EcdsaSha256;
    if (ecdsa ? !isEcP256(key) : !isRsa(key)) return false;
    // This has to come before the split below, which reads 64 bytes without further checks.
    if (signature.size() != signatureSize(key, scheme)) return false;
    Bytes der;
    View checked = signature;
    if (ecdsa) {
        Sig sig(ECDSA_SIG_new());
        BIGNUM *r = BN_bin2bn(signature.data(), kP256Field, nullptr);
        BIGNUM *s = BN_bin2bn(signature.data() + kP256Field, kP256Field, nullptr);
        // ECDSA_SIG_set0 takes over r and s only when it succeeds. In every other case they still
        // belong to this function and are freed here, and BN_free accepts null.
        if (!sig || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
            BN_free(r);
            BN_free(s);
            ERR_clear_error();
            return false;
        }
        const int length = i2d_ECDSA_SIG(sig.get(), nullptr);
        if (length <= 0) return false;
        der.resize(static_cast<size_t>(length));
        unsigned char *cursor = der.data();
        i2d_ECDSA_SIG(sig.get(), &cursor);
        checked = view(der);
    }
    MdCtx mctx(EVP_MD_CTX_new());
    const bool ok = mctx && prepareSign(mctx.get(), key, scheme, false) &&
                    EVP_DigestVerify(mctx.get(), checked.data(), checked.size(), data.data(), data.size()) == 1;
    ERR_clear_error();
    return ok;
}

Pkey ecGenerateP256() {
    Pkey key(EVP_EC_gen("prime256v1"));
    ERR_clear_error();
    return key;
}

// Returns x followed by y, 64 bytes, by dropping the leading 0x04 that marks an uncompressed
// point. ecFromPublicPoint is the inverse.
Bytes ecPublicPoint(EVP_PKEY *key) {
    if (!isEcP256(key)) return {};
    uint8_t point[1 + 2 * kP256Field];
    size_t length = 0;
    // A compressed point would have only 33 bytes, so the length test also rules that form out.
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof(point), &length) != 1 ||
        length != sizeof(point) || point[0] != 0x04) {
        ERR_clear_error();
        return {};
    }
    return Bytes(point + 1, point + sizeof(point));
}

// Builds a public key from 64 bytes of x and y as received from a peer. Null means a wrong length
// or coordinates that don't form a valid P-256 key.
Pkey ecFromPublicPoint(View xy) {
    if (xy.size() != 2 * kP256Field) return nullptr;
    uint8_t point[1 + 2 * kP256Field];
    point[0] = 0x04;
    std::memcpy(point + 1, xy.data(), xy.size());
    OSSL_PARAM params[3];
    params[0] = OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char *>("prime256v1"), 0);
    params[1] = OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point, sizeof(point));
    params[2] = OSSL_PARAM_construct_end();
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY *key = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    // Ownership is taken before the check, so a rejected key is released on return.
    Pkey result(key);
    // The point must lie on the curve.
    PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, result.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    return result;
}

// Yields the raw shared secret, the 32-byte x coordinate. It isn't uniformly random and is meant
// as input for a key derivation such as hkdf. Both keys must be on P-256.
bool ecdh(EVP_PKEY *privateKey, EVP_PKEY *peer, Bytes &secret) {
    secret.clear();
    if (!isEcP256(privateKey) || !isEcP256(peer)) return false;
    PkeyCtx ctx(EVP_PKEY_CTX_new(privateKey, nullptr));
    size_t length = 0;
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer) != 1 ||
        EVP_PKEY_derive(ctx.get(), nullptr, &length) != 1) {
        ERR_clear_error();
        return false;
    }
    secret.resize(length);
    if (EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1) {
        ERR_clear_error();
        secret.clear();
        return false;
    }
    secret.resize(length);
    return true;
}

// Padding needed so that data, size byte, optional extra size byte and signature fill whole
// blocks. With 100 data bytes, a 32-byte signature and 16-byte blocks, the total is 133, the
// remainder 5 and the padding 11, giving 144.
size_t paddingLength(size_t bytesToEncrypt, size_t signatureSize, size_t blockSize, bool extraPaddingByte) {
    if (blockSize == 0) return 0;
    const size_t total = bytesToEncrypt + 1 + (extraPaddingByte ? 1 : 0) + signatureSize;
    // The outer remainder turns a full block into 0 when the total is already aligned.
    return (blockSize - total % blockSize) % blockSize;
}

// The size byte has the same value as the padding bytes, so one memset of paddingSize + 1 covers
// both. A size of 11 writes twelve bytes of 0x0B. With the extra byte, 300 (0x012C) writes 301
// bytes of 0x2C and then 0x01. Without it, the size must not exceed 255, and out must have room
// for all of these bytes.
void writePadding(uint8_t *out, size_t paddingSize, bool extraPaddingByte) {
    const uint8_t low = static_cast<uint8_t>(paddingSize & 0xFF);
    std::memset(out, low, paddingSize + 1);
    if (extraPaddingByte) out[paddingSize + 1] = static_cast<uint8_t>((paddingSize >> 8) & 0xFF);
}

// Reads the padding from its end, so length must stop right after the last size byte, with the
// signature already excluded. region is set only on success.
bool readPadding(const uint8_t *plain, size_t length, bool extra, size_t &region) {
    if (length < (extra ? 2u : 1u)) return false;
    size_t paddingSize = 0;
    size_t sizeIndex = 0;
    if (extra) {
        // The high byte is last: 0x2C followed by 0x01 gives 0x012C, or 300.
        paddingSize = (static_cast<size_t>(plain[length - 1]) << 8) | plain[length - 2];
        sizeIndex = length - 2;
    } else {
        paddingSize = plain[length - 1];
        sizeIndex = length - 1;
    }
    // Keeps the start index of the loop below from wrapping under zero when the size claims more
    // bytes than there are.
    if (paddingSize > sizeIndex) return false;
    const uint8_t low = static_cast<uint8_t>(paddingSize & 0xFF);
    uint8_t diff = 0;
    // Differences are collected and judged once after the loop, so its length doesn't depend on
    // where the first wrong byte is.
    for (size_t i = sizeIndex - paddingSize; i < sizeIndex; ++i) diff |= static_cast<uint8_t>(plain[i] ^ low);
    if (diff != 0) return false;
    region = paddingRegion(paddingSize, extra);
    return true;
}

// Returns the oldest queued error, usually the root cause, and drops the rest. It must be called
// before anything else clears the queue, and a second call finds nothing and gives "unknown
// error".
std::string lastError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown error";
    char text[256];
    ERR_error_string_n(code, text, sizeof(text));
    return text;
}

} // namespace ua::crypto
