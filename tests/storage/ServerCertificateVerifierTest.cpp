#include "StorageTestSupport.hpp"

#include "zenk/orvel/storage/PkiStore.hpp"
#include "zenk/orvel/storage/ServerCertificateVerifier.hpp"

#include <gtest/gtest.h>

using namespace storage_test;
using namespace zenk::orvel;
using V = ServerCertificateVerifier;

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
    ipSpec.alternativeNames = {"IP:127.0.0.1", "IP:::1"};
    CertSpec dnsSpec;
    dnsSpec.alternativeNames = {"DNS:localhost", "DNS:*.plant.example"};
    CertSpec cnOnly;
    cnOnly.subject = {{"CN", "localhost"}};
    const std::string ip = toDer(makeCertificate(ipSpec, key.get()).get());
    const std::string dns = toDer(makeCertificate(dnsSpec, key.get()).get());
    const std::string cn = toDer(makeCertificate(cnOnly, key.get()).get());

    struct Case {
        const std::string* certificate;
        std::string host;
        uint32_t status;
    };
    const std::vector<Case> cases = {
        {&ip, "127.0.0.1", V::good},
        {&ip, "::1", V::good},
        {&ip, "0:0:0:0:0:0:0:1", V::good},
        {&ip, "localhost", V::badCertificateHostNameInvalid},
        {&dns, "127.0.0.1", V::badCertificateHostNameInvalid},
        {&dns, "LOCALHOST", V::good},
        {&dns, "line1.plant.example", V::good},
        {&dns, "other.example", V::badCertificateHostNameInvalid},
        {&cn, "localhost", V::badCertificateHostNameInvalid},
    };
    for (const Case& c : cases) EXPECT_EQ(checkCertificateHost(*c.certificate, c.host), c.status) << c.host;
    // The rest of a chain is ignored; bytes that hold no certificate are refused.
    EXPECT_EQ(checkCertificateHost(ip + dns, "127.0.0.1"), V::good);
    EXPECT_EQ(checkCertificateHost("garbage", "127.0.0.1"), V::badCertificateInvalid);
    EXPECT_EQ(checkCertificateHost("", "127.0.0.1"), V::badCertificateInvalid);
}

TEST(ServerCertificateVerifier, TrustListThenStoreThenHost) {
    TempDir dir;
    const std::string folder = (dir / "pki").string();
    Key key = makeKey();
    CertSpec spec;
    spec.alternativeNames = {"IP:127.0.0.1"};
    const std::string certificate = toDer(makeCertificate(spec, key.get()).get());

    uint32_t storeVerdict = V::good;
    int storeCalls = 0;
    auto store = [&](std::string_view bytes) {
        ++storeCalls;
        EXPECT_EQ(bytes, certificate);
        return storeVerdict;
    };

    EXPECT_THROW(V(folder, "http://127.0.0.1", store), std::runtime_error);
    EXPECT_THROW(V(folder, std::string("opc.tcp://a\0b", 13), store), std::runtime_error);

    V verifier(folder, "opc.tcp://127.0.0.1:4840", store);
    EXPECT_EQ(verifier.host(), "127.0.0.1");
    EXPECT_EQ(verifier.verify(certificate), V::good);
    EXPECT_TRUE(fs::is_directory(dir / "pki/ApplCerts/trusted/crl")) << "a missing layout is created";

    EXPECT_EQ(V(folder, "opc.tcp://localhost:4840", store).verify(certificate), V::badCertificateHostNameInvalid);
    EXPECT_EQ(V(folder, "", store).verify(certificate), V::good);
    EXPECT_EQ(V(folder, "opc.tcp://[::1]:4840", store).host(), "::1");

    storeVerdict = 0x801A0000;  // untrusted
    EXPECT_EQ(verifier.verify(certificate), 0x801A0000u);
    storeVerdict = V::good;

    EXPECT_EQ(V(folder, "", nullptr).verify(certificate), V::badNotSupported);

    // An unusable revocation list refuses every certificate before the store is asked.
    Key caKey = makeKey();
    CertSpec caSpec;
    caSpec.ca = true;
    Cert ca = makeCertificate(caSpec, caKey.get());
    CrlSpec expired;
    expired.nextUpdateOffset = -1;
    writeFile(dir / "pki/ApplCerts/trusted/certs/ca.der", toDer(ca.get()));
    writeFile(dir / "pki/ApplCerts/trusted/crl/ca.crl", toDer(makeCrl(expired, ca.get(), caKey.get()).get()));
    const int callsBefore = storeCalls;
    EXPECT_EQ(verifier.verify(certificate), V::badCertificateRevocationUnknown);
    EXPECT_EQ(storeCalls, callsBefore);

    fs::remove(dir / "pki/ApplCerts/trusted/crl/ca.crl");
    writeFile(dir / "pki/ApplCerts/trusted/crl/ca.crl", toDer(makeCrl({}, ca.get(), caKey.get()).get()));
    EXPECT_EQ(verifier.verify(certificate), V::good);
}
