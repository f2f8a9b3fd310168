// Cryptographic primitives of the secure channel over OpenSSL 3: digests, HMAC, the P_SHA and HKDF key
// derivations, AES-CBC, RSA (PKCS#1 v1.5, OAEP, PSS), ECDSA and ECDH on nistP256, and the message padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace ua::crypto {

using Bytes = std::vector<uint8_t>;
using View = std::span<const uint8_t>;

inline View view(const Bytes &b) { return View(b.data(), b.size()); }
inline View view(const uint8_t *data, size_t length) { return View(data, length); }

struct PkeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509 *cert) const { X509_free(cert); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

enum class Hash { Sha1, Sha256 };

size_t hashLength(Hash hash);
Bytes digest(Hash hash, View data);
Bytes hmac(Hash hash, View key, View data);
// Compares the HMAC of data with mac in constant time.
bool hmacVerify(Hash hash, View key, View data, View mac);
// Constant-time comparison of two byte ranges (false when the lengths differ).
bool equalConstantTime(View a, View b);

// The P_hash function of the secure channel key derivation: HMAC(secret, A(i) | seed) with A(0) = seed and
// A(i) = HMAC(secret, A(i-1)), truncated to length bytes.
Bytes pHash(Hash hash, View secret, View seed, size_t length);
// HKDF extract and expand (RFC 5869).
Bytes hkdf(Hash hash, View salt, View ikm, View info, size_t length);

// Cryptographic random bytes; false when the generator fails.
bool randomBytes(uint8_t *out, size_t length);

// AES-CBC in place without padding (the caller pads to the block size). The key is 16 or 32 bytes, the IV
// 16 bytes, the length a multiple of 16.
bool aesCbc(bool encrypt, View key, View iv, uint8_t *data, size_t length);

// Keys and certificates.
// A private key in PEM or DER (PKCS#1, PKCS#8 or SEC1); null when it cannot be read. Encrypted PEM keys are
// refused: no password is asked for.
Pkey loadPrivateKey(View bytes);
// The first certificate of DER bytes (a chain may follow); null when the bytes do not start with one.
Cert loadCertificate(View der, size_t *consumed = nullptr);
// Every certificate of a DER chain; empty when any part cannot be decoded.
std::vector<Cert> loadCertificateChain(View der);
// A certificate in DER or PEM (exactly one certificate, trailing whitespace allowed after PEM).
Cert loadCertificateDerOrPem(View bytes);
Bytes certificateDer(X509 *cert);
// The certificate's public key (a new reference).
Pkey publicKey(X509 *cert);
bool isRsa(EVP_PKEY *key);
bool isEcP256(EVP_PKEY *key);
// Modulus length in bytes for RSA, field length for EC.
size_t keyLength(EVP_PKEY *key);
// Whether the two keys have the same public part.
bool samePublicKey(EVP_PKEY *a, EVP_PKEY *b);

// RSA encryption with the schemes of the security policies, block by block.
enum class RsaPadding { Pkcs1v15, OaepSha1, OaepSha256 };
size_t rsaPaddingOverhead(RsaPadding padding);
// Plain-text bytes per cipher block (the key length less the padding overhead).
size_t rsaPlainBlockSize(EVP_PKEY *key, RsaPadding padding);
bool rsaEncrypt(EVP_PKEY *publicKey, RsaPadding padding, View plain, Bytes &cipher);
// The cipher text must be a whole number of key-length blocks.
bool rsaDecrypt(EVP_PKEY *privateKey, RsaPadding padding, View cipher, Bytes &plain);

// Signatures. ECDSA signatures are the fixed-length concatenation r | s (32 bytes each for nistP256).
enum class SignScheme { RsaPkcs1Sha1, RsaPkcs1Sha256, RsaPssSha256, EcdsaSha256 };
size_t signatureSize(EVP_PKEY *key, SignScheme scheme);
bool sign(EVP_PKEY *privateKey, SignScheme scheme, View data, Bytes &signature);
bool verify(EVP_PKEY *publicKey, SignScheme scheme, View data, View signature);

// nistP256 ephemeral keys for the key agreement: the public key travels as x | y (64 bytes).
Pkey ecGenerateP256();
Bytes ecPublicPoint(EVP_PKEY *key);
Pkey ecFromPublicPoint(View point);
// The x coordinate of the shared point.
bool ecdh(EVP_PKEY *privateKey, EVP_PKEY *peerPublicKey, Bytes &secret);

// Message padding of the secure channel. The padding bytes all hold the low byte of the padding size, the
// size byte repeats it, and with an extra padding byte (asymmetric keys above 2048 bits) the high byte follows.
// paddingLength returns the size so that headerAndBody + padding + size byte(s) + signatureSize is a
// multiple of blockSize.
size_t paddingLength(size_t bytesToEncrypt, size_t signatureSize, size_t blockSize, bool extraPaddingByte);
// The number of bytes the padding region takes (padding size + 1, + 1 with the extra byte).
inline size_t paddingRegion(size_t paddingSize, bool extra) { return paddingSize + 1 + (extra ? 1 : 0); }
void writePadding(uint8_t *out, size_t paddingSize, bool extraPaddingByte);
// Reads the padding that ends at plain[length - 1] (the byte before the signature) and checks every padding
// byte; on success the region's length is stored. Runs in time independent of the padding bytes' values.
bool readPadding(const uint8_t *plain, size_t length, bool extraPaddingByte, size_t &region);

// The text of the last OpenSSL error (and the queue cleared); for log lines.
std::string lastError();

} // namespace ua::crypto
