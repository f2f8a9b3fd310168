// The signing and encrypting policies end to end between a client and a server instance: asymmetric
// signatures and encryption, nonces, key derivation and symmetric chunk protection.
#include <ua/certificategroup.h>
#include <ua/securitypolicy.h>

#include "crypto/crypto.hpp"
#include "crypto/identity.hpp"
#include "crypto_vectors.hpp"
#include "pki_test_util.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

using ua::crypto::Bytes;

namespace {

// Borrows the vector's storage, so the vector must stay alive and must not be resized while the
// view is in use. Library calls that write through a view change the vector itself, which the
// nonce and encryption steps below rely on.
UA_ByteString bs(const Bytes& b) {
    UA_ByteString s;
    s.length = b.size();
    s.data = const_cast<UA_Byte*>(b.data());
    return s;
}

// Reads two digits per byte, so "A0b1" gives the bytes A0 and B1. A single digit left at the end
// is dropped, and text that doesn't start with a hex digit makes std::stoul throw.
Bytes hex(std::string_view text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

using Init = std::function<UA_StatusCode(UA_SecurityPolicy*, UA_ApplicationType, const Bytes&, const Bytes&)>;

// One row of expectations per policy. The ecc flag selects matching identities and leaves out the
// steps that apply to RSA encryption only.
struct PolicyCase {
    const char* name;
    const char* uri;
    Init init;
    bool ecc;
    // All in bytes. They are compared with what the policy itself reports, so a policy wired to
    // the wrong algorithm shows up here.
    size_t nonceLength, signingKey, encryptingKey, symmetricSignature;
};

// Takes the policy constructor as a template argument and adapts it to the common Init signature.
// The RSA constructors have no application type, so that argument is dropped.
template <auto F>
Init rsa() {
    return [](UA_SecurityPolicy* p, UA_ApplicationType, const Bytes& c, const Bytes& k) { return F(p, bs(c), bs(k), nullptr); };
}

// The lengths also fix how much key material installKeys cuts up for each direction, with a
// 16-byte IV added: 16 + 16 + 16 = 48 bytes for Basic128Rsa15, 32 + 32 + 16 = 80 for
// Basic256Sha256 and 32 + 16 + 16 = 64 for ECC_nistP256.
const PolicyCase kPolicies[] = {
    {"Basic128Rsa15", "http://opcfoundation.org/UA/SecurityPolicy#Basic128Rsa15", rsa<UA_SecurityPolicy_Basic128Rsa15>(), false, 16, 16, 16, 20},
    {"Basic256", "http://opcfoundation.org/UA/SecurityPolicy#Basic256", rsa<UA_SecurityPolicy_Basic256>(), false, 32, 24, 32, 20},
    {"Basic256Sha256", "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256", rsa<UA_SecurityPolicy_Basic256Sha256>(), false, 32, 32, 32, 32},
    {"Aes128_Sha256_RsaOaep", "http://opcfoundation.org/UA/SecurityPolicy#Aes128_Sha256_RsaOaep", rsa<UA_SecurityPolicy_Aes128Sha256RsaOaep>(), false, 32, 32, 16, 32},
    {"Aes256_Sha256_RsaPss", "http://opcfoundation.org/UA/SecurityPolicy#Aes256_Sha256_RsaPss", rsa<UA_SecurityPolicy_Aes256Sha256RsaPss>(), false, 32, 32, 32, 32},
    {"ECC_nistP256", "http://opcfoundation.org/UA/SecurityPolicy#ECC_nistP256",
     [](UA_SecurityPolicy* p, UA_ApplicationType t, const Bytes& c, const Bytes& k) {
         return UA_SecurityPolicy_EccNistP256(p, t, bs(c), bs(k), nullptr);
     },
     true, 64, 32, 16, 32},
};

// The certificate is kept as DER and the private key as PEM.
struct Identity {
    Bytes certificate;
    Bytes key;
};

// Returns one of four fixed identities, for example the ECC client for (true, false). Client and
// server have different keys, so mixing up the two sides makes a check fail.
const Identity& identity(bool ecc, bool server) {
    static const auto make = [](bool e, const char* cn) {
        pki::Issued issued = pki::issue({.commonName = cn, .ec = e});
        return Identity{issued.der(), issued.keyPem()};
    };
    // The first call creates all four, whichever one was asked for. Being static, they stay valid
    // for the whole run, so references and views to them can be kept freely.
    static const Identity rsaClient = make(false, "client"), rsaServer = make(false, "server");
    static const Identity eccClient = make(true, "client"), eccServer = make(true, "server");
    return ecc ? (server ? eccServer : eccClient) : (server ? rsaServer : rsaClient);
}

// One end of the connection: its policy, the channel context that belongs to that policy and its
// own nonce.
struct Side {
    UA_SecurityPolicy policy;
    void* ctx = nullptr;
    Bytes nonce;
    ~Side() {
        // The context goes first, because deleting it still needs the policy.
        if (ctx != nullptr) policy.channelModule.deleteContext(&policy, ctx);
        if (policy.clear != nullptr) policy.clear(&policy);
    }
};

// Serves the asymmetric, symmetric and certificate-signing algorithms alike, since they share one
// interface.
UA_StatusCode sign(UA_SecurityPolicySignatureAlgorithm& alg, UA_SecurityPolicy& p, void* ctx, const Bytes& msg, Bytes& sig) {
    // The buffer gets exactly the size the algorithm announces, so the same vector can be reused
    // for another signature without clearing it.
    sig.assign(alg.getLocalSignatureSize(&p, ctx), 0);
    UA_ByteString m = bs(msg), s = bs(sig);
    return alg.sign(&p, ctx, &m, &s);
}

// Returns the raw status and asserts nothing, so that callers can expect a refusal as well as
// success.
UA_StatusCode verify(UA_SecurityPolicySignatureAlgorithm& alg, UA_SecurityPolicy& p, void* ctx, const Bytes& msg, const Bytes& sig) {
    UA_ByteString m = bs(msg), s = bs(sig);
    return alg.verify(&p, ctx, &m, &s);
}

// Derives and installs both key sets the way the channel does after an OpenSecureChannel exchange.
void installKeys(Side& side, const Bytes& remoteNonce) {
    UA_SecurityPolicySymmetricModule& sym = side.policy.symmetricModule;
    // The three lengths come from the policy itself; the IV is as long as one cipher block.
    const size_t sig = sym.signatureAlgorithm.getLocalKeyLength(&side.policy, side.ctx);
    const size_t enc = sym.encryptionAlgorithm.getLocalKeyLength(&side.policy, side.ctx);
    const size_t iv = sym.encryptionAlgorithm.getRemoteBlockSize(&side.policy, side.ctx);
    // The first pass derives the keys for what this side sends, the second those for what it
    // receives.
    for (bool local : {true, false}) {
        Bytes material(sig + enc + iv);
        UA_ByteString out = bs(material);
        // The sender's nonce is the seed and the receiver's nonce is the secret. The client's
        // local pass therefore uses (server nonce, client nonce), and so does the server's remote
        // pass. That is how both ends arrive at the same keys without exchanging them.
        UA_ByteString secret = bs(local ? remoteNonce : side.nonce);
        UA_ByteString seed = bs(local ? side.nonce : remoteNonce);
        // A failure here returns from this helper only. The calling test continues and fails at a
        // later step.
        ASSERT_EQ(sym.generateKey(&side.policy, side.ctx, &secret, &seed, &out), UA_STATUSCODE_GOOD);
        // The material is cut in a fixed order: signing key, encrypting key, IV. With lengths 32,
        // 32 and 16 these are bytes 0 to 31, 32 to 63 and 64 to 79.
        Bytes s(material.begin(), material.begin() + static_cast<long>(sig));
        Bytes e(material.begin() + static_cast<long>(sig), material.begin() + static_cast<long>(sig + enc));
        Bytes v(material.begin() + static_cast<long>(sig + enc), material.end());
        UA_ByteString sb = bs(s), eb = bs(e), vb = bs(v);
        UA_SecurityPolicyChannelModule& ch = side.policy.channelModule;
        if (local) {
            ch.setLocalSymSigningKey(side.ctx, &sb);
            ch.setLocalSymEncryptingKey(side.ctx, &eb);
            ch.setLocalSymIv(side.ctx, &vb);
        } else {
            ch.setRemoteSymSigningKey(side.ctx, &sb);
            ch.setRemoteSymEncryptingKey(side.ctx, &eb);
            ch.setRemoteSymIv(side.ctx, &vb);
        }
    }
}

}  // namespace

class SecurityPolicyTest : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(SecurityPolicyTest, ClientAndServerExchangeProtectedMessages) {
    const PolicyCase& pc = GetParam();
    // The two identities are crossed below: each policy is built from its own certificate, and
    // each context from the certificate of the other side.
    const Identity& clientId = identity(pc.ecc, false);
    const Identity& serverId = identity(pc.ecc, true);
    Side client, server;
    ASSERT_EQ(pc.init(&client.policy, UA_APPLICATIONTYPE_CLIENT, clientId.certificate, clientId.key), UA_STATUSCODE_GOOD);
    ASSERT_EQ(pc.init(&server.policy, UA_APPLICATIONTYPE_SERVER, serverId.certificate, serverId.key), UA_STATUSCODE_GOOD);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(client.policy.policyUri.data), client.policy.policyUri.length), pc.uri);
    // The cast makes it possible to take the address of a temporary view, which is valid until the
    // end of this statement.
    EXPECT_TRUE(UA_ByteString_equal(&client.policy.localCertificate, &(const UA_ByteString&)bs(clientId.certificate)));
    EXPECT_EQ(client.policy.symmetricModule.secureChannelNonceLength, pc.nonceLength);

    UA_ByteString serverCert = bs(serverId.certificate), clientCert = bs(clientId.certificate);
    // The context carries the peer's certificate, so everything done "remote" through it, such as
    // encrypting or verifying, uses the peer's public key.
    ASSERT_EQ(client.policy.channelModule.newContext(&client.policy, &serverCert, &client.ctx), UA_STATUSCODE_GOOD);
    ASSERT_EQ(server.policy.channelModule.newContext(&server.policy, &clientCert, &server.ctx), UA_STATUSCODE_GOOD);
    EXPECT_EQ(client.policy.channelModule.compareCertificate(client.ctx, &serverCert), UA_STATUSCODE_GOOD);
    // The client's own certificate must not pass for the peer's.
    EXPECT_EQ(client.policy.channelModule.compareCertificate(client.ctx, &clientCert), UA_STATUSCODE_BADSECURITYCHECKSFAILED);

    // Thumbprints: the client names the server's certificate, the server recognises its own.
    Bytes thumb(20);
    // The buffer above has 20 bytes, the length of a SHA-1 digest, and the thumbprint is written
    // into it through this view.
    UA_ByteString thumbBs = bs(thumb);
    ASSERT_EQ(client.policy.asymmetricModule.makeCertificateThumbprint(&client.policy, &serverCert, &thumbBs), UA_STATUSCODE_GOOD);
    EXPECT_EQ(server.policy.asymmetricModule.compareCertificateThumbprint(&server.policy, &thumbBs), UA_STATUSCODE_GOOD);
    // The same thumbprint fails on the client, because a policy compares it with its own
    // certificate and not with the peer's.
    EXPECT_EQ(client.policy.asymmetricModule.compareCertificateThumbprint(&client.policy, &thumbBs), UA_STATUSCODE_BADCERTIFICATEINVALID);

    // Asymmetric signature both ways.
    const Bytes message(300, 0x5A);
    Bytes sig;
    auto& clientAsym = client.policy.asymmetricModule;
    auto& serverAsym = server.policy.asymmetricModule;
    ASSERT_EQ(sign(clientAsym.signatureAlgorithm, client.policy, client.ctx, message, sig), UA_STATUSCODE_GOOD);
    // Signer and verifier have to agree on the length beforehand: the size the client reports as
    // local is the one the server reports as remote.
    EXPECT_EQ(sig.size(), serverAsym.signatureAlgorithm.getRemoteSignatureSize(&server.policy, server.ctx));
    EXPECT_EQ(verify(serverAsym.signatureAlgorithm, server.policy, server.ctx, message, sig), UA_STATUSCODE_GOOD);
    Bytes tampered = message;
    // One changed bit in the message is enough to make the signature invalid.
    tampered[3] ^= 1;
    EXPECT_EQ(verify(serverAsym.signatureAlgorithm, server.policy, server.ctx, tampered, sig), UA_STATUSCODE_BADSECURITYCHECKSFAILED);
    ASSERT_EQ(sign(serverAsym.signatureAlgorithm, server.policy, server.ctx, message, sig), UA_STATUSCODE_GOOD);
    EXPECT_EQ(verify(clientAsym.signatureAlgorithm, client.policy, client.ctx, message, sig), UA_STATUSCODE_GOOD);
    // The session signature algorithm is the asymmetric one.
    ASSERT_EQ(sign(client.policy.certificateSigningAlgorithm, client.policy, client.ctx, message, sig), UA_STATUSCODE_GOOD);
    EXPECT_EQ(verify(server.policy.certificateSigningAlgorithm, server.policy, server.ctx, message, sig), UA_STATUSCODE_GOOD);

    // Asymmetric encryption towards the server (RSA); ECC sends asymmetric messages signed only.
    auto& enc = clientAsym.encryptionAlgorithm;
    // The sizes are asked for as "remote" because encryption uses the server's public key.
    const size_t plainBlock = enc.getRemotePlainTextBlockSize(&client.policy, client.ctx);
    const size_t cipherBlock = enc.getRemoteBlockSize(&client.policy, client.ctx);
    ASSERT_GT(plainBlock, 0u);
    // Three full plaintext blocks turn into exactly three cipher blocks, which is how the output
    // buffer below is sized.
    const Bytes plain(plainBlock * 3, 0x42);
    Bytes cipher(3 * cipherBlock);
    UA_ByteString plainBs = bs(plain), cipherBs = bs(cipher);
    ASSERT_EQ(enc.encrypt(&client.policy, client.ctx, &plainBs, &cipherBs), UA_STATUSCODE_GOOD);
    if (!pc.ecc) {
        EXPECT_NE(cipher, plain);
    }
    // Decrypts in place and shortens the view to the plaintext. For this reason the next line
    // compares cipherBs, with its new length, and not the cipher vector, which keeps its full
    // size.
    ASSERT_EQ(serverAsym.encryptionAlgorithm.decrypt(&server.policy, server.ctx, &cipherBs), UA_STATUSCODE_GOOD);
    EXPECT_EQ(Bytes(cipherBs.data, cipherBs.data + cipherBs.length), plain);
    if (!pc.ecc) {
        // A short last block (user-token secrets) is encrypted as one more block.
        const Bytes secret(plainBlock + 5, 0x24);
        // The secret is one plaintext block and 5 bytes long, so it takes two cipher blocks.
        Bytes secretCipher(2 * cipherBlock);
        UA_ByteString secretBs = bs(secret), secretCipherBs = bs(secretCipher);
        ASSERT_EQ(enc.encrypt(&client.policy, client.ctx, &secretBs, &secretCipherBs), UA_STATUSCODE_GOOD);
        ASSERT_EQ(serverAsym.encryptionAlgorithm.decrypt(&server.policy, server.ctx, &secretCipherBs), UA_STATUSCODE_GOOD);
        EXPECT_EQ(Bytes(secretCipherBs.data, secretCipherBs.data + secretCipherBs.length), secret);
        // Exactly one cipher block long, so the length is acceptable and the refusal has to come
        // from the contents.
        Bytes garbage(cipherBlock, 0x11);
        UA_ByteString garbageBs = bs(garbage);
        EXPECT_EQ(serverAsym.encryptionAlgorithm.decrypt(&server.policy, server.ctx, &garbageBs), UA_STATUSCODE_BADSECURITYCHECKSFAILED);
    }

    // Nonces and symmetric keys.
    client.nonce.assign(pc.nonceLength, 0);
    server.nonce.assign(pc.nonceLength, 0);
    // The nonces are written through these views straight into the vectors, which is why both
    // vectors are given their final size first.
    UA_ByteString cn = bs(client.nonce), sn = bs(server.nonce);
    ASSERT_EQ(client.policy.symmetricModule.generateNonce(&client.policy, client.ctx, &cn), UA_STATUSCODE_GOOD);
    ASSERT_EQ(server.policy.symmetricModule.generateNonce(&server.policy, server.ctx, &sn), UA_STATUSCODE_GOOD);
    // Equal nonces would also break the key derivation, which refuses a peer nonce that equals its
    // own.
    EXPECT_NE(client.nonce, server.nonce);
    // Both nonces must exist before either side derives keys, since every derivation mixes the
    // two.
    installKeys(client, server.nonce);
    installKeys(server, client.nonce);

    auto& cs = client.policy.symmetricModule;
    auto& ss = server.policy.symmetricModule;
    EXPECT_EQ(cs.signatureAlgorithm.getLocalSignatureSize(&client.policy, client.ctx), pc.symmetricSignature);
    EXPECT_EQ(cs.signatureAlgorithm.getLocalKeyLength(&client.policy, client.ctx), pc.signingKey);
    EXPECT_EQ(cs.encryptionAlgorithm.getLocalKeyLength(&client.policy, client.ctx), pc.encryptingKey);
    EXPECT_EQ(cs.encryptionAlgorithm.getRemotePlainTextBlockSize(&client.policy, client.ctx), 16u);

    // A chunk: signed, then encrypted, by the client; decrypted and verified by the server; and back.
    for (auto [from, to] : {std::pair<Side*, Side*>{&client, &server}, {&server, &client}}) {
        // Takes the algorithms from each side's own policy, so the second round checks the
        // opposite direction with the other key set.
        auto& fs = from->policy.symmetricModule;
        auto& ts = to->policy.symmetricModule;
        Bytes body(64, 0x33);
        Bytes mac;
        ASSERT_EQ(sign(fs.signatureAlgorithm, from->policy, from->ctx, body, mac), UA_STATUSCODE_GOOD);
        Bytes chunk = body;
        chunk.insert(chunk.end(), mac.begin(), mac.end());
        // Rounds up to whole 16-byte blocks. With a 20-byte signature 64 + 20 = 84 becomes 96;
        // with a 32-byte signature 64 + 32 = 96 stays as it is.
        chunk.resize((chunk.size() + 15) / 16 * 16, 0);
        // A copy taken before encryption, because the chunk is overwritten in place.
        const Bytes clear = chunk;
        UA_ByteString chunkBs = bs(chunk);
        // Source and destination are the same view, so the ciphertext replaces the plaintext in
        // the chunk vector.
        ASSERT_EQ(fs.encryptionAlgorithm.encrypt(&from->policy, from->ctx, &chunkBs, &chunkBs), UA_STATUSCODE_GOOD);
        EXPECT_NE(chunk, clear);
        ASSERT_EQ(ts.encryptionAlgorithm.decrypt(&to->policy, to->ctx, &chunkBs), UA_STATUSCODE_GOOD);
        EXPECT_EQ(chunk, clear);
        // Decryption doesn't look at the signature. It is checked as a separate step, over the
        // body without the padding.
        EXPECT_EQ(verify(ts.signatureAlgorithm, to->policy, to->ctx, body, mac), UA_STATUSCODE_GOOD);
        mac[0] ^= 1;
        EXPECT_EQ(verify(ts.signatureAlgorithm, to->policy, to->ctx, body, mac), UA_STATUSCODE_BADSECURITYCHECKSFAILED);
        // 15 bytes are not a whole number of cipher blocks, so decryption has to refuse them.
        Bytes odd(15);
        UA_ByteString oddBs = bs(odd);
        EXPECT_EQ(ts.encryptionAlgorithm.decrypt(&to->policy, to->ctx, &oddBs), UA_STATUSCODE_BADSECURITYCHECKSFAILED);
    }
    (void)ss;
}

