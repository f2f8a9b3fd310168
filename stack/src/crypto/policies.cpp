// The signing and encrypting security policies over OpenSSL: RSA policies (Basic128Rsa15, Basic256,
// Basic256Sha256, Aes128_Sha256_RsaOaep, Aes256_Sha256_RsaPss) and ECC_nistP256.
#include <ua/securitypolicy.h>

#include "crypto/crypto.hpp"
#include "crypto/log.hpp"
#include "crypto/policyparams.hpp"

#include <openssl/crypto.h>

#include <cstring>
#include <new>

using namespace ua::crypto;

namespace {

// Builds security policies as tables of callbacks: initPolicy loads the application's identity,
// then fills the modules with the functions below. PolicyState hangs on policyContext and holds
// what the channels of one policy share; newContext makes a ChannelState from it for each peer. On
// a channel, nonces come first, symGenerateKey turns both nonces into key material, the setters
// store its parts, and only then do the symmetric calls work. ECC policies branch off in
// asymmetric encryption, block sizes, nonces and key derivation.
struct PolicyState {
    const PolicyParams *params = nullptr;
    UA_ApplicationType applicationType = UA_APPLICATIONTYPE_CLIENT;
    // Shared with the channel contexts made from this state, so replacing the identity or clearing
    // the policy does not take the key away from a channel that still uses it.
    std::shared_ptr<EVP_PKEY> privateKey;
    // SHA-1 of the leaf certificate's DER; loadIdentity replaces it together with privateKey.
    Bytes localThumbprint;
};

struct ChannelState {
    const PolicyParams *params = nullptr;
    // Decides the nonce order and the key set in the ECC derivation. The RSA path does not read
    // it.
    bool client = true;
    std::shared_ptr<EVP_PKEY> localKey;
    Bytes remoteCertificate; // DER of the leaf
    // Null when the context was made without a remote certificate. asymVerify and RSA encryption
    // then fail, and the remote signature size and key length are 0.
    Pkey remoteKey;
    // Local keys sign and encrypt what we send; remote keys verify and decrypt what we receive.
    // They are empty until the setters run, and the symmetric calls refuse an empty signing or
    // encrypting key.
    Bytes localSigningKey, localEncryptingKey, localIv;
    Bytes remoteSigningKey, remoteEncryptingKey, remoteIv;
    // ECC: the ephemeral key pair of the current exchange and the public key sent as our nonce.
    Pkey ephemeral;
    // symGenerateKey compares this with its secret and seed to tell which side's keys are wanted.
    Bytes localNonce;

