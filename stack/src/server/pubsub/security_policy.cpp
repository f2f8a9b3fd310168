// PubSub message security with AES in counter mode and HMAC-SHA256 signatures (OpenSSL).
#include <ua/pubsub.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr size_t kSigningKeyLength = 32;
constexpr size_t kKeyNonceLength = 4;
constexpr size_t kMessageNonceLength = 8;
constexpr size_t kSignatureSize = 32;
constexpr size_t kBlockSize = 16;

// Holds key material and overwrites it with OPENSSL_cleanse before letting go of it, because a
// plain clear or free would leave the bytes in memory and an ordinary memset on dying storage can
// be optimised away.
struct Secret {
    std::vector<unsigned char> bytes;
    ~Secret() { wipe(); }
    void wipe() {
        if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
        bytes.clear();
    }
    // Wipes first, since a vector assignment alone could free or shorten the old buffer with the
    // previous key still in it. If the copy then throws, the secret is left empty, and the size
    // checks in hmac and ctr refuse to use it.
    void assign(const UA_ByteString &s) {
        wipe();
        bytes.assign(s.data, s.data + s.length);
    }
};

// State of one group, handed out as an opaque pointer by newContext and owned by the caller until
// deleteContext. The key length is copied from the policy, so a group never points back into
// PolicyContext.
struct GroupContext {
    size_t encryptingKeyLength;
    Secret signingKey;
    Secret encryptingKey;
    Secret keyNonce;
    // Empty until setMessageNonce succeeds, and emptied again by setKeys; ctr refuses to run while
    // it is empty. It is a plain vector because the nonce is not a secret.
    std::vector<unsigned char> messageNonce;
};

struct PolicyContext {
    size_t encryptingKeyLength;
};

// A null string, a wrong length, or a null data pointer with a non-zero length all give false, so
// callers may copy n bytes afterwards.
bool lengthIs(const UA_ByteString *s, size_t n) { return s && s->length == n && (n == 0 || s->data); }

