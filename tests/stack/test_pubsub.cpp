// PubSub AES-CTR security policies, checked against the openssl command-line tool.
#include <gtest/gtest.h>

#include <ua/pubsub.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Checks the AES-CTR PubSub policies by running the same payload through a policy's function
// pointers and through an openssl shell pipeline, then comparing the hex text. Keys and nonces
// come from a fixed byte pattern, so both sides compute on identical input. The payload is changed
// in place: it is encrypted, decrypted back and then signed, so each step relies on what the one
// before left in the buffer. Further tests cover wrong lengths and the release of a configuration.
std::string hex(const unsigned char *p, size_t n) {
    static const char *digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Runs a shell pipeline and returns its standard output.
std::string run(const std::string &cmd) {
    std::string out;
    FILE *f = popen(cmd.c_str(), "r");
    // A pipeline that can't start gives an empty string, which then fails the comparison in the
    // caller.
    if (!f)
        return out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    // The exit status is not looked at: a failing tool shows up as output that differs from the
    // policy's.
    pclose(f);
    return out;
}

struct Bytes {
    std::vector<unsigned char> v;
    explicit Bytes(size_t n, unsigned char seed) : v(n) {
        // The pattern wraps at 256: with seed 50, byte 31 is 50 + 217 = 267, stored as 11.
        for (size_t i = 0; i < n; ++i)
            v[i] = static_cast<unsigned char>(seed + 7 * i);
    }
    // A view into v that owns nothing: it holds only while this object lives, and it must not be
    // cleared.
    UA_ByteString bs() { return {v.size(), v.data()}; }
};

struct PolicyCase {
    const char *name;
    UA_StatusCode (*make)(UA_PubSubSecurityPolicy *, const UA_Logger *);
    const char *uri;
    // In bytes; it sizes the test key and must equal the policy's encryptingKeyLength.
    size_t keyLength;
    const char *cipher;
};

class PubSubPolicyTest : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(PubSubPolicyTest, SignsAndEncryptsLikeOpenssl) {
    const PolicyCase &c = GetParam();
    UA_Logger logger{};
    UA_PubSubSecurityPolicy policy;
    ASSERT_EQ(c.make(&policy, &logger), UA_STATUSCODE_GOOD);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(policy.policyUri.data), policy.policyUri.length), c.uri);
    // The policy keeps the pointer itself, so the logger has to outlive the policy.
    EXPECT_EQ(policy.logger, &logger);
    EXPECT_EQ(policy.encryptingKeyLength, c.keyLength);
    EXPECT_EQ(policy.signingKeyLength, 32u);
    EXPECT_EQ(policy.keyNonceLength, 4u);
    EXPECT_EQ(policy.messageNonceLength, 8u);

    Bytes signingKey(32, 1), encryptingKey(c.keyLength, 50), keyNonce(4, 200), messageNonce(8, 90);
    UA_ByteString sk = signingKey.bs(), ek = encryptingKey.bs(), kn = keyNonce.bs(), mn = messageNonce.bs();
    void *group = nullptr;
    ASSERT_EQ(policy.newContext(policy.policyContext, &sk, &ek, &kn, &group), UA_STATUSCODE_GOOD);

    // 37 bytes: more than two blocks and a partial one.
    std::string text = "PubSub payload that spans 3 AES blocks";
    std::vector<unsigned char> data(text.begin(), text.end());
    UA_ByteString buf{data.size(), data.data()};
    // The refused call must leave the data untouched, since the next encryption is compared with
    // openssl's result for the plain text.
    EXPECT_EQ(policy.encrypt(group, &buf), UA_STATUSCODE_BADINVALIDSTATE); // no message nonce yet
    ASSERT_EQ(policy.setMessageNonce(group, &mn), UA_STATUSCODE_GOOD);
    ASSERT_EQ(policy.encrypt(group, &buf), UA_STATUSCODE_GOOD);

    // The counter block is 4 bytes of key nonce, 8 of message nonce and a 32-bit big-endian block
    // counter starting at 1. Here that is c8cfd6dd, 5a61686f767d848b and 00000001, 16 bytes in
    // all.
    std::string iv = hex(kn.data, 4) + hex(mn.data, 8) + "00000001";
    // printf '%s' adds no newline, which would otherwise be encrypted too. The text stands in
    // single quotes, so it must not contain one.
    std::string expected = run("printf '%s' '" + text + "' | openssl enc -" + c.cipher + " -K " +
                               hex(ek.data, ek.length) + " -iv " + iv + " | od -An -v -tx1 | tr -d ' \\n'");
    EXPECT_EQ(hex(data.data(), data.size()), expected);

    // No new nonce is set: decryption has to start from the same counter block as the encryption
    // did.
    ASSERT_EQ(policy.decrypt(group, &buf), UA_STATUSCODE_GOOD);
    EXPECT_EQ(std::string(data.begin(), data.end()), text);

    unsigned char mac[32];
    UA_ByteString sig{32, mac};
    // The buffer holds the plain text again, so the MAC is compared with openssl's HMAC over the
    // text, not over the ciphertext.
    ASSERT_EQ(policy.sign(group, &buf, &sig), UA_STATUSCODE_GOOD);
    std::string expectedMac = run("printf '%s' '" + text + "' | openssl dgst -sha256 -mac HMAC -macopt hexkey:" +
                                  hex(sk.data, sk.length) + " -r | cut -d' ' -f1 | tr -d '\\n'");
    EXPECT_EQ(hex(mac, 32), expectedMac);
    EXPECT_EQ(policy.verify(group, &buf, &sig), UA_STATUSCODE_GOOD);
    // One flipped bit, 'P' (0x50) to 0x51, must be enough to fail the check.
    data[0] ^= 1;
    EXPECT_EQ(policy.verify(group, &buf, &sig), UA_STATUSCODE_BADSECURITYCHECKSFAILED);

    // The context goes first, because it is released through the policy that clear empties.
    policy.deleteContext(group);
    policy.clear(&policy);
    EXPECT_EQ(policy.policyUri.length, 0u);
    EXPECT_EQ(policy.clear, nullptr);
}

