// Tests of the server certificate verifier: hosts and the wrapped store.
#include "StorageTestSupport.hpp"

#include "zenk/orvel/storage/PkiStore.hpp"
#include "zenk/orvel/storage/ServerCertificateVerifier.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"

#include <gtest/gtest.h>

#include <cstring>

using namespace storage_test;
using namespace zenk::orvel;
using V = ServerCertificateVerifier;

// An empty result stands for a URL without a usable host. Brackets around an IPv6 address are
// stripped and port and path are cut off. A foreign or missing scheme, an empty host, an unclosed
// bracket, a port that is no number or exceeds 65535, and an embedded NUL all give an empty
// string.
TEST(EndpointUrlHost, SchemesHostsAndPorts) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"opc.tcp://127.0.0.1:4840", "127.0.0.1"},
        {"opc.tcp://[::1]:4840/path", "::1"},
        {"opc.tcp://localhost", "localhost"},
        {"opc.https://server.example/UA", "server.example"},
        {"opc.wss://h:443", "h"},
        {"opc.mqtt://broker:1883", "broker"},
        {"http://host:80", ""},
        {"opc.tcp://:4840", ""},
        {"opc.tcp://host:port", ""},
        {"opc.tcp://host:65536", ""},
        {"opc.tcp://[::1", ""},
        {std::string("opc.tcp://ho\0st", 15), ""},
        {"localhost:4840", ""},
    };
    for (const auto& [url, host] : cases) EXPECT_EQ(endpointUrlHost(url), host) << url;
}

TEST(ServerCertificateHost, OnlyAlternativeNamesCount) {
    Key key = makeKey();
    CertSpec ipSpec;
    // "IP:::1" is the prefix "IP:" followed by the IPv6 address ::1.
    ipSpec.alternativeNames = {"IP:127.0.0.1", "IP:::1"};
    CertSpec dnsSpec;
    dnsSpec.alternativeNames = {"DNS:localhost", "DNS:*.plant.example"};
    // Has the right name in its subject but no alternative name, so it has to fail for localhost.
    CertSpec cnOnly;
    cnOnly.subject = {{"CN", "localhost"}};
    const std::string ip = toDer(makeCertificate(ipSpec, key.get()).get());
    const std::string dns = toDer(makeCertificate(dnsSpec, key.get()).get());
    const std::string cn = toDer(makeCertificate(cnOnly, key.get()).get());

    struct Case {
        // Points at one of the three DER strings above, which outlive the table.
        const std::string* certificate;
        std::string host;
        uint32_t status;
    };
    // Addresses are compared by value, so ::1 and 0:0:0:0:0:0:0:1 are the same host, and an
    // address matches IP entries while a name matches DNS entries. Names ignore case, and
    // *.plant.example covers line1.plant.example.
    const std::vector<Case> cases = {
        {&ip, "127.0.0.1", good},
        {&ip, "::1", good},
        {&ip, "0:0:0:0:0:0:0:1", good},
        {&ip, "localhost", badCertificateHostNameInvalid},
        {&dns, "127.0.0.1", badCertificateHostNameInvalid},
        {&dns, "LOCALHOST", good},
        {&dns, "line1.plant.example", good},
        {&dns, "other.example", badCertificateHostNameInvalid},
        {&cn, "localhost", badCertificateHostNameInvalid},
    };
    for (const Case& c : cases) EXPECT_EQ(checkCertificateHost(*c.certificate, c.host), c.status) << c.host;
    // The rest of a chain is ignored; bytes that hold no certificate are refused.
    EXPECT_EQ(checkCertificateHost(ip + dns, "127.0.0.1"), good);
    // Unreadable or empty input gets a status of its own, distinct from a certificate that names
    // another host.
    EXPECT_EQ(checkCertificateHost("garbage", "127.0.0.1"), badCertificateInvalid);
    EXPECT_EQ(checkCertificateHost("", "127.0.0.1"), badCertificateInvalid);
}

