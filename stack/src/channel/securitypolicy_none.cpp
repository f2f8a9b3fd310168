// The None security policy: every cryptographic operation is the identity and every size is zero.
#include <ua/securitypolicy.h>

#include <cstring>

namespace {

// Supplies a complete policy table whose functions do no cryptography, so channel code can call
// the same function pointers as for any other policy. UA_SecurityPolicy_None zeroes the caller's
// structure, copies the URI and certificate into it and fills every module from the small
// functions here. The policy owns those two copies until noneClear releases them; the logger is
// only referenced.
UA_StatusCode noneVerify(const UA_SecurityPolicy *, void *, const UA_ByteString *, const UA_ByteString *) {
    return UA_STATUSCODE_GOOD;
}
UA_StatusCode noneSign(const UA_SecurityPolicy *, void *, const UA_ByteString *, UA_ByteString *) {
    return UA_STATUSCODE_GOOD;
}
size_t noneSize(const UA_SecurityPolicy *, const void *) { return 0; }
// One rather than zero, because callers divide by the block size. In sendChunk this gives no
// padding and a ciphertext as long as the plaintext.
size_t noneBlockSize(const UA_SecurityPolicy *, const void *) { return 1; }

UA_StatusCode noneEncrypt(const UA_SecurityPolicy *, void *, const UA_ByteString *plain, UA_ByteString *out) {
    // Input and output may be the same memory, as in sendChunk's in-place call; then there is
    // nothing to copy. Separate buffers need enough room in the output.
    if (out->data != plain->data) {
        if (out->length < plain->length) return UA_STATUSCODE_BADINTERNALERROR;
        if (plain->length > 0) std::memcpy(out->data, plain->data, plain->length);
    }
    // Reports the length actually produced, which may be less than the capacity passed in.
    out->length = plain->length;
    return UA_STATUSCODE_GOOD;
}
UA_StatusCode noneDecrypt(const UA_SecurityPolicy *, void *, UA_ByteString *) { return UA_STATUSCODE_GOOD; }

// Leaves the output untouched. sendChunk does not call it for this policy but writes a null
// thumbprint.
UA_StatusCode noneThumbprint(const UA_SecurityPolicy *, const UA_ByteString *, UA_ByteString *) {
    return UA_STATUSCODE_GOOD;
}
UA_StatusCode noneCompareThumbprint(const UA_SecurityPolicy *, const UA_ByteString *) { return UA_STATUSCODE_GOOD; }

UA_StatusCode noneGenerateKey(const UA_SecurityPolicy *, void *, const UA_ByteString *, const UA_ByteString *,
                              UA_ByteString *out) {
    // The caller chooses the length, and the output is filled with zeros so that it never holds
    // uninitialized bytes. An empty output may have a null pointer, so it is skipped.
    if (out->length > 0) std::memset(out->data, 0, out->length);
    return UA_STATUSCODE_GOOD;
}
UA_StatusCode noneGenerateNonce(const UA_SecurityPolicy *, void *, UA_ByteString *out) {
    if (out->length > 0) std::memset(out->data, 0, out->length);
    return UA_STATUSCODE_GOOD;
}

// The None policy keeps no per-channel state; a non-null marker lets callers tell "created" apart.
char noneContextMarker;
// Every channel gets the same marker address, so the context must not be written to or freed;
// noneDeleteContext accordingly does nothing.
UA_StatusCode noneNewContext(const UA_SecurityPolicy *, const UA_ByteString *, void **channelContext) {
    *channelContext = &noneContextMarker;
    return UA_STATUSCODE_GOOD;
}
void noneDeleteContext(const UA_SecurityPolicy *, void *) {}
// Serves all six key and IV setters: keys are accepted and dropped.
UA_StatusCode noneSetKey(void *, const UA_ByteString *) { return UA_STATUSCODE_GOOD; }
UA_StatusCode noneCompareCertificate(const void *, const UA_ByteString *) { return UA_STATUSCODE_GOOD; }

// Shared by the asymmetric, symmetric and certificate signing algorithms. A signature size of zero
// means that no bytes are reserved for one in a chunk.
void fillSignature(UA_SecurityPolicySignatureAlgorithm &a) {
    a.uri = UA_STRING_NULL;
    a.verify = noneVerify;
    a.sign = noneSign;
    a.getLocalSignatureSize = noneSize;
    a.getRemoteSignatureSize = noneSize;
    a.getLocalKeyLength = noneSize;
    a.getRemoteKeyLength = noneSize;
}
void fillEncryption(UA_SecurityPolicyEncryptionAlgorithm &a) {
    a.uri = UA_STRING_NULL;
    a.encrypt = noneEncrypt;
    a.decrypt = noneDecrypt;
    a.getLocalKeyLength = noneSize;
    a.getRemoteKeyLength = noneSize;
    a.getRemoteBlockSize = noneBlockSize;
    a.getRemotePlainTextBlockSize = noneBlockSize;
}

// Replaces only the certificate; the private key argument is ignored. Copying before clearing
// keeps the old certificate if the copy fails, and also works when the new one refers to the
// policy's own data.
UA_StatusCode noneUpdateCertificate(UA_SecurityPolicy *policy, const UA_ByteString newCertificate,
                                    const UA_ByteString) {
    UA_ByteString copy;
    UA_StatusCode res = UA_ByteString_copy(&newCertificate, &copy);
    if (res != UA_STATUSCODE_GOOD) return res;
    UA_ByteString_clear(&policy->localCertificate);
    policy->localCertificate = copy;
    return UA_STATUSCODE_GOOD;
}

// Frees what the policy owns, then zeroes it, which also removes the function pointers, clear
// included. The structure itself belongs to the caller and is not freed.
void noneClear(UA_SecurityPolicy *policy) {
    UA_ByteString_clear(&policy->localCertificate);
    UA_String_clear(&policy->policyUri);
    std::memset(static_cast<void *>(policy), 0, sizeof(UA_SecurityPolicy));
}

} // namespace

