// The server's side of protected user identity tokens: decrypting secrets and checking signatures.
#include "crypto/identity.hpp"

#include "crypto/crypto.hpp"

#include <openssl/crypto.h>

#include <cstring>
#include <vector>

namespace ua::crypto {

namespace {

// A channel context of the policy, released on every path.
struct Context {
    const UA_SecurityPolicy *policy;
    // Stays null when newContext fails, so the destructor then has nothing to release.
    void *ctx = nullptr;
    UA_StatusCode status;
    Context(const UA_SecurityPolicy *p, const UA_ByteString *remote) : policy(p) {
        status = p->channelModule.newContext(p, remote, &ctx);
    }
    ~Context() {
        if (ctx != nullptr) policy->channelModule.deleteContext(policy, ctx);
    }
};

} // namespace

UA_StatusCode decryptTokenSecret(const UA_SecurityPolicy *policy, const UA_ByteString &cipher,
                                 const UA_ByteString &serverNonce, UA_ByteString &secret) {
    // Set empty before the first return, so a failure leaves the caller an empty secret. An
    // encrypted empty secret also ends that way, but with a good status.
    UA_ByteString_init(&secret);
    if (policy == nullptr || cipher.length == 0 || cipher.data == nullptr) return UA_STATUSCODE_BADIDENTITYTOKENINVALID;
    // No remote certificate is passed: the token was encrypted for our key, and decryption uses
    // the local side alone.
    Context c(policy, nullptr);
    if (c.status != UA_STATUSCODE_GOOD) return UA_STATUSCODE_BADIDENTITYTOKENINVALID;
    // Decryption works in place and the caller's cipher is const, so a copy is decrypted. plain
    // points into buffer, and its length shrinks to that of the plain text.
    std::vector<UA_Byte> buffer(cipher.data, cipher.data + cipher.length);
    UA_ByteString plain{buffer.size(), buffer.data()};
    UA_StatusCode status = policy->asymmetricModule.encryptionAlgorithm.decrypt(policy, c.ctx, &plain);
    if (status == UA_STATUSCODE_GOOD && plain.length < 4) status = UA_STATUSCODE_BADIDENTITYTOKENINVALID;
    size_t length = 0;
    if (status == UA_STATUSCODE_GOOD) {
        length = static_cast<size_t>(plain.data[0]) | (static_cast<size_t>(plain.data[1]) << 8) |
                 (static_cast<size_t>(plain.data[2]) << 16) | (static_cast<size_t>(plain.data[3]) << 24);
        // With a 5-byte secret and a 32-byte nonce the length field is 37 and the plain text 41
        // bytes: 41 - 4 = 37 passes, and the nonce starts at offset 9. The second test keeps the
        // subtraction below from wrapping around.
        if (length != plain.length - 4 || length < serverNonce.length) status = UA_STATUSCODE_BADIDENTITYTOKENINVALID;
    }
    if (status == UA_STATUSCODE_GOOD) {
        const size_t secretLength = length - serverNonce.length;
        const View nonce(plain.data + 4 + secretLength, serverNonce.length);
        const View expected(serverNonce.data, serverNonce.length);
        if (!equalConstantTime(nonce, expected)) {
            status = UA_STATUSCODE_BADIDENTITYTOKENINVALID;
        } else if (secretLength > 0) {
            status = UA_ByteString_allocBuffer(&secret, secretLength);
            if (status == UA_STATUSCODE_GOOD) std::memcpy(secret.data, plain.data + 4, secretLength);
        }
    } else {
        // Decryption and format errors end in the same status as a wrong nonce, so the answer does
        // not tell which step failed.
        status = UA_STATUSCODE_BADIDENTITYTOKENINVALID;
    }
    // Wipes the whole buffer, not just the shortened plain.length, before its memory is freed.
    OPENSSL_cleanse(buffer.data(), buffer.size());
    return status;
}

UA_StatusCode verifyUserTokenSignature(const UA_SecurityPolicy *policy, const UA_ByteString &userCertificate,
                                       const UA_ByteString &serverCertificate, const UA_ByteString &serverNonce,
                                       const UA_SignatureData &signature) {
    if (policy == nullptr) return UA_STATUSCODE_BADUSERSIGNATUREINVALID;
    const UA_SecurityPolicySignatureAlgorithm &algorithm = policy->certificateSigningAlgorithm;
    if (!UA_String_equal(&signature.algorithm, &algorithm.uri) || signature.signature.length == 0) {
        return UA_STATUSCODE_BADUSERSIGNATUREINVALID;
    }
    // The user certificate takes the place of the remote one, so verify uses the key in it, and
    // newContext applies the policy's key type and minimum length to it.
    Context c(policy, &userCertificate);
    if (c.status != UA_STATUSCODE_GOOD) return c.status;
    std::vector<UA_Byte> data;
    data.reserve(serverCertificate.length + serverNonce.length);
    if (serverCertificate.length > 0)
        data.insert(data.end(), serverCertificate.data, serverCertificate.data + serverCertificate.length);
    if (serverNonce.length > 0) data.insert(data.end(), serverNonce.data, serverNonce.data + serverNonce.length);
    UA_ByteString message{data.size(), data.data()};
    return algorithm.verify(policy, c.ctx, &message, &signature.signature) == UA_STATUSCODE_GOOD
               ? UA_STATUSCODE_GOOD
               : UA_STATUSCODE_BADUSERSIGNATUREINVALID;
}

} // namespace ua::crypto
