// Known-answer tests of the secure channel's cryptographic primitives and of each policy's key derivation and
// padding.
#include "crypto/crypto.hpp"
#include "crypto/policyparams.hpp"
#include "crypto_vectors.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

using namespace ua::crypto;

namespace {

// Takes two digits per byte, so "0a0b" gives {0x0a, 0x0b}. The condition i + 1 < size leaves out
// an odd last digit and gives an empty result for empty text. A pair that is no number, such as
// "zz", makes std::stoul throw, which fails the test that asked.
Bytes hex(std::string_view text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

Bytes str(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A file that can't be opened gives empty Bytes and no error here. The tests notice it one step
// later, when loadPrivateKey refuses the empty input and their ASSERT_TRUE on the key stops them.
Bytes readFile(const std::string& name) {
    std::ifstream in(std::string(ZO_STACK_TEST_DATA) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The cast wraps values modulo 256, so any length works: counting(491, 7) reaches 255 at index 248
// and goes on with 0 at index 249.
Bytes counting(size_t n, uint8_t start) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(start + i);
    return out;
}

}  // namespace

// None of the output lengths is a whole number of digests, so the last block has to be cut: 50 = 2
// * 20 + 10 for SHA-1, 100 = 3 * 32 + 4 and 42 = 32 + 10 for SHA-256. hkdf takes the salt before
// the key material: the 13 counting bytes are the salt, the 22 bytes of 0x0b the input key.
TEST(CryptoKnownAnswers, PHashAndHkdf) {
    EXPECT_EQ(pHash(Hash::Sha1, view(str("secret")), view(str("seed")), 50), hex(vectors::k_psha1));
    EXPECT_EQ(pHash(Hash::Sha256, view(str("secret")), view(str("seed")), 100), hex(vectors::k_psha256));
    // RFC 5869 test case 1.
    EXPECT_EQ(hkdf(Hash::Sha256, view(hex("000102030405060708090a0b0c")), view(Bytes(22, 0x0b)),
                   view(hex("f0f1f2f3f4f5f6f7f8f9")), 42),
              hex(vectors::k_hkdf));
}

TEST(CryptoKnownAnswers, HmacAndDigest) {
    // RFC 2202 / RFC 4231 test case 2.
    EXPECT_EQ(hmac(Hash::Sha1, view(str("Jefe")), view(str("what do ya want for nothing?"))),
              hex("effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"));
    EXPECT_EQ(hmac(Hash::Sha256, view(str("Jefe")), view(str("what do ya want for nothing?"))),
              hex("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
    const Bytes mac = hmac(Hash::Sha256, view(str("Jefe")), view(str("what do ya want for nothing?")));
    EXPECT_TRUE(hmacVerify(Hash::Sha256, view(str("Jefe")), view(str("what do ya want for nothing?")), view(mac)));
    Bytes bad = mac;
    // Only the lowest bit of the last of the 32 bytes changes, so a comparison that stopped short
    // of the end would still accept it.
    bad[31] ^= 1;
    EXPECT_FALSE(hmacVerify(Hash::Sha256, view(str("Jefe")), view(str("what do ya want for nothing?")), view(bad)));
    // The first 20 bytes of the correct MAC are not enough: the length has to match as well as the
    // content.
    EXPECT_FALSE(hmacVerify(Hash::Sha256, view(str("Jefe")), view(str("what do ya want for nothing?")),
                            view(mac.data(), 20)));
    EXPECT_EQ(digest(Hash::Sha1, view(str("abc"))), hex("a9993e364706816aba3e25717850c26c9cd0d89d"));
}

TEST(CryptoKnownAnswers, AesCbcBothKeyLengths) {
    // 32 bytes, exactly two AES blocks. aesCbc adds no padding, so its callers must bring whole
    // blocks.
    const Bytes plain = str("OPC UA secure channel AES-CBC!!!");
    for (auto [keyLength, expected] : {std::pair<size_t, const char*>{16, vectors::k_aes128}, {32, vectors::k_aes256}}) {
        Bytes data = plain;
        const Bytes key = counting(keyLength, 0);
        const Bytes iv = counting(16, 16);
        // Works in place: data holds the ciphertext afterwards, and the second call turns that
        // same buffer back. Both calls need the same starting iv, since CBC mixes it into the
        // first block.
        ASSERT_TRUE(aesCbc(true, view(key), view(iv), data.data(), data.size()));
        EXPECT_EQ(data, hex(expected)) << keyLength;
        ASSERT_TRUE(aesCbc(false, view(key), view(iv), data.data(), data.size()));
        EXPECT_EQ(data, plain);
    }
    // 15 bytes are one short of a block. The call has to fail rather than pad or cut the data.
    Bytes odd(15);
    EXPECT_FALSE(aesCbc(true, view(counting(16, 0)), view(counting(16, 0)), odd.data(), odd.size()));
    // 24 bytes is a valid AES-192 key length, but only 16 and 32 are expected to be accepted here.
    // The data length 0 is a whole number of blocks, so the rule tested just above doesn't come
    // into play.
    EXPECT_FALSE(aesCbc(true, view(counting(24, 0)), view(counting(16, 0)), odd.data(), 0));
}

TEST(CryptoKnownAnswers, RsaSignaturesAndDecryption) {
    const Pkey key = loadPrivateKey(view(readFile("rsa2048-key.pem")));
    ASSERT_TRUE(key);
    // 256 bytes are 2048 bits. This is also the size of each ciphertext block and signature made
    // with the key.
    ASSERT_EQ(keyLength(key.get()), 256u);
    const Bytes msg = hex(vectors::k_msg);

    // PKCS#1 v1.5 signatures are deterministic.
    Bytes sig;
    ASSERT_TRUE(sign(key.get(), SignScheme::RsaPkcs1Sha1, view(msg), sig));
    EXPECT_EQ(sig, hex(vectors::k_pkcs1sha1));
    ASSERT_TRUE(sign(key.get(), SignScheme::RsaPkcs1Sha256, view(msg), sig));
    EXPECT_EQ(sig, hex(vectors::k_pkcs1sha256));
    EXPECT_TRUE(verify(key.get(), SignScheme::RsaPkcs1Sha256, view(msg), view(sig)));
    // sig was last overwritten by the SHA-256 signature. PKCS#1 v1.5 signs the digest together
    // with its algorithm, so the same bytes can't pass as a SHA-1 signature.
    EXPECT_FALSE(verify(key.get(), SignScheme::RsaPkcs1Sha1, view(msg), view(sig)));
    // PSS (SHA-256, salt of the digest length) made elsewhere verifies; ours verifies too and is randomised.
    EXPECT_TRUE(verify(key.get(), SignScheme::RsaPssSha256, view(msg), view(hex(vectors::k_pss))));
    Bytes pss1, pss2;
    ASSERT_TRUE(sign(key.get(), SignScheme::RsaPssSha256, view(msg), pss1));
    ASSERT_TRUE(sign(key.get(), SignScheme::RsaPssSha256, view(msg), pss2));
    // Each PSS signature draws a fresh salt, so two signatures of one message differ. That is why
    // they are checked by verifying them and not against a stored vector.
    EXPECT_NE(pss1, pss2);
    EXPECT_TRUE(verify(key.get(), SignScheme::RsaPssSha256, view(msg), view(pss1)));
    Bytes tampered = msg;
    tampered[0] ^= 0x80;
    EXPECT_FALSE(verify(key.get(), SignScheme::RsaPssSha256, view(tampered), view(pss1)));

    struct Case {
        RsaPadding padding;
        const char* cipher;
    };
    // These paddings put random bytes into each encryption, so ciphertexts can't be compared with
    // known ones. The known answer is tested in the other direction: stored ciphertexts must
    // decrypt to msg.
    for (const Case& c : {Case{RsaPadding::Pkcs1v15, vectors::k_encpkcs1}, Case{RsaPadding::OaepSha1, vectors::k_encoaep1},
                          Case{RsaPadding::OaepSha256, vectors::k_encoaep256}}) {
        Bytes plain;
        ASSERT_TRUE(rsaDecrypt(key.get(), c.padding, view(hex(c.cipher)), plain)) << static_cast<int>(c.padding);
        EXPECT_EQ(plain, msg);
    }
    // The wrong OAEP digest does not decrypt.
    Bytes plain;
    EXPECT_FALSE(rsaDecrypt(key.get(), RsaPadding::OaepSha256, view(hex(vectors::k_encoaep1)), plain));
    // Not a whole number of blocks.
    EXPECT_FALSE(rsaDecrypt(key.get(), RsaPadding::OaepSha1, view(hex(vectors::k_encoaep1).data(), 255), plain));
}

TEST(CryptoKnownAnswers, RsaEncryptionSplitsIntoBlocks) {
    const Pkey key = loadPrivateKey(view(readFile("rsa2048-key.pem")));
    ASSERT_TRUE(key);
    struct Case {
        RsaPadding padding;
        size_t plainBlock;
    };
    // The plain block is the key length less the padding's overhead: 256 - 11 = 245 for PKCS#1
    // v1.5, and 256 - 2 * digest - 2 for OAEP, so 256 - 40 - 2 = 214 with SHA-1 and 256 - 64 - 2 =
    // 190 with SHA-256.
    for (const Case& c : {Case{RsaPadding::Pkcs1v15, 245}, Case{RsaPadding::OaepSha1, 214}, Case{RsaPadding::OaepSha256, 190}}) {
        EXPECT_EQ(rsaPlainBlockSize(key.get(), c.padding), c.plainBlock);
        // Two full blocks and one byte force a third, nearly empty block. With 245 that is 491
        // bytes of plaintext and 3 * 256 = 768 of ciphertext; decryption must give back 491 bytes,
        // not a multiple of 245.
        const Bytes plain = counting(2 * c.plainBlock + 1, 7);
        Bytes cipher, back;
        ASSERT_TRUE(rsaEncrypt(key.get(), c.padding, view(plain), cipher));
        EXPECT_EQ(cipher.size(), 3u * 256u);
        ASSERT_TRUE(rsaDecrypt(key.get(), c.padding, view(cipher), back));
        EXPECT_EQ(back, plain);
    }
}

TEST(CryptoKnownAnswers, EccSignatureAndAgreement) {
    const Pkey a = loadPrivateKey(view(readFile("p256-a-key.pem")));
    ASSERT_TRUE(a);
    ASSERT_TRUE(isEcP256(a.get()));
    EXPECT_EQ(ecPublicPoint(a.get()), hex(vectors::k_ecA));
    const Bytes msg = hex(vectors::k_msg);
    EXPECT_TRUE(verify(a.get(), SignScheme::EcdsaSha256, view(msg), view(hex(vectors::k_ecdsa))));
    Bytes sig;
    ASSERT_TRUE(sign(a.get(), SignScheme::EcdsaSha256, view(msg), sig));
    // The signature is the raw pair r and s, 32 bytes each, not the DER form, whose length varies.
    EXPECT_EQ(sig.size(), 64u);
    EXPECT_TRUE(verify(a.get(), SignScheme::EcdsaSha256, view(msg), view(sig)));
    // Byte 10 lies in r, the first half of the signature.
    sig[10] ^= 1;
    EXPECT_FALSE(verify(a.get(), SignScheme::EcdsaSha256, view(msg), view(sig)));

    const Pkey b = ecFromPublicPoint(view(hex(vectors::k_ecB)));
    ASSERT_TRUE(b);
    Bytes shared;
    // Needs the private half of a only; b was built from a bare public point and has no private
    // key.
    ASSERT_TRUE(ecdh(a.get(), b.get(), shared));
    EXPECT_EQ(shared, hex(vectors::k_ecdh));
    // A point off the curve is refused.
    Bytes off = hex(vectors::k_ecB);
    off[63] ^= 1;
    EXPECT_FALSE(ecFromPublicPoint(view(off)));
    EXPECT_FALSE(ecFromPublicPoint(view(off.data(), 63)));

    const PolicyParams* ecc = findPolicy(PolicyId::EccNistP256);
    ASSERT_NE(ecc, nullptr);
    // Both calls take the same secret and the same two points in the same order, A as client and B
    // as server. Only the last argument chooses whose keys come out, so exchanging the points for
    // the server would give other keys.
    const DerivedKeys client = deriveEccKeys(*ecc, view(shared), view(hex(vectors::k_ecA)), view(hex(vectors::k_ecB)), true);
    const DerivedKeys server = deriveEccKeys(*ecc, view(shared), view(hex(vectors::k_ecA)), view(hex(vectors::k_ecB)), false);
    // Each vector is one run of bytes: 32 of signing key, then 16 of encrypting key, and the rest
    // is the iv.
    const Bytes clientKeys = hex(vectors::k_eccclient);
    const Bytes serverKeys = hex(vectors::k_eccserver);
    EXPECT_EQ(client.signingKey, Bytes(clientKeys.begin(), clientKeys.begin() + 32));
    EXPECT_EQ(client.encryptingKey, Bytes(clientKeys.begin() + 32, clientKeys.begin() + 48));
    EXPECT_EQ(client.iv, Bytes(clientKeys.begin() + 48, clientKeys.end()));
    EXPECT_EQ(server.signingKey, Bytes(serverKeys.begin(), serverKeys.begin() + 32));
    EXPECT_EQ(server.iv, Bytes(serverKeys.begin() + 48, serverKeys.end()));
}

TEST(CryptoKnownAnswers, PolicyKeyDerivation) {
    const std::pair<const char*, PolicyId> ids[] = {{"Basic128Rsa15", PolicyId::Basic128Rsa15},
                                                    {"Basic256", PolicyId::Basic256},
                                                    {"Basic256Sha256", PolicyId::Basic256Sha256},
                                                    {"Aes128_Sha256_RsaOaep", PolicyId::Aes128Sha256RsaOaep},
                                                    {"Aes256_Sha256_RsaPss", PolicyId::Aes256Sha256RsaPss}};
    for (const vectors::PolicyDerivation& v : vectors::kDerivations) {
        SCOPED_TRACE(v.policy);
        // Stays null if no name in ids matches the vector's policy. The ASSERT_NE below then stops
        // the test before params is used.
        const PolicyParams* params = nullptr;
        for (auto [name, id] : ids) {
            if (std::string_view(name) == v.policy) params = findPolicy(id);
        }
        ASSERT_NE(params, nullptr);
        EXPECT_EQ(params->shortName, v.policy);
        EXPECT_EQ(params->nonceLength, v.nonceLength);
        // The two nonces start at different values so that mixing them up changes the result. For
        // a length of 32 they run from 1 to 32 and from 0xA0 to 0xBF.
        const Bytes clientNonce = counting(v.nonceLength, 1);
        const Bytes serverNonce = counting(v.nonceLength, 0xA0);
        // The client's keys take the server's nonce first and the client's own second; the
        // server's keys take them the other way round. Exchanging the arguments would swap the two
        // key sets, and the two ends would no longer agree on them.
        const DerivedKeys client = deriveKeys(*params, view(serverNonce), view(clientNonce));
        const DerivedKeys server = deriveKeys(*params, view(clientNonce), view(serverNonce));
        Bytes joined = client.signingKey;
        // The lengths are checked one by one because the joined bytes compared below would be
        // equal even if the borders between the keys had moved.
        EXPECT_EQ(client.signingKey.size(), v.signingKeyLength);
        EXPECT_EQ(client.encryptingKey.size(), v.encryptingKeyLength);
        EXPECT_EQ(client.iv.size(), v.ivLength);
        joined.insert(joined.end(), client.encryptingKey.begin(), client.encryptingKey.end());
        joined.insert(joined.end(), client.iv.begin(), client.iv.end());
        EXPECT_EQ(joined, hex(v.clientKeys));
        // The assignment drops the client's bytes, so the server's keys are joined from the start
        // in the same order: signing key, encrypting key, iv.
        joined = server.signingKey;
        joined.insert(joined.end(), server.encryptingKey.begin(), server.encryptingKey.end());
        joined.insert(joined.end(), server.iv.begin(), server.iv.end());
        EXPECT_EQ(joined, hex(v.serverKeys));
    }
}

TEST(CryptoKnownAnswers, PaddingOfEachPolicy) {
    struct Case {
        const char* what;
        size_t bytesToEncrypt, signatureSize, blockSize;
        bool extra;
        size_t padding;
    };
    const Case cases[] = {
        // Symmetric: AES blocks of 16 with HMAC-SHA1 (20) or HMAC-SHA256 (32).
        {"sym sha256", 108, 32, 16, false, 3},
        {"sym sha1", 108, 20, 16, false, 15},
        {"sym exact", 111, 32, 16, false, 0},
        // Asymmetric, 2048-bit keys: OAEP-SHA1 blocks of 214, PKCS#1 v1.5 245, OAEP-SHA256 190.
        {"oaep-sha1 2048", 508, 256, 214, false, 91},
        {"pkcs1 2048", 508, 256, 245, false, 215},
        {"oaep-sha256 2048", 508, 256, 190, false, 185},
        // 4096-bit keys add the extra padding byte: OAEP-SHA1 blocks of 470.
        {"oaep-sha1 4096", 508, 512, 470, true, 388},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Data, padding, its size byte and the signature together must fill whole blocks. For "sym
        // sha256", 108 + 1 + 32 = 141, so 3 more bytes reach 144; "sym exact" is at 144 already
        // and needs 0. With the extra byte, 508 + 2 + 512 = 1022, and 388 more reach 3 * 470 =
        // 1410.
        const size_t padding = paddingLength(c.bytesToEncrypt, c.signatureSize, c.blockSize, c.extra);
        EXPECT_EQ(padding, c.padding);
        EXPECT_EQ((c.bytesToEncrypt + paddingRegion(padding, c.extra) + c.signatureSize) % c.blockSize, 0u);
        // Filled with 0xEE so that a padding byte writePadding left out would stand out when
        // readPadding checks them. The signature isn't part of the buffer: the padding must be its
        // last content.
        Bytes buffer(c.bytesToEncrypt + paddingRegion(padding, c.extra), 0xEE);
        writePadding(buffer.data() + c.bytesToEncrypt, padding, c.extra);
        size_t region = 0;
        ASSERT_TRUE(readPadding(buffer.data(), buffer.size(), c.extra, region));
        EXPECT_EQ(region, paddingRegion(padding, c.extra));
        // One byte can't hold sizes above 255, so the extra byte at the very end carries the high
        // part. 388 is 0x0184: the last byte is 1 and the one before it 0x84.
        if (c.extra) {
            EXPECT_EQ(buffer.back(), padding >> 8);
            EXPECT_EQ(buffer[buffer.size() - 2], padding & 0xFF);
        } else {
            EXPECT_EQ(buffer.back(), padding);
        }
    }
}

TEST(CryptoKnownAnswers, MalformedPaddingIsRefused) {
    size_t region = 0;
    // Padding size 3 but one padding byte differs.
    const uint8_t wrong[] = {9, 9, 3, 3, 2, 3};
    EXPECT_FALSE(readPadding(wrong, sizeof(wrong), false, region));
    // Padding longer than the data.
    const uint8_t tooLong[] = {7, 7, 7};
    EXPECT_FALSE(readPadding(tooLong, sizeof(tooLong), false, region));
    const uint8_t good[] = {9, 2, 2, 2};
    EXPECT_TRUE(readPadding(good, sizeof(good), false, region));
    // Two padding bytes and the size byte make the region 3, which leaves the single data byte 9.
    EXPECT_EQ(region, 3u);
    // With no data there is no last byte to take the size from, so the length has to be checked
    // before the first read.
    EXPECT_FALSE(readPadding(good, 0, false, region));
    // With the extra byte the size is 0x0102 = 258, far more than the data.
    const uint8_t extra[] = {2, 2, 2, 1};
    EXPECT_FALSE(readPadding(extra, sizeof(extra), true, region));
}

TEST(CryptoKeys, LoadingAndComparingKeys) {
    const Bytes pem = readFile("rsa2048-key.pem");
    EXPECT_TRUE(loadPrivateKey(view(pem)));
    // Half a PEM file has lost its end line and part of the key.
    EXPECT_FALSE(loadPrivateKey(view(pem.data(), pem.size() / 2)));
    EXPECT_FALSE(loadPrivateKey(view(str("not a key"))));
    EXPECT_FALSE(loadPrivateKey(View()));
    const Pkey a = loadPrivateKey(view(pem));
    const Pkey b = loadPrivateKey(view(readFile("p256-a-key.pem")));
    EXPECT_TRUE(samePublicKey(a.get(), a.get()));
    // Compares an RSA key with an EC key: different key types must give a plain false.
    EXPECT_FALSE(samePublicKey(a.get(), b.get()));
    EXPECT_TRUE(isRsa(a.get()));
    EXPECT_FALSE(isEcP256(a.get()));
    // Both buffers start as 32 zero bytes and are therefore equal; they differ only if randomBytes
    // really writes to them. Two equal draws of 256 bits are too unlikely to matter.
    Bytes random1(32), random2(32);
    ASSERT_TRUE(randomBytes(random1.data(), 32));
    ASSERT_TRUE(randomBytes(random2.data(), 32));
    EXPECT_NE(random1, random2);
}