namespace {

// A stand-in for the stack's store: its context records what the wrapping group forwards to it.
struct FakeStore {
    // What the fake's verifyCertificate returns; tests change it between calls to play an
    // accepting or a refusing store.
    uint32_t verdict = good;
    int verifyCalls = 0;
    int trustListCalls = 0;
    // A count rather than a flag, so that a double release would show as 2.
    int cleared = 0;
    std::string lastCertificate;
    // The logger the group carried at the moment of the call, which tells whether the wrapper
    // passed its own along.
    const UA_Logger* lastLogger = nullptr;
};

// Builds a group whose callbacks find the fake through the context pointer, so the store has to
// outlive the group. withVerify = false leaves verifyCertificate null.
UA_CertificateGroup fakeGroup(FakeStore& store, bool withVerify = true) {
    // Value-initialised, so the callbacks not assigned below stay null; the forwarding test relies
    // on that for its BadNotSupported answers.
    UA_CertificateGroup group{};
    group.certificateGroupId = UA_NODEID_NUMERIC(0, 14156);
    group.context = &store;
    if (withVerify) {
        // The lambdas capture nothing, as only then do they convert to the C function pointers of
        // the group.
        group.verifyCertificate = [](UA_CertificateGroup* g, const UA_ByteString* certificate) -> UA_StatusCode {
            auto* fake = static_cast<FakeStore*>(g->context);
            ++fake->verifyCalls;
            fake->lastLogger = g->logging;
            // Copied, since the bytes belong to the caller and may be gone when the test looks at
            // them.
            fake->lastCertificate.assign(reinterpret_cast<const char*>(certificate->data), certificate->length);
            return fake->verdict;
        };
    }
    group.getTrustList = [](UA_CertificateGroup* g, UA_TrustListDataType*) -> UA_StatusCode {
        ++static_cast<FakeStore*>(g->context)->trustListCalls;
        return 0x80AB0000;  // a distinctive status, passed back unchanged
    };
    // Counts the call and leaves the group untouched. A group that is zeroed after clear has
    // therefore been zeroed by the wrapper.
    group.clear = [](UA_CertificateGroup* g) { ++static_cast<FakeStore*>(g->context)->cleared; };
    return group;
}

// Borrows the string's bytes; the string has to outlive the view.
UA_ByteString view(const std::string& bytes) {
    return UA_ByteString{bytes.size(), reinterpret_cast<UA_Byte*>(const_cast<char*>(bytes.data()))};
}

// Wraps a fresh fake group for the endpoint and returns the verdict on one certificate.
uint32_t verdictFor(const std::string& folder, const std::string& url, FakeStore& fake, const std::string& certificate) {
    // The group is new on each call but the fake is the caller's, so its counters run on from one
    // call to the next.
    UA_CertificateGroup group = fakeGroup(fake);
    V::setEndpoint(group, folder, url);
    const UA_ByteString bytes = view(certificate);
    const uint32_t status = group.verifyCertificate(&group, &bytes);
    // Releases the wrapper that setEndpoint installed; the status has already been copied out.
    group.clear(&group);
    return status;
}

}  // namespace

TEST(ServerCertificateVerifier, InstallsAsACertificateGroupAndForwards) {
    TempDir dir;
    const std::string folder = (dir / "pki").string();
    FakeStore fake;
    UA_CertificateGroup group = fakeGroup(fake);
    // A bytewise snapshot, compared below to show that a failed setEndpoint changes no member.
    const UA_CertificateGroup before = group;

    // A URL that cannot be used leaves the group as it was.
    EXPECT_THROW(V::setEndpoint(group, folder, "http://127.0.0.1"), std::runtime_error);
    // The length 13 keeps the NUL and the b after it; without it the URL would end at the NUL and
    // be a valid one for host a.
    EXPECT_THROW(V::setEndpoint(group, folder, std::string("opc.tcp://a\0b", 13)), std::runtime_error);
    EXPECT_EQ(std::memcmp(&group, &before, sizeof group), 0);
    // of() tells a wrapped group from a plain one by returning null for the latter.
    EXPECT_EQ(V::of(group), nullptr);

    UA_Logger logger{};
    V::setEndpoint(group, folder, "opc.tcp://[::1]:4840");
    ASSERT_NE(V::of(group), nullptr);
    EXPECT_EQ(V::of(group)->host(), "::1");
    EXPECT_EQ(V::of(group)->folder(), folder);
    EXPECT_TRUE(UA_NodeId_equal(&group.certificateGroupId, &before.certificateGroupId));
    // Set after wrapping, as the wrapped group had no logger when it was taken over. The fake can
    // see this one only if the wrapper hands it on with the call.
    group.logging = &logger;

    // The trust-list operations reach the wrapped group with the configuration's logger; those it lacks answer
    // BadNotSupported.
    UA_TrustListDataType trustList;
    UA_TrustListDataType_init(&trustList);
    EXPECT_EQ(group.getTrustList(&group, &trustList), 0x80AB0000u);
    EXPECT_EQ(fake.trustListCalls, 1);
    // These callbacks are null in the fake, yet the wrapped group can be called without a null
    // test because the wrapper fills them in.
    EXPECT_EQ(group.setTrustList(&group, &trustList), badNotSupported);
    EXPECT_EQ(group.addToTrustList(&group, &trustList), badNotSupported);
    EXPECT_EQ(group.removeFromTrustList(&group, &trustList), badNotSupported);
    UA_ByteString* list = nullptr;
    size_t size = 0;
    EXPECT_EQ(group.getRejectedList(&group, &list, &size), badNotSupported);
    EXPECT_EQ(group.getCertificateCrls(&group, nullptr, false, &list, &size), badNotSupported);

    Key key = makeKey();
    CertSpec spec;
    spec.alternativeNames = {"IP:::1"};
    const std::string certificate = toDer(makeCertificate(spec, key.get()).get());
    const UA_ByteString bytes = view(certificate);
    // A real certificate is needed here: after the store accepts it, the host check looks for ::1
    // among its alternative names.
    EXPECT_EQ(group.verifyCertificate(&group, &bytes), good);
    EXPECT_EQ(fake.lastCertificate, certificate);
    EXPECT_EQ(fake.lastLogger, &logger);

    // Clearing releases the wrapped group too, and leaves a zeroed group.
    group.clear(&group);
    EXPECT_EQ(fake.cleared, 1);
    EXPECT_EQ(group.verifyCertificate, nullptr);
    EXPECT_EQ(group.context, nullptr);
}