TEST_P(SecurityPolicyTest, RefusesUnsuitableIdentitiesAndPeers) {
    const PolicyCase& pc = GetParam();
    const Identity& own = identity(pc.ecc, false);
    const Identity& other = identity(pc.ecc, true);
    // An RSA identity for the ECC policy, and an ECC identity for the RSA policies.
    const Identity& wrongType = identity(!pc.ecc, true);
    UA_SecurityPolicy policy;
    EXPECT_NE(pc.init(&policy, UA_APPLICATIONTYPE_CLIENT, own.certificate, other.key), UA_STATUSCODE_GOOD);  // key of another cert
    // Certificate and key belong together here, so only the kind of key can cause the refusal.
    EXPECT_NE(pc.init(&policy, UA_APPLICATIONTYPE_CLIENT, wrongType.certificate, wrongType.key), UA_STATUSCODE_GOOD);
    EXPECT_NE(pc.init(&policy, UA_APPLICATIONTYPE_CLIENT, Bytes(), Bytes()), UA_STATUSCODE_GOOD);
    ASSERT_EQ(pc.init(&policy, UA_APPLICATIONTYPE_CLIENT, own.certificate, own.key), UA_STATUSCODE_GOOD);
    void* ctx = nullptr;
    // The same rule applies to the peer: its certificate is well formed, but its key type doesn't
    // suit the policy.
    UA_ByteString peer = bs(wrongType.certificate);
    EXPECT_EQ(policy.channelModule.newContext(&policy, &peer, &ctx), UA_STATUSCODE_BADCERTIFICATEPOLICYCHECKFAILED);
    const Bytes junk{0x30, 0x01, 0x00};
    // Bytes that can't be read as a certificate give a different status from a readable
    // certificate with an unsuitable key, so callers can tell the two cases apart.
    UA_ByteString junkBs = bs(junk);
    EXPECT_EQ(policy.channelModule.newContext(&policy, &junkBs, &ctx), UA_STATUSCODE_BADCERTIFICATEINVALID);
    // A context without a peer certificate (a server before the client's request) is allowed.
    ASSERT_EQ(policy.channelModule.newContext(&policy, nullptr, &ctx), UA_STATUSCODE_GOOD);
    policy.channelModule.deleteContext(&policy, ctx);

    // Replacing the identity changes the certificate the policy presents.
    ASSERT_EQ(policy.updateCertificateAndPrivateKey(&policy, bs(other.certificate), bs(other.key)), UA_STATUSCODE_GOOD);
    // A view of the new certificate, used again further down to check that a failed update changes
    // nothing.
    UA_ByteString otherCert = bs(other.certificate);
    EXPECT_TRUE(UA_ByteString_equal(&policy.localCertificate, &otherCert));
    // Pairs a certificate with a key that doesn't belong to it. The update has to fail as a whole,
    // and the next line checks that the earlier identity is still in place.
    EXPECT_NE(policy.updateCertificateAndPrivateKey(&policy, bs(own.certificate), bs(other.key)), UA_STATUSCODE_GOOD);
    EXPECT_TRUE(UA_ByteString_equal(&policy.localCertificate, &otherCert));
    policy.clear(&policy);
    EXPECT_EQ(policy.policyContext, nullptr);
}

