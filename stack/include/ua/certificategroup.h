/* Certificate stores behind UA_CertificateGroup, certificate utilities, certificate creation and the
 * endpoint-URL parser.
 *
 * Stores:
 * - AcceptAll accepts every certificate and logs a warning for each one. It exists for configurations that
 *   ask for it explicitly; no default uses it.
 * - Memorystore judges against a trust list held in memory; rejected certificates are kept in memory.
 * - Filestore judges against a PKI folder and re-reads the folder at every verification:
 *     <storePath>/<group folder>/{own,trusted,issuer,rejected}/{certs,crl,private}
 *   where the group folder is "ApplCerts" for the default application group (ns=0;i=14156, also for a null
 *   id), "UserTokenCerts" for the default user-token group (ns=0;i=14122) and "HttpsCerts" for the default
 *   HTTPS group (ns=0;i=14088). Missing folders are created (0700). Refused certificates are written to
 *   rejected/certs as "<SHA-256 of the DER, lower-case hex>.der" (0600).
 *
 * Verification (Memorystore and Filestore): the DER certificate (the leaf, possibly followed by the rest of
 * its chain) must chain to a certificate of the trusted list, with issuer certificates taken from the issuer
 * list and the presented chain; every certificate of the chain must be inside its validity period; every CA
 * of the chain needs a CRL (trusted or issuer CRLs) that does not revoke the certificate below it; when the
 * leaf has a key-usage extension, it must allow digitalSignature. A trusted certificate at the end of the
 * chain (a trusted self-signed leaf, a root, or a trusted leaf whose issuer is not known) needs no CRL. The answer is Good or, in this order of
 * precedence: BadCertificateInvalid, BadCertificateChainIncomplete, BadCertificateUntrusted,
 * BadCertificateTimeInvalid / BadCertificateIssuerTimeInvalid, BadCertificateUseNotAllowed /
 * BadCertificateIssuerUseNotAllowed, BadCertificateRevocationUnknown / BadCertificateIssuerRevocationUnknown,
 * BadCertificateRevoked / BadCertificateIssuerRevoked.
 *
 * Parameters (a KeyValueMap, names in namespace 0; all optional):
 *   "max-trust-listsize"     UInt32  bytes of all certificates and CRLs a store accepts (default 64 MiB)
 *   "max-rejected-listsize"  UInt32  entries kept in the rejected list (default 100; further ones are dropped)
 */
#ifndef UA_CERTIFICATEGROUP_H_
#define UA_CERTIFICATEGROUP_H_

#include <ua/log.h>
#include <ua/securitypolicy.h>
#include <ua/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The constructors overwrite the group without releasing what it held: clear it first. */
void UA_CertificateGroup_AcceptAll(UA_CertificateGroup *certGroup);

/* The group id is copied; trustList (may be NULL) is copied. */
UA_StatusCode UA_CertificateGroup_Memorystore(UA_CertificateGroup *certGroup, const UA_NodeId *certificateGroupId,
                                              const UA_TrustListDataType *trustList, const UA_Logger *logger,
                                              const UA_KeyValueMap *params);

/* storePath is the PKI folder (not copied beyond the call). */
UA_StatusCode UA_CertificateGroup_Filestore(UA_CertificateGroup *certGroup, const UA_NodeId *certificateGroupId,
                                            const UA_String storePath, const UA_Logger *logger,
                                            const UA_KeyValueMap *params);

/* ------------------------------------------------------------------------------------------ */
/* Certificate utilities (DER certificates; private keys in PEM or DER)                         */

/* Extended key usage bits; a certificate without the extension allows every usage (all bits set). */
#define UA_CERTIFICATEUTILS_EKU_SERVERAUTH 0x0001
#define UA_CERTIFICATEUTILS_EKU_CLIENTAUTH 0x0002
#define UA_CERTIFICATEUTILS_EKU_EMAILPROTECTION 0x0004
#define UA_CERTIFICATEUTILS_EKU_CODESIGNING 0x0008
#define UA_CERTIFICATEUTILS_EKU_OCSPSIGNING 0x0020
#define UA_CERTIFICATEUTILS_EKU_TIMESTAMPING 0x0040
#define UA_CERTIFICATEUTILS_EKU_ANY 0xFFFFFFFF