// Follows the order of the checks by letting one stage fail at a time: the revocation lists in the
// folder, then the wrapped store, then the host. The first refusal decides the status.
TEST(ServerCertificateVerifier, TrustListThenStoreThenHost) {
    TempDir dir;
    const std::string folder = (dir / "pki").string();
    Key key = makeKey();
    CertSpec spec;
    spec.alternativeNames = {"IP:127.0.0.1"};
    const std::string certificate = toDer(makeCertificate(spec, key.get()).get());
    FakeStore fake;

    EXPECT_EQ(verdictFor(folder, "opc.tcp://127.0.0.1:4840", fake, certificate), good);
    EXPECT_TRUE(fs::is_directory(dir / "pki/ApplCerts/trusted/crl")) << "a missing layout is created";
    // The store accepts this certificate too, so the refusal is the host check's.
    EXPECT_EQ(verdictFor(folder, "opc.tcp://localhost:4840", fake, certificate), badCertificateHostNameInvalid);
    // An empty URL is allowed and switches the host check off.
    EXPECT_EQ(verdictFor(folder, "", fake, certificate), good);
    // The fake accepts whatever bytes it gets, so this refusal comes from the verifier itself.
    EXPECT_EQ(verdictFor(folder, "opc.tcp://127.0.0.1:4840", fake, "garbage"), badCertificateInvalid);

    fake.verdict = 0x801A0000;  // untrusted: returned as it is, the host is not looked at
    EXPECT_EQ(verdictFor(folder, "opc.tcp://localhost:4840", fake, certificate), 0x801A0000u);
    fake.verdict = good;

    // A group that cannot verify must not pass for one that accepts. The empty URL rules out the
    // host check as the source of the status.
    FakeStore noVerify;
    UA_CertificateGroup group = fakeGroup(noVerify, false);
    V::setEndpoint(group, folder, "");
    const UA_ByteString bytes = view(certificate);
    EXPECT_EQ(group.verifyCertificate(&group, &bytes), badNotSupported);
    group.clear(&group);

    // An unusable revocation list refuses every certificate before the store is asked.
    Key caKey = makeKey();
    CertSpec caSpec;
    caSpec.ca = true;
    Cert ca = makeCertificate(caSpec, caKey.get());
    CrlSpec expired;
    // Expires the list of a CA that has nothing to do with the certificate under test.
    expired.nextUpdateOffset = -1;
    writeFile(dir / "pki/ApplCerts/trusted/certs/ca.der", toDer(ca.get()));
    writeFile(dir / "pki/ApplCerts/trusted/crl/ca.crl", toDer(makeCrl(expired, ca.get(), caKey.get()).get()));
    // The counter has to stand still across the next call, which shows that the refusal came
    // before the store was asked.
    const int callsBefore = fake.verifyCalls;
    EXPECT_EQ(verdictFor(folder, "opc.tcp://127.0.0.1:4840", fake, certificate), badCertificateRevocationUnknown);
    EXPECT_EQ(fake.verifyCalls, callsBefore);

    fs::remove(dir / "pki/ApplCerts/trusted/crl/ca.crl");
    // A default CrlSpec gives a current list. With it at the same path the same certificate is
    // accepted again.
    writeFile(dir / "pki/ApplCerts/trusted/crl/ca.crl", toDer(makeCrl({}, ca.get(), caKey.get()).get()));
    EXPECT_EQ(verdictFor(folder, "opc.tcp://127.0.0.1:4840", fake, certificate), good);
}
