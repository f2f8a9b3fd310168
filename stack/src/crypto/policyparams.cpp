// The table of security policies with their algorithms and sizes, and key derivation.
#include "crypto/policyparams.hpp"

namespace ua::crypto {

namespace {

// Keeps a constant table of security policies and turns agreed secrets into symmetric keys sized
// by it. The two lookups hand out pointers into the table, and the entry found is then passed to
// one of the two derivations. Both ask their key derivation function for exactly as many bytes as
// the entry's signing key, encrypting key and block lengths add up to. A shared helper then cuts
// that output into the two keys and the IV.
constexpr std::string_view kRsaSha1 = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
constexpr std::string_view kRsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
constexpr std::string_view kRsaPssSha256 = "http://opcfoundation.org/UA/security/rsa-pss-sha2-256";
constexpr std::string_view kEcdsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256";
constexpr std::string_view kRsa15 = "http://www.w3.org/2001/04/xmlenc#rsa-1_5";
constexpr std::string_view kRsaOaep = "http://www.w3.org/2001/04/xmlenc#rsa-oaep";
constexpr std::string_view kRsaOaepSha256 = "http://opcfoundation.org/UA/security/rsa-oaep-sha2-256";

// Rows are filled by position, so the values must follow the member order of PolicyParams. The
// symmetric lengths count bytes, the asymmetric limits count bits.
const PolicyParams kPolicies[] = {
    {PolicyId::None, "http://opcfoundation.org/UA/SecurityPolicy#None", "None", false, Hash::Sha1, 0, 0, 1, 0,
     SignScheme::RsaPkcs1Sha1, RsaPadding::Pkcs1v15, 0, 0, false, "", ""},
    {PolicyId::Basic128Rsa15, "http://opcfoundation.org/UA/SecurityPolicy#Basic128Rsa15", "Basic128Rsa15", false,
     Hash::Sha1, 16, 16, 16, 16, SignScheme::RsaPkcs1Sha1, RsaPadding::Pkcs1v15, 1024, 2048, true, kRsaSha1, kRsa15},
    {PolicyId::Basic256, "http://opcfoundation.org/UA/SecurityPolicy#Basic256", "Basic256", false, Hash::Sha1, 24, 32,
     16, 32, SignScheme::RsaPkcs1Sha1, RsaPadding::OaepSha1, 1024, 2048, true, kRsaSha1, kRsaOaep},
    {PolicyId::Basic256Sha256, "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256", "Basic256Sha256", false,
     Hash::Sha256, 32, 32, 16, 32, SignScheme::RsaPkcs1Sha256, RsaPadding::OaepSha1, 2048, 4096, false, kRsaSha256,
     kRsaOaep},
    {PolicyId::Aes128Sha256RsaOaep, "http://opcfoundation.org/UA/SecurityPolicy#Aes128_Sha256_RsaOaep",
     "Aes128_Sha256_RsaOaep", false, Hash::Sha256, 32, 16, 16, 32, SignScheme::RsaPkcs1Sha256, RsaPadding::OaepSha1,
     2048, 4096, false, kRsaSha256, kRsaOaep},
    {PolicyId::Aes256Sha256RsaPss, "http://opcfoundation.org/UA/SecurityPolicy#Aes256_Sha256_RsaPss",
     "Aes256_Sha256_RsaPss", false, Hash::Sha256, 32, 32, 16, 32, SignScheme::RsaPssSha256, RsaPadding::OaepSha256,
     2048, 4096, false, kRsaPssSha256, kRsaOaepSha256},
    {PolicyId::EccNistP256, "http://opcfoundation.org/UA/SecurityPolicy#ECC_nistP256", "ECC_nistP256", true,
     Hash::Sha256, 32, 16, 16, 64, SignScheme::EcdsaSha256, RsaPadding::Pkcs1v15, 256, 256, false, kEcdsaSha256, ""},
};

} // namespace

// The result points into the static table, so it stays valid and must not be freed; an id without
// a row gives null.
const PolicyParams *findPolicy(PolicyId id) {
    for (const PolicyParams &p : kPolicies) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

// Compares the whole string, case included, so a short name such as "Basic256" finds nothing and
// gives null.
const PolicyParams *findPolicyByUri(std::string_view uri) {
    for (const PolicyParams &p : kPolicies) {
        if (p.uri == uri) return &p;
    }
    return nullptr;
}

namespace {

// The cutting order is part of the key agreement: both peers must use the same one. For Basic256
// the lengths 24, 32 and 16 make bytes 0-23 the signing key, 24-55 the encrypting key and 56-71
// the IV.
DerivedKeys split(const PolicyParams &params, const Bytes &material) {
    DerivedKeys keys;
    const size_t need = params.signingKeyLength + params.encryptingKeyLength + params.blockSize;
    // Material of any other length, including none, leaves all three keys empty instead of partly
    // filled, and keeps the iterators below in range.
    if (material.size() != need) return keys;
    auto at = material.begin();
    keys.signingKey.assign(at, at + static_cast<std::ptrdiff_t>(params.signingKeyLength));
    at += static_cast<std::ptrdiff_t>(params.signingKeyLength);
    keys.encryptingKey.assign(at, at + static_cast<std::ptrdiff_t>(params.encryptingKeyLength));
    at += static_cast<std::ptrdiff_t>(params.encryptingKeyLength);
    keys.iv.assign(at, at + static_cast<std::ptrdiff_t>(params.blockSize));
    return keys;
}

} // namespace

DerivedKeys deriveKeys(const PolicyParams &params, View secret, View seed) {
    const size_t need = params.signingKeyLength + params.encryptingKeyLength + params.blockSize;
    return split(params, pHash(params.symmetricHash, secret, seed, need));
}

DerivedKeys deriveEccKeys(const PolicyParams &params, View sharedSecret, View clientNonce, View serverNonce,
                          bool clientKeys) {
    const size_t need = params.signingKeyLength + params.encryptingKeyLength + params.blockSize;
    Bytes salt;
    // Low byte first: for ECC_nistP256 the length is 32 + 16 + 16 = 64, so the salt starts with
    // 0x40, 0x00.
    salt.push_back(static_cast<uint8_t>(need & 0xFF));
    salt.push_back(static_cast<uint8_t>((need >> 8) & 0xFF));
    const std::string_view label = clientKeys ? "opcua-client" : "opcua-server";
    salt.insert(salt.end(), label.begin(), label.end());
    // The nonce of the side that owns the keys goes first, so swapped arguments change the salt
    // and with it every derived byte.
    const View first = clientKeys ? clientNonce : serverNonce;
    const View second = clientKeys ? serverNonce : clientNonce;
    salt.insert(salt.end(), first.begin(), first.end());
    salt.insert(salt.end(), second.begin(), second.end());
    return split(params, hkdf(params.symmetricHash, view(salt), sharedSecret, view(salt), need));
}

} // namespace ua::crypto
