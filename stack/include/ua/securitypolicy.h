/* Security policies and certificate groups: the interfaces the secure channel and the session code use
 * for signing, encryption, key derivation, nonces and certificate checks.
 *
 * A UA_SecurityPolicy is a plain record of function tables. The secure channel never looks inside a
 * policy: it asks for sizes, hands buffers to sign/verify/encrypt/decrypt and keeps one channel context
 * per channel, created by channelModule.newContext with the peer's certificate. RSA and ECC policies
 * plug in the same way; the None policy (UA_SecurityPolicy_None) fills every table with operations that
 * do nothing and report sizes of zero.
 *
 * Every operation receives the policy and the channel context it belongs to (the policy's own state is
 * in policy->policyContext). Sizes are in bytes. */
#ifndef UA_SECURITYPOLICY_H_
#define UA_SECURITYPOLICY_H_

#include <ua/log.h>
#include <ua/types.h>

#ifdef __cplusplus
extern "C" {
#endif

struct UA_SecurityPolicy;
typedef struct UA_SecurityPolicy UA_SecurityPolicy;

/* The standard security-policy URIs. */
#define UA_SECURITY_POLICY_URI_PREFIX "http://opcfoundation.org/UA/SecurityPolicy#"
#define UA_SECURITY_POLICY_NONE_URI UA_SECURITY_POLICY_URI_PREFIX "None"

/* ------------------------------------------------------------------------------------------ */
/* Algorithms                                                                                  */

/* A signature algorithm. sign writes exactly getLocalSignatureSize bytes into signature, which the
 * caller has allocated with that length; verify checks a signature of getRemoteSignatureSize bytes.
 * Asymmetric: local = our private key, remote = the peer's certificate. Symmetric: local = our
 * derived signing key, remote = the peer's. getLocalKeyLength/getRemoteKeyLength: for a symmetric
 * algorithm the length of the signing key that key derivation must produce; for an asymmetric one
 * the length of the key's modulus (or of the curve's field). */
typedef struct {
    UA_String uri; /* the algorithm's URI, as sent in signatures (SignatureData.algorithm) */
    UA_StatusCode (*verify)(const UA_SecurityPolicy *policy, void *channelContext, const UA_ByteString *message,
                            const UA_ByteString *signature);
    UA_StatusCode (*sign)(const UA_SecurityPolicy *policy, void *channelContext, const UA_ByteString *message,
                          UA_ByteString *signature);
    size_t (*getLocalSignatureSize)(const UA_SecurityPolicy *policy, const void *channelContext);
    size_t (*getRemoteSignatureSize)(const UA_SecurityPolicy *policy, const void *channelContext);
    size_t (*getLocalKeyLength)(const UA_SecurityPolicy *policy, const void *channelContext);
    size_t (*getRemoteKeyLength)(const UA_SecurityPolicy *policy, const void *channelContext);
} UA_SecurityPolicySignatureAlgorithm;

/* An encryption algorithm, always towards the peer (encrypt) and from the peer (decrypt).
 * encrypt: plain is cut into blocks of getRemotePlainTextBlockSize; out must have been allocated with
 * (number of blocks) * getRemoteBlockSize bytes and may be the same buffer as plain when both sizes
 * are equal (symmetric ciphers). The channel always passes whole blocks; an asymmetric algorithm also
 * accepts a shorter last block (user-token secrets), a symmetric one answers BadInternalError. decrypt works in place and shortens
 * data->length to the plaintext; a ciphertext that is not a whole number of blocks is
 * BadSecurityChecksFailed. Key lengths: the symmetric key length that key derivation must produce, or
 * the asymmetric modulus length; an asymmetric padding needs two size bytes when the remote key is
 * longer than 256 bytes. */
typedef struct {
    UA_String uri;
    UA_StatusCode (*encrypt)(const UA_SecurityPolicy *policy, void *channelContext, const UA_ByteString *plain,
                             UA_ByteString *out);
    UA_StatusCode (*decrypt)(const UA_SecurityPolicy *policy, void *channelContext, UA_ByteString *data);
    size_t (*getLocalKeyLength)(const UA_SecurityPolicy *policy, const void *channelContext);
    size_t (*getRemoteKeyLength)(const UA_SecurityPolicy *policy, const void *channelContext);
    size_t (*getRemoteBlockSize)(const UA_SecurityPolicy *policy, const void *channelContext);
    size_t (*getRemotePlainTextBlockSize)(const UA_SecurityPolicy *policy, const void *channelContext);
} UA_SecurityPolicyEncryptionAlgorithm;

/* ------------------------------------------------------------------------------------------ */
/* Modules                                                                                     */

/* Asymmetric cryptography: OpenSecureChannel messages, session signatures (CreateSession /
 * ActivateSession) and user-token encryption.
 * makeCertificateThumbprint: the SHA-1 thumbprint (20 bytes) of a DER certificate into a buffer the
 * caller has allocated with 20 bytes. compareCertificateThumbprint: Good when the thumbprint is that of
 * the policy's local certificate, BadCertificateInvalid otherwise. */
typedef struct {
    UA_StatusCode (*makeCertificateThumbprint)(const UA_SecurityPolicy *policy, const UA_ByteString *certificate,
                                               UA_ByteString *thumbprint);
    UA_StatusCode (*compareCertificateThumbprint)(const UA_SecurityPolicy *policy, const UA_ByteString *thumbprint);
    UA_SecurityPolicySignatureAlgorithm signatureAlgorithm;
    UA_SecurityPolicyEncryptionAlgorithm encryptionAlgorithm;
} UA_SecurityPolicyAsymmetricModule;

/* Symmetric cryptography: every MSG and CLO chunk once the channel is open.
 *
 * generateNonce fills out->length bytes (the caller allocates secureChannelNonceLength bytes) with the
 * local nonce of an OpenSecureChannel exchange; a policy whose nonce is an ephemeral public key keeps
 * the private part in the channel context.
 *
 * generateKey derives key material of out->length bytes (the caller allocates signing key length +
 * encrypting key length + IV length, the block size of the symmetric encryption algorithm). The
 * channel calls it twice after each OpenSecureChannel exchange:
 *   local keys  (the keys this side signs and encrypts with): secret = remote nonce, seed = local nonce
 *   remote keys (the keys the peer uses):                     secret = local nonce,  seed = remote nonce
 * and splits the output in the order signing key, encrypting key, IV. RSA policies use P_SHA(secret,
 * seed); ECC policies compute the shared secret from the ephemeral keys in the channel context and
 * derive with their own salts (the policy knows from its application type which side it is). */
typedef struct {
    UA_StatusCode (*generateKey)(const UA_SecurityPolicy *policy, void *channelContext, const UA_ByteString *secret,
                                 const UA_ByteString *seed, UA_ByteString *out);
    UA_StatusCode (*generateNonce)(const UA_SecurityPolicy *policy, void *channelContext, UA_ByteString *out);
    size_t secureChannelNonceLength; /* 0 for None */
    UA_SecurityPolicySignatureAlgorithm signatureAlgorithm;
    UA_SecurityPolicyEncryptionAlgorithm encryptionAlgorithm;
} UA_SecurityPolicySymmetricModule;

/* One context per secure channel (and one for each user-token encryption towards a server).
 * newContext: remoteCertificate may be empty (None, or a server before the client's OPN); a policy
 * that needs a certificate answers BadCertificateInvalid for an empty or unusable one.
 * deleteContext frees it (NULL is ignored) and wipes the keys it holds.
 * The six key setters copy the given key into the context (the channel clears its copies afterwards).
 * compareCertificate: Good when the certificate is the context's remote certificate (used when a
 * renewal presents the peer's certificate again), BadSecurityChecksFailed otherwise. */
typedef struct {
    UA_StatusCode (*newContext)(const UA_SecurityPolicy *policy, const UA_ByteString *remoteCertificate,
                                void **channelContext);
    void (*deleteContext)(const UA_SecurityPolicy *policy, void *channelContext);
    UA_StatusCode (*setLocalSymEncryptingKey)(void *channelContext, const UA_ByteString *key);
    UA_StatusCode (*setLocalSymSigningKey)(void *channelContext, const UA_ByteString *key);
    UA_StatusCode (*setLocalSymIv)(void *channelContext, const UA_ByteString *iv);
    UA_StatusCode (*setRemoteSymEncryptingKey)(void *channelContext, const UA_ByteString *key);
    UA_StatusCode (*setRemoteSymSigningKey)(void *channelContext, const UA_ByteString *key);
    UA_StatusCode (*setRemoteSymIv)(void *channelContext, const UA_ByteString *iv);
    UA_StatusCode (*compareCertificate)(const void *channelContext, const UA_ByteString *certificate);
} UA_SecurityPolicyChannelModule;

/* ------------------------------------------------------------------------------------------ */
/* The policy                                                                                  */

struct UA_SecurityPolicy {
    void *policyContext;            /* the policy's own state (private key, library handles) */
    UA_String policyUri;            /* the full standard URI */
    UA_ByteString localCertificate; /* DER; empty for None without a certificate */
    UA_Byte securityLevel;          /* relative strength, for endpoint descriptions */
    UA_SecurityPolicyAsymmetricModule asymmetricModule;
    UA_SecurityPolicySymmetricModule symmetricModule;
    /* the algorithm the local certificate is signed with (CreateSession / ActivateSession signatures) */
    UA_SecurityPolicySignatureAlgorithm certificateSigningAlgorithm;
    UA_SecurityPolicyChannelModule channelModule;
    const UA_Logger *logger; /* borrowed; may be NULL */
    /* Replaces the local certificate and private key; existing channel contexts keep the old ones. */
    UA_StatusCode (*updateCertificateAndPrivateKey)(UA_SecurityPolicy *policy, const UA_ByteString newCertificate,
                                                    const UA_ByteString newPrivateKey);
    /* Frees everything the policy holds (the private key is wiped) and leaves the record zeroed. */
    void (*clear)(UA_SecurityPolicy *policy);
};

/* The None policy: no signatures, no encryption, no nonces. The certificate (may be empty) is kept as
 * localCertificate so that a server can present it in its endpoints. Never fails except on memory. */
UA_StatusCode UA_SecurityPolicy_None(UA_SecurityPolicy *policy, const UA_ByteString localCertificate,
                                     const UA_Logger *logger);

/* The signing and encrypting policies (implemented over OpenSSL in stack/src/crypto). Each takes the
 * DER certificate and the private key (DER or PEM); the key is copied and wiped on clear. */
UA_StatusCode UA_SecurityPolicy_Basic128Rsa15(UA_SecurityPolicy *policy, const UA_ByteString localCertificate,
                                              const UA_ByteString localPrivateKey, const UA_Logger *logger);
UA_StatusCode UA_SecurityPolicy_Basic256(UA_SecurityPolicy *policy, const UA_ByteString localCertificate,
                                         const UA_ByteString localPrivateKey, const UA_Logger *logger);
UA_StatusCode UA_SecurityPolicy_Basic256Sha256(UA_SecurityPolicy *policy, const UA_ByteString localCertificate,
                                               const UA_ByteString localPrivateKey, const UA_Logger *logger);
UA_StatusCode UA_SecurityPolicy_Aes128Sha256RsaOaep(UA_SecurityPolicy *policy, const UA_ByteString localCertificate,
                                                    const UA_ByteString localPrivateKey, const UA_Logger *logger);
UA_StatusCode UA_SecurityPolicy_Aes256Sha256RsaPss(UA_SecurityPolicy *policy, const UA_ByteString localCertificate,
                                                   const UA_ByteString localPrivateKey, const UA_Logger *logger);
UA_StatusCode UA_SecurityPolicy_EccNistP256(UA_SecurityPolicy *policy, UA_ApplicationType applicationType,
                                            const UA_ByteString localCertificate, const UA_ByteString localPrivateKey,
                                            const UA_Logger *logger);

/* ------------------------------------------------------------------------------------------ */
/* Certificate groups                                                                          */

struct UA_CertificateGroup;
typedef struct UA_CertificateGroup UA_CertificateGroup;

/* A certificate group judges peer certificates against its trust list. A plain record of operations;
 * whoever holds it owns what context points to and releases it through clear. The operations are
 * implemented by the stores in stack/src/crypto (UA_CertificateGroup_Filestore, _Memorystore,
 * _AcceptAll). verifyCertificate takes a DER certificate, possibly followed by further certificates of
 * its chain, and answers Good or the reason it is not trusted (BadCertificateUntrusted, ...).
 * A zeroed group (no verifyCertificate) trusts nothing: the channel then refuses every certificate
 * with BadCertificateUntrusted. */
struct UA_CertificateGroup {
    UA_NodeId certificateGroupId;
    void *context;
    const UA_Logger *logging;
    UA_StatusCode (*getTrustList)(UA_CertificateGroup *group, UA_TrustListDataType *trustList);
    UA_StatusCode (*setTrustList)(UA_CertificateGroup *group, const UA_TrustListDataType *trustList);
    UA_StatusCode (*addToTrustList)(UA_CertificateGroup *group, const UA_TrustListDataType *trustList);
    UA_StatusCode (*removeFromTrustList)(UA_CertificateGroup *group, const UA_TrustListDataType *trustList);
    UA_StatusCode (*getRejectedList)(UA_CertificateGroup *group, UA_ByteString **rejectedList,
                                     size_t *rejectedListSize);
    UA_StatusCode (*getCertificateCrls)(UA_CertificateGroup *group, const UA_ByteString *certificate,
                                        const UA_Boolean isTrusted, UA_ByteString **crls, size_t *crlsSize);
    UA_StatusCode (*verifyCertificate)(UA_CertificateGroup *group, const UA_ByteString *certificate);
    void (*clear)(UA_CertificateGroup *group);
};

#ifdef __cplusplus
}
#endif

#endif /* UA_SECURITYPOLICY_H_ */
