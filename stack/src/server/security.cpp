// The server's security: its signing and encrypting policies, the signatures that bind a session to
// the channel's certificates, and the checks of protected user identity tokens.
#include "server/server_internal.hpp"

#include "channel/SecureChannel.hpp"
#include "crypto/identity.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace ua::server {

namespace {

// No policy yet, mode None and mode Invalid all count as unsecured. When this returns false,
// sc->policy() is therefore not null, and signCreateSession and checkActivateSession rely on that
// when they use it without a further check.
bool channelIsNone(const ua::SecureChannel *sc) {
    return !sc->policy() || sc->securityMode() == UA_MESSAGESECURITYMODE_NONE ||
           sc->securityMode() == UA_MESSAGESECURITYMODE_INVALID;
}

// The result points into buf and owns nothing: buf must outlive it, and filling buf again makes it
// invalid. A certificate of 1200 bytes and a nonce of 32 give 1232 bytes, certificate first;
// signer and verifier must use the same order.
UA_ByteString concat(const UA_ByteString &a, const UA_ByteString &b, std::vector<UA_Byte> &buf) {
    buf.assign(a.data, a.data + a.length);
    buf.insert(buf.end(), b.data, b.data + b.length);
    return UA_ByteString{buf.size(), buf.data()};
}

bool isNonePolicy(const UA_SecurityPolicy *p);

// The policy a user token is protected with: the one its token policy names, else the channel's
// (over an unsecured channel the one the endpoint offers for tokens).
const UA_SecurityPolicy *tokenPolicy(UA_Server *server, const ua::SecureChannel *sc, const UA_String &policyId,
                                     UA_UserTokenType type) {
    const UA_AccessControl &ac = server->config.accessControl;
    for (size_t i = 0; i < ac.userTokenPoliciesSize; i++) {
        const UA_UserTokenPolicy &tp = ac.userTokenPolicies[i];
        // Token policies that name no security policy are skipped here, so such a token ends up
        // with the fallback below.
        if (tp.tokenType != type || tp.securityPolicyUri.length == 0) continue;
        // A token with an empty policy id matches the first token policy of its type that names a
        // security policy.
        if (policyId.length && !UA_String_equal(&policyId, &tp.policyId)) continue;
        for (size_t j = 0; j < server->config.securityPoliciesSize; j++)
            if (UA_String_equal(&server->config.securityPolicies[j].policyUri, &tp.securityPolicyUri))
                return &server->config.securityPolicies[j];
    }
    // Reached when no matching token policy names a policy configured in this server.
    if (channelIsNone(sc))
        if (const UA_SecurityPolicy *p = tokenPolicyOfNoneEndpoint(server->config)) return p;
    // May be null on a channel without a policy, so callers pass the result through isNonePolicy
    // before using it.
    return sc->policy();
}

// Null counts as None, and so does a policy without an asymmetric decrypt function, whatever its
// URI, because no token secret could be decrypted with it. Otherwise the last five bytes of the
// URI decide; the length test keeps the comparison inside the string.
bool isNonePolicy(const UA_SecurityPolicy *p) {
    return !p || !p->asymmetricModule.encryptionAlgorithm.decrypt ||
           (p->policyUri.length >= 5 && std::memcmp(p->policyUri.data + p->policyUri.length - 5, "#None", 5) == 0);
}

} // namespace

// Picks the usable policy with the highest securityLevel. The strict comparison lets the earlier
// one win a tie: levels 10, 20, 20 give the second entry. The result points into
// config.securityPolicies, so it is valid only until that array is reallocated, and it is null if
// no entry qualifies.
const UA_SecurityPolicy *tokenPolicyOfNoneEndpoint(const UA_ServerConfig &config) {
    const UA_SecurityPolicy *best = nullptr;
    for (size_t i = 0; i < config.securityPoliciesSize; i++) {
        const UA_SecurityPolicy &p = config.securityPolicies[i];
        if (isNonePolicy(&p) || p.localCertificate.length == 0) continue;
        if (!best || p.securityLevel > best->securityLevel) best = &p;
    }
    return best;
}