extern "C" UA_StatusCode UA_SecurityPolicy_None(UA_SecurityPolicy *policy, const UA_ByteString localCertificate,
                                                const UA_Logger *logger) {
    if (!policy) return UA_STATUSCODE_BADINVALIDARGUMENT;
    // Zeroing first lets noneClear run after a failed copy, when some fields were never set.
    // Earlier contents are overwritten, not released.
    std::memset(static_cast<void *>(policy), 0, sizeof(UA_SecurityPolicy));
    const UA_String uri = UA_STRING_STATIC(UA_SECURITY_POLICY_NONE_URI);
    // Copied to the heap because noneClear frees the URI, which it could not do with the static
    // string.
    UA_StatusCode res = UA_String_copy(&uri, &policy->policyUri);
    if (res == UA_STATUSCODE_GOOD) res = UA_ByteString_copy(&localCertificate, &policy->localCertificate);
    if (res != UA_STATUSCODE_GOOD) {
        noneClear(policy);
        return res;
    }
    policy->securityLevel = 0;
    policy->asymmetricModule.makeCertificateThumbprint = noneThumbprint;
    policy->asymmetricModule.compareCertificateThumbprint = noneCompareThumbprint;
    fillSignature(policy->asymmetricModule.signatureAlgorithm);
    fillEncryption(policy->asymmetricModule.encryptionAlgorithm);
    policy->symmetricModule.generateKey = noneGenerateKey;
    policy->symmetricModule.generateNonce = noneGenerateNonce;
    policy->symmetricModule.secureChannelNonceLength = 0;
    fillSignature(policy->symmetricModule.signatureAlgorithm);
    fillEncryption(policy->symmetricModule.encryptionAlgorithm);
    fillSignature(policy->certificateSigningAlgorithm);
    policy->channelModule.newContext = noneNewContext;
    policy->channelModule.deleteContext = noneDeleteContext;
    policy->channelModule.setLocalSymEncryptingKey = noneSetKey;
    policy->channelModule.setLocalSymSigningKey = noneSetKey;
    policy->channelModule.setLocalSymIv = noneSetKey;
    policy->channelModule.setRemoteSymEncryptingKey = noneSetKey;
    policy->channelModule.setRemoteSymSigningKey = noneSetKey;
    policy->channelModule.setRemoteSymIv = noneSetKey;
    policy->channelModule.compareCertificate = noneCompareCertificate;
    // Stored as a bare pointer, so the logger must outlive the policy's use of it.
    policy->logger = logger;
    policy->updateCertificateAndPrivateKey = noneUpdateCertificate;
    policy->clear = noneClear;
    return UA_STATUSCODE_GOOD;
}