UA_StatusCode setKeys(void *groupContext, const UA_ByteString *signingKey, const UA_ByteString *encryptingKey,
                      const UA_ByteString *keyNonce) {
    auto *g = static_cast<GroupContext *>(groupContext);
    if (!g) return UA_STATUSCODE_BADINVALIDARGUMENT;
    // All three lengths are checked before anything is changed, so a rejected call leaves the
    // current keys in use.
    if (!lengthIs(signingKey, kSigningKeyLength) || !lengthIs(encryptingKey, g->encryptingKeyLength) ||
        !lengthIs(keyNonce, kKeyNonceLength))
        return UA_STATUSCODE_BADSECURITYCHECKSFAILED;
    try {
        g->signingKey.assign(*signingKey);
        g->encryptingKey.assign(*encryptingKey);
        g->keyNonce.assign(*keyNonce);
        // A nonce set under the old keys must not carry over, so setMessageNonce has to be called
        // again before the next encrypt or decrypt.
        g->messageNonce.clear();
    } catch (...) {
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode newContext(void *policyContext, const UA_ByteString *signingKey, const UA_ByteString *encryptingKey,
                         const UA_ByteString *keyNonce, void **groupContext) {
    auto *p = static_cast<PolicyContext *>(policyContext);
    if (!p || !groupContext) return UA_STATUSCODE_BADINVALIDARGUMENT;
    auto *g = new (std::nothrow) GroupContext{p->encryptingKeyLength, {}, {}, {}, {}};
    if (!g) return UA_STATUSCODE_BADOUTOFMEMORY;
    // Key validation is left to setKeys. On failure the new group is deleted and *groupContext
    // stays untouched.
    UA_StatusCode rc = setKeys(g, signingKey, encryptingKey, keyNonce);
    if (rc != UA_STATUSCODE_GOOD) {
        delete g;
        return rc;
    }
    *groupContext = g;
    return UA_STATUSCODE_GOOD;
}

void deleteContext(void *groupContext) { delete static_cast<GroupContext *>(groupContext); }

UA_StatusCode setMessageNonce(void *groupContext, const UA_ByteString *nonce) {
    auto *g = static_cast<GroupContext *>(groupContext);
    if (!g || !lengthIs(nonce, kMessageNonceLength)) return UA_STATUSCODE_BADSECURITYCHECKSFAILED;
    g->messageNonce.assign(nonce->data, nonce->data + nonce->length);
    return UA_STATUSCODE_GOOD;
}

// Builds 4 random bytes followed by the sequence number; 0x01020304 gives the tail 04 03 02 01.
// The nonce is only returned, not installed: setMessageNonce does that. The caller owns the buffer
// on success, and earlier contents of out are overwritten without being freed.
UA_StatusCode generateNonce(void *, UA_UInt32 sequenceNumber, UA_ByteString *out) {
    if (!out) return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_ByteString_init(out);
    if (UA_ByteString_allocBuffer(out, kMessageNonceLength) != UA_STATUSCODE_GOOD) return UA_STATUSCODE_BADOUTOFMEMORY;
    if (RAND_bytes(out->data, 4) != 1) {
        UA_ByteString_clear(out);
        return UA_STATUSCODE_BADINTERNALERROR;
    }
    for (int i = 0; i < 4; ++i) // UInt32 in the binary encoding: little endian
        out->data[4 + i] = static_cast<UA_Byte>(sequenceNumber >> (8 * i));
    return UA_STATUSCODE_GOOD;
}

// Shared by sign and verify. The mac buffer must have room for 32 bytes.
UA_StatusCode hmac(const GroupContext &g, const UA_ByteString &message, unsigned char *mac) {
    unsigned int len = 0;
    if (g.signingKey.bytes.size() != kSigningKeyLength) return UA_STATUSCODE_BADINVALIDSTATE;
    // An empty message may have a null data pointer, so a valid pointer is passed along with
    // length 0.
    if (!HMAC(EVP_sha256(), g.signingKey.bytes.data(), static_cast<int>(g.signingKey.bytes.size()),
              message.length ? message.data : reinterpret_cast<const unsigned char *>(""), message.length, mac, &len) ||
        len != kSignatureSize)
        return UA_STATUSCODE_BADINTERNALERROR;
    return UA_STATUSCODE_GOOD;
}

// The caller allocates the signature buffer, and its length must already be exactly 32.
UA_StatusCode sign(void *groupContext, const UA_ByteString *message, UA_ByteString *signature) {
    auto *g = static_cast<GroupContext *>(groupContext);
    if (!g || !message || !signature || signature->length != kSignatureSize || !signature->data)
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    return hmac(*g, *message, signature->data);
}

UA_StatusCode verify(void *groupContext, const UA_ByteString *message, const UA_ByteString *signature) {
    auto *g = static_cast<GroupContext *>(groupContext);
    if (!g || !message || !signature) return UA_STATUSCODE_BADINVALIDARGUMENT;
    // The length must match before the comparison below, which reads a fixed 32 bytes. A wrong
    // length and a wrong signature give the same status.
    if (signature->length != kSignatureSize) return UA_STATUSCODE_BADSECURITYCHECKSFAILED;
    unsigned char mac[kSignatureSize];
    UA_StatusCode rc = hmac(*g, *message, mac);
    if (rc != UA_STATUSCODE_GOOD) return rc;
    // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not show how
    // much of a forged signature was right.
    bool same = CRYPTO_memcmp(mac, signature->data, kSignatureSize) == 0;
    // On a mismatch this buffer holds the correct signature for the message, so it is not left on
    // the stack.
    OPENSSL_cleanse(mac, sizeof mac);
    return same ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADSECURITYCHECKSFAILED;
}

// Counter block: key nonce (4), message nonce (8), block counter (4, big endian, first block 1).
UA_StatusCode ctr(void *groupContext, UA_ByteString *data) {
    auto *g = static_cast<GroupContext *>(groupContext);
    if (!g || !data || (data->length > 0 && !data->data)) return UA_STATUSCODE_BADINVALIDARGUMENT;
    if (g->messageNonce.size() != kMessageNonceLength || g->keyNonce.bytes.size() != kKeyNonceLength ||
        g->encryptingKey.bytes.size() != g->encryptingKeyLength)
        return UA_STATUSCODE_BADINVALIDSTATE;
    // The 32-bit block counter must not wrap within one message.
    if (data->length / kBlockSize >= 0xFFFFFFFFull || data->length > static_cast<size_t>(INT32_MAX))
        return UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED;
    // Empty data succeeds without touching the cipher, but only after the key and nonce checks
    // above.
    if (data->length == 0) return UA_STATUSCODE_GOOD;
    unsigned char iv[kBlockSize];
    std::memcpy(iv, g->keyNonce.bytes.data(), kKeyNonceLength);
    std::memcpy(iv + kKeyNonceLength, g->messageNonce.data(), kMessageNonceLength);
    // A 40-byte payload uses counter values 1, 2 and 3, with only 8 bytes of the third keystream
    // block.
    iv[12] = 0, iv[13] = 0, iv[14] = 0, iv[15] = 1;
    // Length 32 selects AES-256 and anything else AES-128; the two public constructors pass only
    // 16 or 32.
    const EVP_CIPHER *cipher = g->encryptingKeyLength == 32 ? EVP_aes_256_ctr() : EVP_aes_128_ctr();
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return UA_STATUSCODE_BADOUTOFMEMORY;
    int outLen = 0, finalLen = 0;
    // Works in place, with input and output in the same buffer. Counter mode adds no padding, so
    // the length must come out unchanged. The chain stops at the first failing step, and the
    // context is freed either way.
    bool ok = EVP_EncryptInit_ex(ctx, cipher, nullptr, g->encryptingKey.bytes.data(), iv) == 1 &&
              EVP_EncryptUpdate(ctx, data->data, &outLen, data->data, static_cast<int>(data->length)) == 1 &&
              EVP_EncryptFinal_ex(ctx, data->data + outLen, &finalLen) == 1 &&
              static_cast<size_t>(outLen + finalLen) == data->length;
    EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(iv, sizeof iv);
    return ok ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADINTERNALERROR;
}

// Frees what makePolicy allocated, not the policy struct itself or the logger. Group contexts are
// not tracked here, and zeroing also removes the deleteContext pointer, so delete them first.
void clearPolicy(UA_PubSubSecurityPolicy *policy) {
    if (!policy) return;
    delete static_cast<PolicyContext *>(policy->policyContext);
    UA_String_clear(&policy->policyUri);
    std::memset(static_cast<void *>(policy), 0, sizeof *policy);
}

UA_StatusCode makePolicy(UA_PubSubSecurityPolicy *policy, const UA_Logger *logger, const char *uri,
                         size_t encryptingKeyLength) {
    if (!policy) return UA_STATUSCODE_BADINVALIDARGUMENT;
    // Zeroing first means that a later failure leaves clear null, which
    // UA_PubSubConfiguration_clear skips.
    std::memset(static_cast<void *>(policy), 0, sizeof *policy);
    auto *p = new (std::nothrow) PolicyContext{encryptingKeyLength};
    if (!p) return UA_STATUSCODE_BADOUTOFMEMORY;
    policy->policyUri = UA_String_fromChars(uri);
    if (!policy->policyUri.data) {
        delete p;
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    policy->signingKeyLength = kSigningKeyLength;
    policy->encryptingKeyLength = encryptingKeyLength;
    policy->encryptingBlockSize = kBlockSize;
    policy->keyNonceLength = kKeyNonceLength;
    policy->messageNonceLength = kMessageNonceLength;
    policy->signatureSize = kSignatureSize;
    policy->newContext = newContext;
    policy->deleteContext = deleteContext;
    policy->setSecurityKeys = setKeys;
    policy->setMessageNonce = setMessageNonce;
    policy->generateNonce = generateNonce;
    policy->sign = sign;
    policy->verify = verify;
    policy->encrypt = ctr;
    // Counter mode XORs data with a keystream, so the same function both encrypts and decrypts.
    policy->decrypt = ctr;
    policy->clear = clearPolicy;
    policy->policyContext = p;
    policy->logger = logger;
    return UA_STATUSCODE_GOOD;
}

} // namespace

extern "C" UA_StatusCode UA_PubSubSecurityPolicy_Aes128Ctr(UA_PubSubSecurityPolicy *policy, const UA_Logger *logger) {
    return makePolicy(policy, logger, UA_SECURITY_POLICY_PUBSUB_AES128CTR_URI, 16);
}

extern "C" UA_StatusCode UA_PubSubSecurityPolicy_Aes256Ctr(UA_PubSubSecurityPolicy *policy, const UA_Logger *logger) {
    return makePolicy(policy, logger, UA_SECURITY_POLICY_PUBSUB_AES256CTR_URI, 32);
}

extern "C" void UA_PubSubConfiguration_clear(UA_PubSubConfiguration *config) {
    if (!config) return;
    // Each policy is cleared through its own function pointer before the array that holds it is
    // freed.
    for (size_t i = 0; i < config->securityPoliciesSize; ++i)
        if (config->securityPolicies[i].clear) config->securityPolicies[i].clear(&config->securityPolicies[i]);
    // The array must come from the malloc family. The config struct itself stays with the caller,
    // and zeroing it makes a second call harmless.
    std::free(config->securityPolicies);
    std::memset(static_cast<void *>(config), 0, sizeof *config);
}