// Runs every TEST_P of this suite once per row, including the one defined further down. The policy
// name becomes the test's suffix, so names in the table may use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Policies, SecurityPolicyTest, ::testing::ValuesIn(kPolicies),
                         [](const auto& info) { return std::string(info.param.name); });

// The exchange tests above would still pass if both ends made the same mistake in deriving keys.
// Comparing with fixed vectors rules that out.
TEST(SecurityPolicyKeys, RsaPoliciesDeriveTheKnownKeys) {
    const std::pair<const char*, Init> inits[] = {{"Basic128Rsa15", rsa<UA_SecurityPolicy_Basic128Rsa15>()},
                                                  {"Basic256", rsa<UA_SecurityPolicy_Basic256>()},
                                                  {"Basic256Sha256", rsa<UA_SecurityPolicy_Basic256Sha256>()},
                                                  {"Aes128_Sha256_RsaOaep", rsa<UA_SecurityPolicy_Aes128Sha256RsaOaep>()},
                                                  {"Aes256_Sha256_RsaPss", rsa<UA_SecurityPolicy_Aes256Sha256RsaPss>()}};
    const Identity& id = identity(false, false);
    for (const vectors::PolicyDerivation& v : vectors::kDerivations) {
        SCOPED_TRACE(v.policy);
        // Stays null when a vector names a policy that is missing from the table above, and the
        // assertion after the loop then stops the test.
        const Init* init = nullptr;
        for (const auto& [name, f] : inits) {
            if (std::string_view(name) == v.policy) init = &f;
        }
        ASSERT_NE(init, nullptr);
        UA_SecurityPolicy policy;
        ASSERT_EQ((*init)(&policy, UA_APPLICATIONTYPE_CLIENT, id.certificate, id.key), UA_STATUSCODE_GOOD);
        Bytes clientNonce(v.nonceLength), serverNonce(v.nonceLength);
        // Fixed, distinct nonces that match the vectors: the client's bytes count up from 01 and
        // the server's from A0. For 32 bytes that is 01 to 20 and A0 to BF in hex.
        for (size_t i = 0; i < v.nonceLength; ++i) {
            clientNonce[i] = static_cast<uint8_t>(1 + i);
            serverNonce[i] = static_cast<uint8_t>(0xA0 + i);
        }
        // The client's own keys: secret = server nonce, seed = client nonce.
        Bytes out(v.signingKeyLength + v.encryptingKeyLength + v.ivLength);
        UA_ByteString outBs = bs(out), secret = bs(serverNonce), seed = bs(clientNonce);
        // No channel context is passed, since the RSA policies derive from the two nonces alone.
        ASSERT_EQ(policy.symmetricModule.generateKey(&policy, nullptr, &secret, &seed, &outBs), UA_STATUSCODE_GOOD);
        // Compares the whole run of signing key, encrypting key and IV at once, so a wrong order
        // or length is noticed too.
        EXPECT_EQ(out, hex(v.clientKeys));
        // Our own nonce sent back is refused.
        EXPECT_EQ(policy.symmetricModule.generateKey(&policy, nullptr, &seed, &seed, &outBs), UA_STATUSCODE_BADNONCEINVALID);
        EXPECT_EQ(policy.symmetricModule.signatureAlgorithm.getLocalKeyLength(&policy, nullptr), v.signingKeyLength);
        EXPECT_EQ(policy.symmetricModule.encryptionAlgorithm.getLocalKeyLength(&policy, nullptr), v.encryptingKeyLength);
        policy.clear(&policy);
    }
}