UA_StatusCode UA_CertificateUtils_getExtendedKeyUsage(const UA_ByteString *certificate, UA_UInt32 *usage);
/* notAfter of the certificate. */
UA_StatusCode UA_CertificateUtils_getExpirationDate(const UA_ByteString *certificate, UA_DateTime *expiryDateTime);
/* The subject as text, most specific component first ("CN=Server,O=Example"); a new string. */
UA_StatusCode UA_CertificateUtils_getSubjectName(const UA_ByteString *certificate, UA_String *subjectName);
/* The SHA-1 thumbprint as 40 upper-case hexadecimal digits; a new string. */
UA_StatusCode UA_CertificateUtils_getThumbprint(const UA_ByteString *certificate, UA_String *thumbprint);
/* The public key's size in bits. */
UA_StatusCode UA_CertificateUtils_getKeySize(const UA_ByteString *certificate, size_t *keySize);
/* The first URI subject alternative name; a new string (BadCertificateUriInvalid when there is none). */
UA_StatusCode UA_CertificateUtils_getApplicationUri(const UA_ByteString *certificate, UA_String *applicationUri);
/* Good when the certificate's URI subject alternative names include applicationUri, else
 * BadCertificateUriInvalid. */
UA_StatusCode UA_CertificateUtils_verifyApplicationUri(const UA_ByteString *certificate,
                                                       const UA_String *applicationUri);
/* Good when the private key (PEM or DER, not encrypted) belongs to the certificate's public key;
 * BadCertificateInvalid for an unreadable certificate, BadSecurityChecksFailed otherwise. */
UA_StatusCode UA_CertificateUtils_checkKeyPair(const UA_ByteString *certificate, const UA_ByteString *privateKey);
/* The usage rule of an application instance certificate presented by a server (serverAuth) or a client
 * (clientAuth): Good when the extended key usage allows it, else BadCertificateUseNotAllowed. */
UA_StatusCode UA_CertificateUtils_checkApplicationUsage(const UA_ByteString *certificate, UA_Boolean serverCertificate);

/* ------------------------------------------------------------------------------------------ */
/* Certificate creation                                                                        */

typedef enum { UA_CERTIFICATEFORMAT_DER = 0, UA_CERTIFICATEFORMAT_PEM = 1 } UA_CertificateFormat;

/* A new key pair and self-signed certificate (X.509 v3, serial 1, SHA-256).
 * subject: entries "KEY=value" (C, ST, L, O, OU, CN, DC ...), in order. subjectAltName: entries
 * "URI:value", "DNS:value" or "IP:address". Extensions: basicConstraints CA:FALSE, keyUsage
 * digitalSignature, nonRepudiation, keyEncipherment (RSA), dataEncipherment (RSA), keyCertSign; extended
 * key usage serverAuth, clientAuth; subject key identifier; the subject alternative names.
 * Parameters: "expires-in-days" (UInt16, default 365), "key-type" (String "RSA" or "EC", default "RSA"),
 * "key-size-bits" (UInt16, RSA only: 1024 to 8192, default 4096; EC keys are nistP256).
 * Outputs: the private key (PKCS#8, unencrypted) and the certificate, both in certFormat. */
UA_StatusCode UA_CreateCertificate(const UA_Logger *logger, const UA_String *subject, size_t subjectSize,
                                   const UA_String *subjectAltName, size_t subjectAltNameSize,
                                   UA_CertificateFormat certFormat, const UA_KeyValueMap *params,
                                   UA_ByteString *outPrivateKey, UA_ByteString *outCertificate);

/* ------------------------------------------------------------------------------------------ */
/* Endpoint URLs                                                                               */

/* Splits "scheme://host[:port][/path]" for the schemes opc.tcp, opc.udp, opc.eth, opc.mqtt, opc.wss, opc.ws,
 * opc.https and opc.http. The outputs point into endpointUrl (nothing is allocated); any of them may be
 * NULL. An IPv6 host keeps its brackets ("[::1]"). Without a port, outPort is 4840 for opc.tcp and 0
 * otherwise. The path is the text after the first "/" behind the authority. Bad input: BadTcpEndpointUrlInvalid. */
UA_StatusCode UA_parseEndpointUrl(const UA_String *endpointUrl, UA_String *outHostname, UA_UInt16 *outPort,
                                  UA_String *outPath);

#ifdef __cplusplus
}
#endif

#endif /* UA_CERTIFICATEGROUP_H_ */