// Signs client certificate plus client nonce with the server's key. On an unsecured channel out
// stays as it was and the result is good; on a failure after the checks out is cleared, so the
// caller never gets half a signature.
UA_StatusCode signCreateSession(ua::SecureChannel *sc, const UA_ByteString &clientCertificate,
                                const UA_ByteString &clientNonce, UA_SignatureData &out) {
    if (channelIsNone(sc)) return UA_STATUSCODE_GOOD;
    if (clientNonce.length < 32) return UA_STATUSCODE_BADNONCEINVALID;
    // The certificate sent in the request must be the one the channel was opened with, else the
    // session would be bound to another identity than the channel.
    if (!UA_ByteString_equal(&clientCertificate, &sc->remoteCertificate())) return UA_STATUSCODE_BADCERTIFICATEINVALID;
    UA_SecurityPolicy *p = sc->policy();
    const auto &sa = p->asymmetricModule.signatureAlgorithm;
    std::vector<UA_Byte> buf;
    UA_ByteString data = concat(clientCertificate, clientNonce, buf);
    // The buffer is sized before signing, since sign writes into the memory it is given.
    UA_StatusCode res = UA_ByteString_allocBuffer(&out.signature, sa.getLocalSignatureSize(p, sc->channelContext()));
    if (res == UA_STATUSCODE_GOOD) res = sa.sign(p, sc->channelContext(), &data, &out.signature);
    if (res == UA_STATUSCODE_GOOD) res = UA_String_copy(&sa.uri, &out.algorithm);
    if (res != UA_STATUSCODE_GOOD) UA_SignatureData_clear(&out);
    return res;
}

// Checks the channel's signature first and the user token only after it. tokenType must match the
// decoded content of the token, because the casts below trust it. clearToken is filled for user
// name tokens alone and stays empty for the other kinds.
UA_StatusCode checkActivateSession(UA_Server *server, ua::SecureChannel *sc, const UA_ByteString &serverNonce,
                                   const UA_ActivateSessionRequest &request, UA_UserTokenType tokenType,
                                   UA_ExtensionObject &clearToken) {
    UA_ExtensionObject_init(&clearToken);
    // The client's signature over our certificate and the nonce we issued last.
    if (!channelIsNone(sc)) {
        UA_SecurityPolicy *p = sc->policy();
        std::vector<UA_Byte> buf;
        UA_ByteString data = concat(p->localCertificate, serverNonce, buf);
        const auto &sa = p->asymmetricModule.signatureAlgorithm;
        if (!UA_String_equal(&request.clientSignature.algorithm, &sa.uri) ||
            sa.verify(p, sc->channelContext(), &data, &request.clientSignature.signature) != UA_STATUSCODE_GOOD)
            return UA_STATUSCODE_BADAPPLICATIONSIGNATUREINVALID;
    }
    const UA_ExtensionObject &token = request.userIdentityToken;
    if (tokenType == UA_USERTOKENTYPE_USERNAME) {
        auto *t = static_cast<const UA_UserNameIdentityToken *>(token.content.decoded.data);
        auto *copy = UA_UserNameIdentityToken_new();
        if (!copy || UA_UserNameIdentityToken_copy(t, copy) != UA_STATUSCODE_GOOD) {
            UA_UserNameIdentityToken_delete(copy);
            return UA_STATUSCODE_BADOUTOFMEMORY;
        }
        // From here on clearToken owns the copy, also when a later check fails, so the caller has
        // to clear it on every result.
        UA_ExtensionObject_setValue(&clearToken, copy, &UA_TYPES[UA_TYPES_USERNAMEIDENTITYTOKEN]);
        if (t->encryptionAlgorithm.length > 0) {
            const UA_SecurityPolicy *p = tokenPolicy(server, sc, t->policyId, tokenType);
            // The algorithm named by the client must be the one of the policy chosen by the
            // server; the client cannot pick another.
            if (isNonePolicy(p) ||
                !UA_String_equal(&t->encryptionAlgorithm, &p->asymmetricModule.encryptionAlgorithm.uri))
                return UA_STATUSCODE_BADIDENTITYTOKENINVALID;
            UA_ByteString secret = UA_BYTESTRING_NULL;
            UA_StatusCode res = ua::crypto::decryptTokenSecret(p, t->password, serverNonce, secret);
            if (res != UA_STATUSCODE_GOOD) return res;
            // The encrypted password is freed before the decrypted one takes its place, and
            // secret's memory passes to the copy. The algorithm is emptied too, so that whoever
            // reads the token next takes the password as plain.
            UA_ByteString_clear(&copy->password);
            copy->password = secret;
            UA_String_clear(&copy->encryptionAlgorithm);
        }
        return UA_STATUSCODE_GOOD;
    }
    if (tokenType == UA_USERTOKENTYPE_CERTIFICATE) {
        auto *t = static_cast<const UA_X509IdentityToken *>(token.content.decoded.data);
        UA_CertificateGroup &pki = server->config.sessionPKI;
        // Without a certificate check in the configuration no user certificate is accepted.
        if (!pki.verifyCertificate) return UA_STATUSCODE_BADIDENTITYTOKENREJECTED;
        UA_StatusCode res = pki.verifyCertificate(&pki, &t->certificateData);
        if (res != UA_STATUSCODE_GOOD) return UA_STATUSCODE_BADIDENTITYTOKENREJECTED;
        const UA_SecurityPolicy *p = tokenPolicy(server, sc, t->policyId, tokenType);
        if (isNonePolicy(p)) return UA_STATUSCODE_BADIDENTITYTOKENINVALID;
        // The user signs over the server certificate: the channel's if its policy has one, else
        // that of the policy protecting the token, as on an unsecured channel.
        const UA_ByteString &serverCert = sc->policy() && sc->policy()->localCertificate.length
                                              ? sc->policy()->localCertificate
                                              : p->localCertificate;
        res = ua::crypto::verifyUserTokenSignature(p, t->certificateData, serverCert, serverNonce,
                                                   request.userTokenSignature);
        if (res != UA_STATUSCODE_GOOD) return res;
    }
    return UA_STATUSCODE_GOOD;
}

} // namespace ua::server