TEST(SecurityPolicyKeys, ShortPeerKeysAreRefused) {
    // Only the peer's key is short. The policy's own identity is the regular RSA client, so the
    // policy itself can be set up.
    const pki::Issued shortKey = pki::issue({.commonName = "short", .rsaBits = 1024});
    const Identity& id = identity(false, false);
    UA_SecurityPolicy policy;
    ASSERT_EQ(UA_SecurityPolicy_Basic256Sha256(&policy, bs(id.certificate), bs(id.key), nullptr), UA_STATUSCODE_GOOD);
    const Bytes der = shortKey.der();
    UA_ByteString cert = bs(der);
    void* ctx = nullptr;
    EXPECT_EQ(policy.channelModule.newContext(&policy, &cert, &ctx), UA_STATUSCODE_BADCERTIFICATEPOLICYCHECKFAILED);
    // The structure is used again for the next policy, so the state of the first one has to be
    // released before that.
    policy.clear(&policy);
    // Basic128Rsa15 still allows 1024 bits.
    ASSERT_EQ(UA_SecurityPolicy_Basic128Rsa15(&policy, bs(id.certificate), bs(id.key), nullptr), UA_STATUSCODE_GOOD);
    // The very same certificate is accepted here, which shows that the refusal above was about the
    // key length allowed by the policy and not about the certificate itself.
    ASSERT_EQ(policy.channelModule.newContext(&policy, &cert, &ctx), UA_STATUSCODE_GOOD);
    policy.channelModule.deleteContext(&policy, ctx);
    policy.clear(&policy);
}