    // Wipes the symmetric keys and IVs before the vectors free their memory. localNonce is left
    // out because it is a public point that is sent to the peer.
    ~ChannelState() {
        for (Bytes *b :
             {&localSigningKey, &localEncryptingKey, &localIv, &remoteSigningKey, &remoteEncryptingKey, &remoteIv}) {
            if (!b->empty()) OPENSSL_cleanse(b->data(), b->size());
        }
    }
};

PolicyState *state(const UA_SecurityPolicy *policy) { return static_cast<PolicyState *>(policy->policyContext); }
ChannelState *channel(void *ctx) { return static_cast<ChannelState *>(ctx); }
const ChannelState *channel(const void *ctx) { return static_cast<const ChannelState *>(ctx); }

// Turns a null pointer, or a length without data, into an empty view, so that callers can pass
// their input on without a null check of their own.
View bytesOf(const UA_ByteString *bs) {
    if (bs == nullptr || bs->data == nullptr) return View();
    return View(bs->data, bs->length);
}

// The deleter has to be named: a shared_ptr built from the bare pointer would call delete instead
// of EVP_PKEY_free.
std::shared_ptr<EVP_PKEY> share(Pkey key) { return std::shared_ptr<EVP_PKEY>(key.release(), EVP_PKEY_free); }

// The DER of the first certificate of a chain.
Bytes leafDer(View certificate, Cert *parsed) {
    size_t used = 0;
    Cert leaf = loadCertificate(certificate, &used);
    // An empty result is the error signal, and parsed is then left untouched.
    if (!leaf) return {};
    // used is the encoded length of the first certificate, so the copy stops before the rest of a
    // chain. With a 900-byte leaf followed by a 1100-byte issuer, the first 900 bytes are
    // returned. Thumbprints and compareCertificate rely on this leaf-only form.
    Bytes der(certificate.begin(), certificate.begin() + static_cast<std::ptrdiff_t>(used));
    if (parsed != nullptr) *parsed = std::move(leaf);
    return der;
}

// Points at the text without copying it, so the text must outlive the policy and the result must
// be neither written to nor freed. clearPolicy keeps to this: it zeroes these strings and frees
// only localCertificate.
UA_String staticString(std::string_view text) {
    UA_String s;
    s.length = text.size();
    s.data = text.empty() ? nullptr : reinterpret_cast<UA_Byte *>(const_cast<char *>(text.data()));
    return s;
}

/* ------------------------------------------------------------------------------------------ */
/* Asymmetric module                                                                           */

UA_StatusCode makeThumbprint(const UA_SecurityPolicy *, const UA_ByteString *certificate, UA_ByteString *thumbprint) {
    // The caller provides the buffer, and it must be exactly 20 bytes long, the size of a SHA-1
    // digest.
    if (thumbprint == nullptr || thumbprint->length != 20 || thumbprint->data == nullptr)
        return UA_STATUSCODE_BADINTERNALERROR;
    const Bytes leaf = leafDer(bytesOf(certificate), nullptr);
    if (leaf.empty()) return UA_STATUSCODE_BADCERTIFICATEINVALID;
    const Bytes sha1 = digest(Hash::Sha1, view(leaf));
    if (sha1.size() != 20) return UA_STATUSCODE_BADINTERNALERROR;
    std::memcpy(thumbprint->data, sha1.data(), 20);
    return UA_STATUSCODE_GOOD;
}

// Compares with the thumbprint of the current certificate. Once updateIdentity has put in another
// certificate, the thumbprint of the former one no longer matches.
UA_StatusCode compareThumbprint(const UA_SecurityPolicy *policy, const UA_ByteString *thumbprint) {
    const PolicyState *s = state(policy);
    return equalConstantTime(view(s->localThumbprint), bytesOf(thumbprint)) ? UA_STATUSCODE_GOOD
                                                                            : UA_STATUSCODE_BADCERTIFICATEINVALID;
}

// Checks with the public key of the certificate that was given to newContext. The same function
// serves certificateSigningAlgorithm, where that certificate is the user's.
UA_StatusCode asymVerify(const UA_SecurityPolicy *, void *ctx, const UA_ByteString *message,
                         const UA_ByteString *signature) {
    ChannelState *c = channel(ctx);
    if (c == nullptr || !c->remoteKey) return UA_STATUSCODE_BADCERTIFICATEINVALID;
    return verify(c->remoteKey.get(), c->params->asymmetricSign, bytesOf(message), bytesOf(signature))
               ? UA_STATUSCODE_GOOD
               : UA_STATUSCODE_BADSECURITYCHECKSFAILED;
}

UA_StatusCode asymSign(const UA_SecurityPolicy *, void *ctx, const UA_ByteString *message, UA_ByteString *signature) {
    ChannelState *c = channel(ctx);
    if (c == nullptr || !c->localKey || signature == nullptr) return UA_STATUSCODE_BADINTERNALERROR;
    Bytes out;
    if (!sign(c->localKey.get(), c->params->asymmetricSign, bytesOf(message), out))
        return UA_STATUSCODE_BADINTERNALERROR;
    // The caller sizes the buffer beforehand with asymLocalSignatureSize: 256 bytes for a 2048-bit
    // RSA key, 64 for nistP256. Another length is an error, as nothing is cut or filled up.
    if (out.size() != signature->length) return UA_STATUSCODE_BADINTERNALERROR;
    std::memcpy(signature->data, out.data(), out.size());
    return UA_STATUSCODE_GOOD;
}

size_t asymLocalSignatureSize(const UA_SecurityPolicy *, const void *ctx) {
    const ChannelState *c = channel(ctx);
    return c != nullptr && c->localKey ? signatureSize(c->localKey.get(), c->params->asymmetricSign) : 0;
}

// The peer's key may differ in size from ours, so the length of a received signature comes from
// the remote key. 0 means that there is no key.
size_t asymRemoteSignatureSize(const UA_SecurityPolicy *, const void *ctx) {
    const ChannelState *c = channel(ctx);
    return c != nullptr && c->remoteKey ? signatureSize(c->remoteKey.get(), c->params->asymmetricSign) : 0;
}

size_t asymLocalKeyLength(const UA_SecurityPolicy *, const void *ctx) {
    const ChannelState *c = channel(ctx);
    return c != nullptr && c->localKey ? keyLength(c->localKey.get()) : 0;
}

size_t asymRemoteKeyLength(const UA_SecurityPolicy *, const void *ctx) {
    const ChannelState *c = channel(ctx);
    return c != nullptr && c->remoteKey ? keyLength(c->remoteKey.get()) : 0;
}

UA_StatusCode asymEncrypt(const UA_SecurityPolicy *, void *ctx, const UA_ByteString *plain, UA_ByteString *out) {
    ChannelState *c = channel(ctx);
    if (c == nullptr || out == nullptr) return UA_STATUSCODE_BADINTERNALERROR;
    if (c->params->ecc) {
        // ECC: asymmetric messages are signed, not encrypted.
        if (out->length != plain->length) return UA_STATUSCODE_BADINTERNALERROR;
        // The caller may pass the same buffer twice, which needs no copy, or overlapping ones,
        // which memmove handles and memcpy would not.
        if (out->data != plain->data && plain->length > 0) std::memmove(out->data, plain->data, plain->length);
        return UA_STATUSCODE_GOOD;
    }
    if (!c->remoteKey) return UA_STATUSCODE_BADCERTIFICATEINVALID;
    // Whole blocks from the channel; a shorter last block for user-token secrets.
    const size_t block = rsaPlainBlockSize(c->remoteKey.get(), c->params->asymmetricEncryption);
    if (block == 0) return UA_STATUSCODE_BADINTERNALERROR;
    Bytes cipher;
    // Each cipher block is as long as the key, however few plain bytes it holds. With a 2048-bit
    // key and PKCS#1 v1.5 a plain block takes up to 245 bytes, so 490 plain bytes become 512 and a
    // 68-byte token secret becomes 256. out must have exactly that length.
    if (!rsaEncrypt(c->remoteKey.get(), c->params->asymmetricEncryption, bytesOf(plain), cipher) ||
        cipher.size() != out->length) {
        return UA_STATUSCODE_BADINTERNALERROR;
    }
    std::memcpy(out->data, cipher.data(), cipher.size());
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode asymDecrypt(const UA_SecurityPolicy *, void *ctx, UA_ByteString *data) {
    ChannelState *c = channel(ctx);
    if (c == nullptr || data == nullptr) return UA_STATUSCODE_BADINTERNALERROR;
    // The counterpart of the copy in asymEncrypt: ECC asymmetric messages are not encrypted, so
    // data stays as it came.
    if (c->params->ecc) return UA_STATUSCODE_GOOD;
    if (!c->localKey) return UA_STATUSCODE_BADINTERNALERROR;
    Bytes plain;
    if (!rsaDecrypt(c->localKey.get(), c->params->asymmetricEncryption, bytesOf(data), plain)) {
        return UA_STATUSCODE_BADSECURITYCHECKSFAILED;
    }
    // RSA plain text is shorter than its cipher text, so it fits into the same buffer. The
    // remaining cipher bytes are wiped and the length is cut: 512 cipher bytes that hold 490 plain
    // bytes leave 22 to wipe. Callers must read the new length.
    std::memcpy(data->data, plain.data(), plain.size());
    if (data->length > plain.size()) OPENSSL_cleanse(data->data + plain.size(), data->length - plain.size());
    data->length = plain.size();
    OPENSSL_cleanse(plain.data(), plain.size());
    return UA_STATUSCODE_GOOD;
}

size_t asymRemoteBlockSize(const UA_SecurityPolicy *, const void *ctx) {
    const ChannelState *c = channel(ctx);
    if (c == nullptr) return 0;
    // One-byte blocks make the cipher size equal to the plain size, which fits the plain copy in
    // asymEncrypt.
    if (c->params->ecc) return 1;
    return c->remoteKey ? keyLength(c->remoteKey.get()) : 0;
}

size_t asymRemotePlainBlockSize(const UA_SecurityPolicy *, const void *ctx) {
    const ChannelState *c = channel(ctx);
    if (c == nullptr) return 0;
    if (c->params->ecc) return 1;
    // Smaller than asymRemoteBlockSize by the padding overhead. A sender needs both sizes to work
    // out the cipher length from the plain length.
    return c->remoteKey ? rsaPlainBlockSize(c->remoteKey.get(), c->params->asymmetricEncryption) : 0;
}

/* ------------------------------------------------------------------------------------------ */
/* Symmetric module                                                                            */

UA_StatusCode symGenerateNonce(const UA_SecurityPolicy *policy, void *ctx, UA_ByteString *out) {
    if (out == nullptr || (out->length > 0 && out->data == nullptr)) return UA_STATUSCODE_BADINTERNALERROR;
    const PolicyState *s = state(policy);
    // For RSA policies the nonce is random bytes of whatever length the caller asks for. ctx is
    // not touched, so it may be null here.
    if (!s->params->ecc)
        return randomBytes(out->data, out->length) ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADINTERNALERROR;
    ChannelState *c = channel(ctx);
    // An ECC nonce is a public key. It needs a context to keep the private half in, and its length
    // is fixed by the policy.
    if (c == nullptr || out->length != s->params->nonceLength) return UA_STATUSCODE_BADINTERNALERROR;
    Pkey ephemeral = ecGenerateP256();
    const Bytes point = ephemeral ? ecPublicPoint(ephemeral.get()) : Bytes();
    if (point.size() != out->length) return UA_STATUSCODE_BADINTERNALERROR;
    std::memcpy(out->data, point.data(), point.size());
    // Stored only after every check has passed, so a failure keeps the previous pair. Key and
    // nonce must change together, because symGenerateKey matches localNonce and then uses
    // ephemeral. A new nonce discards the former key, so derive the keys of an exchange before
    // generating the next one.
    c->ephemeral = std::move(ephemeral);
    c->localNonce = point;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode symGenerateKey(const UA_SecurityPolicy *policy, void *ctx, const UA_ByteString *secret,
                             const UA_ByteString *seed, UA_ByteString *out) {
    if (out == nullptr || out->data == nullptr) return UA_STATUSCODE_BADINTERNALERROR;
    // A nonce sent back to us (a reflected OpenSecureChannel) would give both sides the same keys.
    if (equalConstantTime(bytesOf(secret), bytesOf(seed))) return UA_STATUSCODE_BADNONCEINVALID;
    const PolicyState *s = state(policy);
    Bytes material;
    if (!s->params->ecc) {
        // P_SHA yields as many bytes as out asks for, so the caller's buffer alone decides how
        // much key material is made.
        material = pHash(s->params->symmetricHash, bytesOf(secret), bytesOf(seed), out->length);
    } else {
        ChannelState *c = channel(ctx);
        // symGenerateNonce must have run on this context first; without its ephemeral key there is
        // no shared secret to compute.
        if (c == nullptr || !c->ephemeral) return UA_STATUSCODE_BADINTERNALERROR;
        // Local keys are asked for with seed = our nonce, remote keys with secret = our nonce.
        const bool local = equalConstantTime(bytesOf(seed), view(c->localNonce));
        // On a client, local keys are requested with secret = server nonce and seed = client
        // nonce, and remote keys with the two swapped. In both cases the argument that is not ours
        // is the peer's public point.
        const View remoteNonce = local ? bytesOf(secret) : bytesOf(seed);
        // Neither argument is our nonce, so the request does not belong to the current key pair,
        // for instance because a newer nonce has replaced it.
        if (!local && !equalConstantTime(bytesOf(secret), view(c->localNonce)))
            return UA_STATUSCODE_BADSECURITYCHECKSFAILED;
        Pkey peer = ecFromPublicPoint(remoteNonce);
        if (!peer) return UA_STATUSCODE_BADSECURITYCHECKSFAILED;
        Bytes shared;
        if (!ecdh(c->ephemeral.get(), peer.get(), shared)) return UA_STATUSCODE_BADSECURITYCHECKSFAILED;
        // The derivation takes the nonces in the order client, server whichever side we are, so
        // that both ends feed in the same bytes.
        const View clientNonce = c->client ? view(c->localNonce) : remoteNonce;
        const View serverNonce = c->client ? remoteNonce : view(c->localNonce);
        // A client asking for local keys (true == true) and a server asking for remote keys (false
        // == false) both want the client's keys. The other two cases give the server's keys, so
        // what one end derives as local the other derives as remote.
        const bool clientKeys = local == c->client;
        const size_t need = s->params->signingKeyLength + s->params->encryptingKeyLength + s->params->blockSize;
        // ECC material has one fixed size. With a signing key of 32 bytes, an encrypting key of 16
        // and a block of 16, for example, out must hold 64 bytes.
        if (out->length != need) return UA_STATUSCODE_BADINTERNALERROR;
        DerivedKeys keys = deriveEccKeys(*s->params, view(shared), clientNonce, serverNonce, clientKeys);
        OPENSSL_cleanse(shared.data(), shared.size());
        // The order is signing key, encrypting key, IV; the caller must split out the same way
        // before calling the setters.
        material = keys.signingKey;
        material.insert(material.end(), keys.encryptingKey.begin(), keys.encryptingKey.end());
        material.insert(material.end(), keys.iv.begin(), keys.iv.end());
        for (Bytes *b : {&keys.signingKey, &keys.encryptingKey, &keys.iv}) OPENSSL_cleanse(b->data(), b->size());
    }
    // Protects the copy below when a derivation returns fewer bytes than were asked for.
    if (material.size() != out->length) return UA_STATUSCODE_BADINTERNALERROR;
    std::memcpy(out->data, material.data(), material.size());
    OPENSSL_cleanse(material.data(), material.size());
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode symVerify(const UA_SecurityPolicy *, void *ctx, const UA_ByteString *message,
                        const UA_ByteString *signature) {
    ChannelState *c = channel(ctx);
    // A key that was never set is refused here, because HMAC itself would accept an empty key and
    // produce a result that anyone can compute.
    if (c == nullptr || c->remoteSigningKey.empty()) return UA_STATUSCODE_BADSECURITYCHECKSFAILED;
    return hmacVerify(c->params->symmetricHash, view(c->remoteSigningKey), bytesOf(message), bytesOf(signature))
               ? UA_STATUSCODE_GOOD
               : UA_STATUSCODE_BADSECURITYCHECKSFAILED;
}

UA_StatusCode symSign(const UA_SecurityPolicy *, void *ctx, const UA_ByteString *message, UA_ByteString *signature) {
    ChannelState *c = channel(ctx);
    if (c == nullptr || c->localSigningKey.empty() || signature == nullptr) return UA_STATUSCODE_BADINTERNALERROR;
    const Bytes mac = hmac(c->params->symmetricHash, view(c->localSigningKey), bytesOf(message));
    // The whole MAC is sent, without truncation, so the buffer must be symSignatureSize long: 20
    // bytes for SHA-1, 32 for SHA-256.
    if (mac.empty() || mac.size() != signature->length) return UA_STATUSCODE_BADINTERNALERROR;
    std::memcpy(signature->data, mac.data(), mac.size());
    return UA_STATUSCODE_GOOD;
}

// Reads the policy and not the context, so the size is known before a channel exists. The other
// symmetric length functions work the same way.
size_t symSignatureSize(const UA_SecurityPolicy *policy, const void *) {
    return hashLength(state(policy)->params->symmetricHash);
}
size_t symSigningKeyLength(const UA_SecurityPolicy *policy, const void *) {
    return state(policy)->params->signingKeyLength;
}

UA_StatusCode symEncrypt(const UA_SecurityPolicy *, void *ctx, const UA_ByteString *plain, UA_ByteString *out) {
    ChannelState *c = channel(ctx);
    // The plain text must already be padded: out has the same length, and aesCbc adds nothing to
    // fill the last block.
    if (c == nullptr || out == nullptr || out->length != plain->length || c->localEncryptingKey.empty()) {
        return UA_STATUSCODE_BADINTERNALERROR;
    }
    if (out->data != plain->data && plain->length > 0) std::memmove(out->data, plain->data, plain->length);
    // The IV goes in as a read-only view, so localIv does not move on from message to message; it
    // stays the same until setLocalIv is called.
    return aesCbc(true, view(c->localEncryptingKey), view(c->localIv), out->data, out->length)
               ? UA_STATUSCODE_GOOD
               : UA_STATUSCODE_BADINTERNALERROR;
}

UA_StatusCode symDecrypt(const UA_SecurityPolicy *, void *ctx, UA_ByteString *data) {
    ChannelState *c = channel(ctx);
    if (c == nullptr || data == nullptr || c->remoteEncryptingKey.empty()) return UA_STATUSCODE_BADSECURITYCHECKSFAILED;
    // CBC works on whole blocks, so with 16-byte blocks a 40-byte input is refused before any
    // decryption. The status is the same as for a bad signature in symVerify.
    if (data->length % c->params->blockSize != 0) return UA_STATUSCODE_BADSECURITYCHECKSFAILED;
    return aesCbc(false, view(c->remoteEncryptingKey), view(c->remoteIv), data->data, data->length)
               ? UA_STATUSCODE_GOOD
               : UA_STATUSCODE_BADSECURITYCHECKSFAILED;
}

size_t symEncryptingKeyLength(const UA_SecurityPolicy *policy, const void *) {
    return state(policy)->params->encryptingKeyLength;
}
size_t symBlockSize(const UA_SecurityPolicy *policy, const void *) { return state(policy)->params->blockSize; }

/* ------------------------------------------------------------------------------------------ */
/* Channel module                                                                              */

UA_StatusCode checkKey(const PolicyParams &params, EVP_PKEY *key) {
    // The type is tested before the size because a bit count means nothing without it: 256 bits is
    // the full size of a nistP256 key but a very short RSA key.
    if (params.ecc ? !isEcP256(key) : !isRsa(key)) return UA_STATUSCODE_BADCERTIFICATEPOLICYCHECKFAILED;
    // Keys shorter than the policy's minimum are refused; longer ones are only stronger and are accepted.
    const size_t bits = static_cast<size_t>(EVP_PKEY_get_bits(key));
    return bits < params.minAsymmetricKeyBits ? UA_STATUSCODE_BADCERTIFICATEPOLICYCHECKFAILED : UA_STATUSCODE_GOOD;
}

// Writes *ctx only on success and deletes the half-built state on failure, so a caller that starts
// with a null pointer knows whether there is something to pass to deleteContext.
UA_StatusCode newContext(const UA_SecurityPolicy *policy, const UA_ByteString *remoteCertificate, void **ctx) {
    if (ctx == nullptr) return UA_STATUSCODE_BADINTERNALERROR;
    const PolicyState *s = state(policy);
    // nothrow turns a failed allocation into a status code, which is how these callbacks report
    // errors.
    auto *c = new (std::nothrow) ChannelState();
    if (c == nullptr) return UA_STATUSCODE_BADOUTOFMEMORY;
    c->params = s->params;
    // Every application type other than server takes the client role.
    c->client = s->applicationType != UA_APPLICATIONTYPE_SERVER;
    // Takes a share of the key as it is now. A later updateIdentity reaches only the contexts made
    // after it.
    c->localKey = s->privateKey;
    // The remote certificate is optional: decryptTokenSecret passes none, since it needs only our
    // own key.
    if (remoteCertificate != nullptr && remoteCertificate->length > 0) {
        Cert leaf;
        c->remoteCertificate = leafDer(bytesOf(remoteCertificate), &leaf);
        if (c->remoteCertificate.empty()) {
            delete c;
            return UA_STATUSCODE_BADCERTIFICATEINVALID;
        }
        // publicKey returns a reference of its own, so remoteKey stays valid after leaf is freed
        // at the end of this block.
        c->remoteKey = publicKey(leaf.get());
        const UA_StatusCode status =
            c->remoteKey ? checkKey(*s->params, c->remoteKey.get()) : UA_STATUSCODE_BADCERTIFICATEINVALID;
        if (status != UA_STATUSCODE_GOOD) {
            logf(policy->logger, UA_LOGLEVEL_WARNING, "The peer's certificate does not suit the security policy (%s)",
                 UA_StatusCode_name(status));
            delete c;
            return status;
        }
    }
    *ctx = c;
    return UA_STATUSCODE_GOOD;
}

void deleteContext(const UA_SecurityPolicy *, void *ctx) { delete channel(ctx); }

UA_StatusCode setKey(Bytes &target, const UA_ByteString *key) {
    // The old bytes are wiped first, because assign may free the old buffer or leave the end of a
    // longer key behind in it. A null or empty key just clears the target. Lengths are not checked
    // here.
    if (!target.empty()) OPENSSL_cleanse(target.data(), target.size());
    const View v = bytesOf(key);
    target.assign(v.begin(), v.end());
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode setLocalEncryptingKey(void *ctx, const UA_ByteString *key) {
    return setKey(channel(ctx)->localEncryptingKey, key);
}
UA_StatusCode setLocalSigningKey(void *ctx, const UA_ByteString *key) {
    return setKey(channel(ctx)->localSigningKey, key);
}
UA_StatusCode setLocalIv(void *ctx, const UA_ByteString *iv) { return setKey(channel(ctx)->localIv, iv); }
UA_StatusCode setRemoteEncryptingKey(void *ctx, const UA_ByteString *key) {
    return setKey(channel(ctx)->remoteEncryptingKey, key);
}
UA_StatusCode setRemoteSigningKey(void *ctx, const UA_ByteString *key) {
    return setKey(channel(ctx)->remoteSigningKey, key);
}
UA_StatusCode setRemoteIv(void *ctx, const UA_ByteString *iv) { return setKey(channel(ctx)->remoteIv, iv); }

UA_StatusCode compareCertificate(const void *ctx, const UA_ByteString *certificate) {
    const ChannelState *c = channel(ctx);
    if (c == nullptr) return UA_STATUSCODE_BADSECURITYCHECKSFAILED;
    const Bytes leaf = leafDer(bytesOf(certificate), nullptr);
    // Whole leaf encodings are compared, so further certificates in the chain make no difference.
    // The emptiness test keeps an unreadable certificate from matching a context made without a
    // remote one, whose stored certificate is empty too.
    return !leaf.empty() && leaf == c->remoteCertificate ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADSECURITYCHECKSFAILED;
}

/* ------------------------------------------------------------------------------------------ */
/* The policy                                                                                  */

// Loads certificate and key into the policy; checks that they belong together and suit the policy.
UA_StatusCode loadIdentity(UA_SecurityPolicy *policy, PolicyState *s, const UA_ByteString &certificate,
                           const UA_ByteString &privateKey) {
    Cert leaf;
    const Bytes der = leafDer(bytesOf(&certificate), &leaf);
    if (der.empty()) {
        // shortName is passed as length and pointer because a view need not end in a null byte;
        // the precision of %.*s must be an int.
        logf(policy->logger, UA_LOGLEVEL_ERROR, "%.*s: the application certificate cannot be read",
             static_cast<int>(s->params->shortName.size()), s->params->shortName.data());
        return UA_STATUSCODE_BADCERTIFICATEINVALID;
    }
    Pkey key = loadPrivateKey(bytesOf(&privateKey));
    Pkey pub = publicKey(leaf.get());
    // One status and one log line cover three cases: a private key that cannot be read (an
    // encrypted PEM included), a certificate without a usable public key, and two keys that do not
    // match.
    if (!key || !pub || !samePublicKey(key.get(), pub.get())) {
        logf(policy->logger, UA_LOGLEVEL_ERROR, "%.*s: the private key does not belong to the application certificate",
             static_cast<int>(s->params->shortName.size()), s->params->shortName.data());
        return UA_STATUSCODE_BADSECURITYCHECKSFAILED;
    }
    if (s->params->ecc ? !isEcP256(key.get()) : !isRsa(key.get())) {
        logf(policy->logger, UA_LOGLEVEL_ERROR, "%.*s: the application key has the wrong type",
             static_cast<int>(s->params->shortName.size()), s->params->shortName.data());
        return UA_STATUSCODE_BADCERTIFICATEPOLICYCHECKFAILED;
    }
    const size_t bits = static_cast<size_t>(EVP_PKEY_get_bits(key.get()));
    if (bits < s->params->minAsymmetricKeyBits) {
        logf(policy->logger, UA_LOGLEVEL_ERROR, "%.*s: the application key of %zu bits is too short",
             static_cast<int>(s->params->shortName.size()), s->params->shortName.data(), bits);
        return UA_STATUSCODE_BADCERTIFICATEPOLICYCHECKFAILED;
    }
    // Too short is an error, too long only a warning. With limits of 2048 and 4096 bits, for
    // example, a 1024-bit key is refused and an 8192-bit key is logged and used.
    if (bits > s->params->maxAsymmetricKeyBits) {
        logf(policy->logger, UA_LOGLEVEL_WARNING,
             "%.*s: the application key of %zu bits is longer than the policy allows; peers may refuse it",
             static_cast<int>(s->params->shortName.size()), s->params->shortName.data(), bits);
    }
    UA_ByteString copy;
    UA_ByteString_init(&copy);
    // This is the last step that returns an error, and nothing in the policy has changed yet, so a
    // failed update leaves the old certificate, key and thumbprint in force. Copying before the
    // clear below also lets a caller pass policy->localCertificate itself.
    if (UA_ByteString_allocBuffer(&copy, der.size()) != UA_STATUSCODE_GOOD) return UA_STATUSCODE_BADOUTOFMEMORY;
    std::memcpy(copy.data, der.data(), der.size());
    UA_ByteString_clear(&policy->localCertificate);
    // The policy now owns the copy; the next update or clearPolicy frees it.
    policy->localCertificate = copy;
    s->privateKey = share(std::move(key));
    s->localThumbprint = digest(Hash::Sha1, view(der));
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode updateIdentity(UA_SecurityPolicy *policy, const UA_ByteString newCertificate,
                             const UA_ByteString newPrivateKey) {
    // A policy that was cleared has a null policyContext and is refused here.
    if (policy == nullptr || policy->policyContext == nullptr) return UA_STATUSCODE_BADINTERNALERROR;
    return loadIdentity(policy, state(policy), newCertificate, newPrivateKey);
}

void clearPolicy(UA_SecurityPolicy *policy) {
    if (policy == nullptr) return;
    // Channel contexts should be deleted before this, because the memset below also erases the
    // deleteContext pointer through which they are released.
    delete state(policy);
    UA_ByteString_clear(&policy->localCertificate);
    // Zeroing drops the pointers just freed, so a second call finds a null state, and deleting
    // null does nothing.
    std::memset(policy, 0, sizeof(*policy));
}

// The numbers only rank the policies against each other, higher being stronger; an id not listed
// gets 0, below the rest.
UA_Byte securityLevel(PolicyId id) {
    switch (id) {
    case PolicyId::Basic128Rsa15: return 1;
    case PolicyId::Basic256: return 2;
    case PolicyId::Aes128Sha256RsaOaep: return 3;
    case PolicyId::Basic256Sha256: return 4;
    case PolicyId::Aes256Sha256RsaPss: return 5;
    case PolicyId::EccNistP256: return 6;
    default: return 0;
    }
}

UA_StatusCode initPolicy(UA_SecurityPolicy *policy, PolicyId id, UA_ApplicationType applicationType,
                         const UA_ByteString &certificate, const UA_ByteString &privateKey, const UA_Logger *logger) {
    if (policy == nullptr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    // Overwrites the old contents without releasing them, so a policy in use must be cleared
    // first. The zeroes also give loadIdentity an empty localCertificate to clear.
    std::memset(policy, 0, sizeof(*policy));
    policy->logger = logger;
    auto *s = new (std::nothrow) PolicyState();
    if (s == nullptr) return UA_STATUSCODE_BADOUTOFMEMORY;
    s->params = findPolicy(id);
    s->applicationType = applicationType;
    // Attached before loadIdentity runs, so that clearPolicy finds the state and deletes it when
    // loading fails.
    policy->policyContext = s;
    const UA_StatusCode status = loadIdentity(policy, s, certificate, privateKey);
    if (status != UA_STATUSCODE_GOOD) {
        clearPolicy(policy);
        return status;
    }
    const PolicyParams &p = *s->params;
    // Selects the signature URI from the same field that drives the HMAC and the P_SHA derivation,
    // so the announced algorithm and the one in use agree.
    const bool sha1 = p.symmetricHash == Hash::Sha1;
    policy->policyUri = staticString(p.uri);
    policy->securityLevel = securityLevel(id);

    UA_SecurityPolicyAsymmetricModule &asym = policy->asymmetricModule;
    asym.makeCertificateThumbprint = makeThumbprint;
    asym.compareCertificateThumbprint = compareThumbprint;
    // Filled by position, so the order must follow the fields of the struct: URI, verify, sign,
    // then the sizes with local before remote.
    asym.signatureAlgorithm = {staticString(p.asymmetricSignatureUri),
                               asymVerify,
                               asymSign,
                               asymLocalSignatureSize,
                               asymRemoteSignatureSize,
                               asymLocalKeyLength,
                               asymRemoteKeyLength};
    asym.encryptionAlgorithm = {staticString(p.asymmetricEncryptionUri),
                                asymEncrypt,
                                asymDecrypt,
                                asymLocalKeyLength,
                                asymRemoteKeyLength,
                                asymRemoteBlockSize,
                                asymRemotePlainBlockSize};

    UA_SecurityPolicySymmetricModule &sym = policy->symmetricModule;
    sym.generateKey = symGenerateKey;
    sym.generateNonce = symGenerateNonce;
    sym.secureChannelNonceLength = p.nonceLength;
    // The local and remote slots get the same functions, as both directions use one hash and one
    // set of key lengths.
    sym.signatureAlgorithm = {staticString(sha1 ? "http://www.w3.org/2000/09/xmldsig#hmac-sha1"
                                                : "http://www.w3.org/2001/04/xmldsig-more#hmac-sha256"),
                              symVerify,
                              symSign,
                              symSignatureSize,
                              symSignatureSize,
                              symSigningKeyLength,
                              symSigningKeyLength};
    // A 16-byte key is announced as AES-128 and any other length as AES-256, so parameters with a
    // third key length would need a case of their own here.
    sym.encryptionAlgorithm = {staticString(p.encryptingKeyLength == 16
                                                ? "http://www.w3.org/2001/04/xmlenc#aes128-cbc"
                                                : "http://www.w3.org/2001/04/xmlenc#aes256-cbc"),
                               symEncrypt,
                               symDecrypt,
                               symEncryptingKeyLength,
                               symEncryptingKeyLength,
                               symBlockSize,
                               symBlockSize};

    // Has to follow the assignment of asym.signatureAlgorithm, or zeroes would be copied.
    // verifyUserTokenSignature reaches asymVerify through this copy.
    policy->certificateSigningAlgorithm = asym.signatureAlgorithm;

    UA_SecurityPolicyChannelModule &ch = policy->channelModule;
    ch.newContext = newContext;
    ch.deleteContext = deleteContext;
    ch.setLocalSymEncryptingKey = setLocalEncryptingKey;
    ch.setLocalSymSigningKey = setLocalSigningKey;
    ch.setLocalSymIv = setLocalIv;
    ch.setRemoteSymEncryptingKey = setRemoteEncryptingKey;
    ch.setRemoteSymSigningKey = setRemoteSigningKey;
    ch.setRemoteSymIv = setRemoteIv;
    ch.compareCertificate = compareCertificate;

    policy->updateCertificateAndPrivateKey = updateIdentity;
    policy->clear = clearPolicy;
    return UA_STATUSCODE_GOOD;
}

} // namespace

extern "C" {

// The client role passed by this and the other RSA constructors has no effect on a server: the
// role is read only in the ECC key derivation.
UA_StatusCode UA_SecurityPolicy_Basic128Rsa15(UA_SecurityPolicy *policy, const UA_ByteString localCertificate,
                                              const UA_ByteString localPrivateKey, const UA_Logger *logger) {
    return initPolicy(policy, PolicyId::Basic128Rsa15, UA_APPLICATIONTYPE_CLIENT, localCertificate, localPrivateKey,
                      logger);
}

UA_StatusCode UA_SecurityPolicy_Basic256(UA_SecurityPolicy *policy, const UA_ByteString localCertificate,
                                         const UA_ByteString localPrivateKey, const UA_Logger *logger) {
    return initPolicy(policy, PolicyId::Basic256, UA_APPLICATIONTYPE_CLIENT, localCertificate, localPrivateKey, logger);
}

UA_StatusCode UA_SecurityPolicy_Basic256Sha256(UA_SecurityPolicy *policy, const UA_ByteString localCertificate,
                                               const UA_ByteString localPrivateKey, const UA_Logger *logger) {
    return initPolicy(policy, PolicyId::Basic256Sha256, UA_APPLICATIONTYPE_CLIENT, localCertificate, localPrivateKey,
                      logger);
}

UA_StatusCode UA_SecurityPolicy_Aes128Sha256RsaOaep(UA_SecurityPolicy *policy, const UA_ByteString localCertificate,
                                                    const UA_ByteString localPrivateKey, const UA_Logger *logger) {
    return initPolicy(policy, PolicyId::Aes128Sha256RsaOaep, UA_APPLICATIONTYPE_CLIENT, localCertificate,
                      localPrivateKey, logger);
}

UA_StatusCode UA_SecurityPolicy_Aes256Sha256RsaPss(UA_SecurityPolicy *policy, const UA_ByteString localCertificate,
                                                   const UA_ByteString localPrivateKey, const UA_Logger *logger) {
    return initPolicy(policy, PolicyId::Aes256Sha256RsaPss, UA_APPLICATIONTYPE_CLIENT, localCertificate,
                      localPrivateKey, logger);
}

// The caller must state the role, because the derivation orders the nonces by client and server.
// If both ends claimed to be the client, each would put its own nonce first and their keys would
// differ.
UA_StatusCode UA_SecurityPolicy_EccNistP256(UA_SecurityPolicy *policy, UA_ApplicationType applicationType,
                                            const UA_ByteString localCertificate, const UA_ByteString localPrivateKey,
                                            const UA_Logger *logger) {
    return initPolicy(policy, PolicyId::EccNistP256, applicationType, localCertificate, localPrivateKey, logger);
}

} // extern "C"
