// The algorithms and sizes of each security policy, and its key derivation.
#pragma once

#include "crypto/crypto.hpp"

#include <string_view>

namespace ua::crypto {

enum class PolicyId {
    None,
    Basic128Rsa15,
    Basic256,
    Basic256Sha256,
    Aes128Sha256RsaOaep,
    Aes256Sha256RsaPss,
    EccNistP256
};

struct PolicyParams {
    PolicyId id;
    std::string_view uri;
    std::string_view shortName; // the fragment of the URI
    bool ecc;
    Hash symmetricHash; // HMAC of the symmetric signature and the key derivation
    size_t signingKeyLength;
    size_t encryptingKeyLength; // AES key length
    size_t blockSize;           // AES block and IV length
    size_t nonceLength;         // secure channel nonce (ECC: the ephemeral public key)
    SignScheme asymmetricSign;
    RsaPadding asymmetricEncryption; // unused for ECC
    size_t minAsymmetricKeyBits;
    size_t maxAsymmetricKeyBits;
    bool deprecated;
    // The signature scheme of the certificates the policy expects (reported as the certificate signing algorithm).
    std::string_view asymmetricSignatureUri;
    std::string_view asymmetricEncryptionUri;
};

constexpr std::string_view kPolicyUriPrefix = "http://opcfoundation.org/UA/SecurityPolicy#";

const PolicyParams *findPolicy(PolicyId id);
// By full URI.
const PolicyParams *findPolicyByUri(std::string_view uri);

struct DerivedKeys {
    Bytes signingKey;
    Bytes encryptingKey;
    Bytes iv;
};

// RSA policies: the keys of the side that sends with them. Client keys: secret = server nonce, seed = client
// nonce; server keys the other way round. Empty keys when the derivation fails.
DerivedKeys deriveKeys(const PolicyParams &params, View secret, View seed);

// ECC policies: HKDF over the shared secret with salt = info = L | "opcua-client" | clientNonce | serverNonce for
// the client keys and L | "opcua-server" | serverNonce | clientNonce for the server keys (L the length of the key
// material as a little-endian UInt16).
DerivedKeys deriveEccKeys(const PolicyParams &params, View sharedSecret, View clientNonce, View serverNonce,
                          bool clientKeys);

} // namespace ua::crypto