TEST_P(SecurityPolicyTest, UserTokenSecretsAndSignaturesReachTheServer) {
    const PolicyCase& pc = GetParam();
    const Identity& clientId = identity(pc.ecc, false);
    const Identity& serverId = identity(pc.ecc, true);
    Side client, server;
    ASSERT_EQ(pc.init(&client.policy, UA_APPLICATIONTYPE_CLIENT, clientId.certificate, clientId.key), UA_STATUSCODE_GOOD);
    ASSERT_EQ(pc.init(&server.policy, UA_APPLICATIONTYPE_SERVER, serverId.certificate, serverId.key), UA_STATUSCODE_GOOD);
    UA_ByteString serverCert = bs(serverId.certificate), clientCert = bs(clientId.certificate);
    ASSERT_EQ(client.policy.channelModule.newContext(&client.policy, &serverCert, &client.ctx), UA_STATUSCODE_GOOD);
    // Stands for the nonce the server handed out for the session; a fixed value makes it easy to
    // present a different one later.
    const Bytes nonce(32, 0x77);
    const UA_ByteString nonceBs = bs(nonce);

    if (!pc.ecc) {
        // The password in the client's layout: length | password | server nonce, encrypted to the server.
        const std::string password = "password1";
        Bytes plain(4);
        // Counts the password and the nonce but not the four length bytes themselves: 9 + 32 = 41.
        const size_t length = password.size() + nonce.size();
        // Least significant byte first, so 41 is written as 29 00 00 00 in hex.
        for (int i = 0; i < 4; ++i) plain[static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
        plain.insert(plain.end(), password.begin(), password.end());
        plain.insert(plain.end(), nonce.begin(), nonce.end());
        auto& ea = client.policy.asymmetricModule.encryptionAlgorithm;
        const size_t pb = ea.getRemotePlainTextBlockSize(&client.policy, client.ctx);
        const size_t cb = ea.getRemoteBlockSize(&client.policy, client.ctx);
        // Rounds the plaintext up to whole blocks and reserves one cipher block for each.
        Bytes cipher((plain.size() + pb - 1) / pb * cb);
        UA_ByteString plainBs = bs(plain), cipherBs = bs(cipher);
        ASSERT_EQ(ea.encrypt(&client.policy, client.ctx, &plainBs, &cipherBs), UA_STATUSCODE_GOOD);
        UA_ByteString secret;
        // Needs only the server's policy, not a channel context, since the token is decrypted with
        // the server's own private key.
        ASSERT_EQ(ua::crypto::decryptTokenSecret(&server.policy, cipherBs, nonceBs, secret), UA_STATUSCODE_GOOD);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(secret.data), secret.length), password);
        // The decrypted secret belongs to the caller, who has to release it.
        UA_ByteString_clear(&secret);
        // Another nonce (a replayed token), or garbage: refused.
        const Bytes otherNonce(32, 0x78);
        EXPECT_EQ(ua::crypto::decryptTokenSecret(&server.policy, cipherBs, bs(otherNonce), secret), UA_STATUSCODE_BADIDENTITYTOKENINVALID);
        // cipherBs still points at this vector, so the changed byte is part of what the next call
        // decrypts.
        cipher[5] ^= 1;
        EXPECT_EQ(ua::crypto::decryptTokenSecret(&server.policy, cipherBs, nonceBs, secret), UA_STATUSCODE_BADIDENTITYTOKENINVALID);
        // A refused token leaves the output empty, so nothing has to be released after a failure.
        EXPECT_EQ(secret.data, nullptr);
    }

    // The X.509 token signature: the user key (here the client's) over server certificate | nonce.
    Bytes data(serverId.certificate);
    // The order matters: the server puts together the same sequence, certificate first and then
    // nonce, when it verifies.
    data.insert(data.end(), nonce.begin(), nonce.end());
    Bytes sig;
    ASSERT_EQ(sign(client.policy.certificateSigningAlgorithm, client.policy, client.ctx, data, sig), UA_STATUSCODE_GOOD);
    UA_SignatureData signature;
    // Both members only borrow, from the policy and from sig, so the structure is not cleared.
    signature.algorithm = client.policy.certificateSigningAlgorithm.uri;
    signature.signature = bs(sig);
    EXPECT_EQ(ua::crypto::verifyUserTokenSignature(&server.policy, clientCert, serverCert, nonceBs, signature), UA_STATUSCODE_GOOD);
    // The signature covers the nonce, so a token signed for one nonce is worthless with another.
    const Bytes otherNonce(32, 0x78);
    EXPECT_EQ(ua::crypto::verifyUserTokenSignature(&server.policy, clientCert, serverCert, bs(otherNonce), signature),
              UA_STATUSCODE_BADUSERSIGNATUREINVALID);
    // The signature bytes are still the valid ones. Only the algorithm name differs, and that
    // alone has to be enough for a refusal.
    signature.algorithm = UA_STRING(const_cast<char*>("http://www.w3.org/2000/09/xmldsig#rsa-sha1-other"));
    EXPECT_EQ(ua::crypto::verifyUserTokenSignature(&server.policy, clientCert, serverCert, nonceBs, signature),
              UA_STATUSCODE_BADUSERSIGNATUREINVALID);
}