// The name becomes the test's suffix, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Policies, PubSubPolicyTest,
    ::testing::Values(PolicyCase{"Aes128", UA_PubSubSecurityPolicy_Aes128Ctr, UA_SECURITY_POLICY_PUBSUB_AES128CTR_URI,
                                 16, "aes-128-ctr"},
                      PolicyCase{"Aes256", UA_PubSubSecurityPolicy_Aes256Ctr, UA_SECURITY_POLICY_PUBSUB_AES256CTR_URI,
                                 32, "aes-256-ctr"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PubSubPolicy, RefusesKeysAndNoncesOfTheWrongLength) {
    UA_PubSubSecurityPolicy policy;
    ASSERT_EQ(UA_PubSubSecurityPolicy_Aes128Ctr(&policy, nullptr), UA_STATUSCODE_GOOD);
    Bytes sk(32, 1), ek16(16, 2), ek32(32, 3), kn(4, 4), mn7(7, 5);
    UA_ByteString s = sk.bs(), e16 = ek16.bs(), e32 = ek32.bs(), n = kn.bs(), m7 = mn7.bs();
    void *group = nullptr;
    // A 32-byte key would suit Aes256, but this policy takes 16 bytes and must leave group null.
    EXPECT_EQ(policy.newContext(policy.policyContext, &s, &e32, &n, &group), UA_STATUSCODE_BADSECURITYCHECKSFAILED);
    EXPECT_EQ(group, nullptr);
    ASSERT_EQ(policy.newContext(policy.policyContext, &s, &e16, &n, &group), UA_STATUSCODE_GOOD);
    EXPECT_EQ(policy.setMessageNonce(group, &m7), UA_STATUSCODE_BADSECURITYCHECKSFAILED);
    UA_ByteString nonce;
    ASSERT_EQ(policy.generateNonce(policy.policyContext, 0x01020304, &nonce), UA_STATUSCODE_GOOD);
    ASSERT_EQ(nonce.length, 8u);
    // The last four bytes carry the sequence number in little-endian order: 0x01020304 becomes 04
    // 03 02 01.
    EXPECT_EQ(hex(nonce.data + 4, 4), "04030201");
    EXPECT_EQ(policy.setMessageNonce(group, &nonce), UA_STATUSCODE_GOOD);
    UA_ByteString_clear(&nonce);
    policy.deleteContext(group);
    policy.clear(&policy);
}

TEST(PubSubConfiguration, ClearReleasesEveryPolicy) {
    UA_PubSubConfiguration config{};
    // The configuration owns this array and clear releases it, so it comes from the heap.
    config.securityPolicies =
        static_cast<UA_PubSubSecurityPolicy *>(calloc(2, sizeof(UA_PubSubSecurityPolicy)));
    config.securityPoliciesSize = 2;
    ASSERT_EQ(UA_PubSubSecurityPolicy_Aes128Ctr(&config.securityPolicies[0], nullptr), UA_STATUSCODE_GOOD);
    ASSERT_EQ(UA_PubSubSecurityPolicy_Aes256Ctr(&config.securityPolicies[1], nullptr), UA_STATUSCODE_GOOD);
    config.enableDeltaFrames = true;
    UA_PubSubConfiguration_clear(&config);
    EXPECT_EQ(config.securityPolicies, nullptr);
    EXPECT_EQ(config.securityPoliciesSize, 0u);
    EXPECT_FALSE(config.enableDeltaFrames);
}

} // namespace