// Adds the policies that fit the certificate's key to those already in config. The new ones are
// collected in added first, and config changes only after the array has grown, so a failure leaves
// it as it was.
extern "C" UA_StatusCode UA_ServerConfig_addAllSecurityPolicies(UA_ServerConfig *config,
                                                                const UA_ByteString *certificate,
                                                                const UA_ByteString *privateKey) {
    if (!config || !certificate || !privateKey || certificate->length == 0 || privateKey->length == 0)
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    using Init = UA_StatusCode (*)(UA_SecurityPolicy *, const UA_ByteString, const UA_ByteString, const UA_Logger *);
    static const Init rsa[] = {UA_SecurityPolicy_Basic128Rsa15, UA_SecurityPolicy_Basic256,
                               UA_SecurityPolicy_Basic256Sha256, UA_SecurityPolicy_Aes128Sha256RsaOaep,
                               UA_SecurityPolicy_Aes256Sha256RsaPss};
    // The certificate's key type selects the policies (the others would refuse the pair).
    const UA_Byte *der = certificate->data;
    // d2i_X509 moves the pointer it is given, hence the separate der. A certificate it cannot
    // parse gives null, the key type None and so no policies.
    X509 *x = d2i_X509(nullptr, &der, static_cast<long>(certificate->length));
    int keyType = x && X509_get0_pubkey(x) ? EVP_PKEY_get_base_id(X509_get0_pubkey(x)) : EVP_PKEY_NONE;
    X509_free(x);
    std::vector<UA_SecurityPolicy> added;
    // Takes over p: it is either stored in added or cleared at once because config already has a
    // policy with that URI. The existing one stays in place.
    auto keep = [&](UA_SecurityPolicy &p) {
        for (size_t i = 0; i < config->securityPoliciesSize; i++)
            if (UA_String_equal(&config->securityPolicies[i].policyUri, &p.policyUri)) {
                p.clear(&p);
                return;
            }
        added.push_back(p);
    };
    for (Init init : rsa) {
        if (keyType != EVP_PKEY_RSA) break;
        UA_SecurityPolicy p;
        std::memset(&p, 0, sizeof p);
        // A policy that refuses the pair is left out, and the others are still tried.
        if (init(&p, *certificate, *privateKey, config->logging) == UA_STATUSCODE_GOOD) keep(p);
    }
    UA_SecurityPolicy ecc;
    std::memset(&ecc, 0, sizeof ecc);
    if (keyType == EVP_PKEY_EC && UA_SecurityPolicy_EccNistP256(&ecc, UA_APPLICATIONTYPE_SERVER, *certificate,
                                                                *privateKey, config->logging) == UA_STATUSCODE_GOOD)
        keep(ecc);
    // Empty if the key is neither RSA nor EC, if no policy took the pair, or if config already had
    // each one that did.
    if (added.empty()) return UA_STATUSCODE_BADCERTIFICATEINVALID;
    // The result goes to list first, because realloc keeps the old array on failure and config
    // must still point to it. On success pointers into the old array are no longer valid.
    auto *list = static_cast<UA_SecurityPolicy *>(std::realloc(
        config->securityPolicies, (config->securityPoliciesSize + added.size()) * sizeof(UA_SecurityPolicy)));
    if (!list) {
        for (auto &p : added) p.clear(&p);
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    // The records move byte by byte and config owns them now, so added must not clear them. One
    // policy before and five new ones make six, the new ones at index 1 to 5.
    std::memcpy(list + config->securityPoliciesSize, added.data(), added.size() * sizeof(UA_SecurityPolicy));
    config->securityPolicies = list;
    config->securityPoliciesSize += added.size();
    return UA_STATUSCODE_GOOD;
}
