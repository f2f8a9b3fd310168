// The GetConnectionInfo result and the connectionInfo notification of connection snapshots.
#include "zenk/orvel/messages/ConnectionSnapshot.hpp"

#include <gtest/gtest.h>

#include "ua/ua.h"

namespace {

using namespace zenk::orvel;
using Json = nlohmann::ordered_json;

// A self-signed RSA 2048 certificate, subject CN=Fixture Server,O=Zenk, notAfter 2036-12-14 16:04:59 UTC,
// SHA-1 fingerprint 2E:60:D0:B4:EF:24:3F:6D:DF:B4:91:5D:EE:00:A8:84:72:75:B9:63 (as openssl x509 reports them).
constexpr const char *fixtureCertificate =
    "MIIDMTCCAhmgAwIBAgIUSZaMTkX9lyFtpV+"
    "TFxr5sUdN2JowDQYJKoZIhvcNAQELBQAwKDENMAsGA1UECgwEWmVuazEXMBUGA1UEAwwORml4dHVyZSBTZXJ2ZXIwHhcNMjYxMjE3MTYwNDU5WhcNM"
    "zYxMjE0MTYwNDU5WjAoMQ0wCwYDVQQKDARaZW5rMRcwFQYDVQQDDA5GaXh0dXJlIFNlcnZlcjCCASIwDQYJKoZIhvcNAQEBBQADggEPADCCAQoCggE"
    "BANAKp/o1z9YOQDPnNq1SBOV9ut4767rV+aFVdlDc70mf+dqgX/z5B/FzUPtk0HkPMNDw9rcpyi0cIAiTPkpapDl53rktFms/"
    "TbU410LULPW4QHLyzr+lYmS+4maHWNCCvyE9kkwvzq16IVILHZBTWRondaZPc+"
    "tS6GpeqMOjLjPjR2lrf3RWUqP5eFISkFIvMYTBaMbj4LHaBPtVBA37oCcdxDGifngtbAjmJOt1KnzNlYjg6HhFM1m/3L+Zmeby/"
    "7Q0XgqxMAf+DSZXfHs5eLHKPU+mwsmmc1KTVjksLBnJWcR7MM3wHm1pSprEcQC8V2WphtVQnhCH+"
    "eK37Tqs2yECAwEAAaNTMFEwHQYDVR0OBBYEFMnGJOsC5bmX55dZAZEDfcc0EDIrMB8GA1UdIwQYMBaAFMnGJOsC5bmX55dZAZEDfcc0EDIrMA8GA1U"
    "dEwEB/"
    "wQFMAMBAf8wDQYJKoZIhvcNAQELBQADggEBAGtdzGDu3ewhPTB7rgq9Kjl5qSSszOYrudMO4xvhe9dwBFaTGvrjwAYME21L0Vm4fbM6rO604HAjeGd"
    "qNtAhEyM/C36J/"
    "nNUbvpruW9QZmgzRbr6Mp3Ges266ga008UnIINDQItpQqao3Irk0bqOQyPkXpuviCaAjjjz1Ihz8PmpUTGYTPb5si3C8h10GGhG9RYKWIeT57Iuaa5"
    "H3HhzBO++xoHgAZ+Pfw/"
    "xpmfL2wEIV1swDg+SAtte4NBGPRbBL9wU2n1yTLVRs3+X5MRv1VC1rKq7v3WliB5J926qT8NupT43xNnzEmEwJcEPSmC7y1uE7gSkRIP4+"
    "xbsjmvIyvY=";

// Builds a UA_DateTime, a count of 100 ns ticks since 1601, from calendar parts read as UTC. The
// last three parts add up: 123 ms, 456 us and 700 ns give the fraction .1234567. The nanoseconds
// count only in whole hundreds, so 700 adds 7 ticks. The casts narrow without a range check, so
// pass real calendar values.
std::int64_t dateTime(int year, int month, int day, int hour, int min, int sec, int ms, int us, int ns) {
    UA_DateTimeStruct t{};
    t.year = static_cast<UA_Int16>(year);
    t.month = static_cast<UA_UInt16>(month);
    t.day = static_cast<UA_UInt16>(day);
    t.hour = static_cast<UA_UInt16>(hour);
    t.min = static_cast<UA_UInt16>(min);
    t.sec = static_cast<UA_UInt16>(sec);
    t.milliSec = static_cast<UA_UInt16>(ms);
    t.microSec = static_cast<UA_UInt16>(us);
    t.nanoSec = static_cast<UA_UInt16>(ns);
    return UA_DateTime_fromStruct(t);
}

// A snapshot of a client whose channel and session reports are both present.
ConnectionSnapshot reported(int channelState, int sessionState) {
    // The values set on s itself are the configured ones, and those in the two reports below
    // differ from them on purpose: mode None against SignAndEncrypt, "configured name" against
    // "reported name". A test can thus tell from the output which source was used. Keep each pair
    // distinct when changing one.
    ConnectionSnapshot s;
    s.state = "connected";
    s.endpointUrl = "opc.tcp://127.0.0.1:4840";
    s.securityMode = "None";
    s.securityPolicyUri = "http://opcfoundation.org/UA/SecurityPolicy#None";
    s.identityType = "anonymous";
    s.userTokenPolicyId = "configured-policy";
    s.configured = true;
    // The state numbers are held twice, as plain integers here and as enum values in the reports
    // below. Both come from the same arguments, so the two places agree.
    s.channelState = channelState;
    s.sessionState = sessionState;
    s.requestedLifetimeMs = 600000;
    // The fraction is there for the fallback test, which expects "1200000 ms": the value is cut,
    // since rounding would give 1200001.
    s.requestedSessionTimeoutMs = 1200000.7;
    s.sessionName = "configured name";
    zenk::SecureChannelInfo c;
    c.state = static_cast<zenk::SecureChannelState>(channelState);
    c.securityMode = UA_MESSAGESECURITYMODE_SIGNANDENCRYPT;
    c.endpointUrl = "opc.tcp://server:4840";
    c.securityPolicyUri = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
    c.serverCertificate = zenk::ByteString::fromBase64(fixtureCertificate);
    c.channelId = 7;
    c.tokenId = 9;
    c.revisedLifetime = 300000;
    // Seven fractional digits, so that the ISO form can show its full precision while the display
    // form drops to whole seconds.
    c.nextRenewal = zenk::DateTime(dateTime(2024, 3, 5, 7, 8, 9, 123, 456, 700));
    s.secureChannel = std::move(c);
    zenk::SessionInfo n;
    n.state = static_cast<zenk::SessionState>(sessionState);
    n.sessionId = zenk::NodeId(0, 1234);
    // A text that occurs nowhere else in the snapshot, so a plain search of the output finds a
    // leaked token.
    n.authenticationToken = zenk::NodeId(1, zenk::String("secret-token-value"));
    // The length is given explicitly: these are raw bytes, not a text. They come out as "3 bytes"
    // and as AQID in Base64.
    n.serverNonce = zenk::ByteString("\x01\x02\x03", 3);
    n.sessionName = "reported name";
    n.requestedSessionTimeout = 60000;
    n.userTokenPolicyId = "anonymous-policy";
    n.authSecurityPolicyUri = "http://opcfoundation.org/UA/SecurityPolicy#None";
    n.identity = "Anonymous";
    s.session = std::move(n);
    return s;
}

// Parsing also checks that the text is well-formed JSON: a malformed one throws and fails the
// calling test.
Json notification(const ConnectionSnapshot &s) { return Json::parse(connectionInfoNotificationText(s)); }

// One table serves both mappings: each row feeds the same number to the channel names and to the
// session names. The two numberings are unrelated, so 4 is "Reverse connected" for a channel but
// "Activated" for a session. The rows 13 and -1 lie outside both ranges and must give "Unknown".
TEST(ConnectionInfoTexts, StateNames) {
    const struct {
        int state;
        const char *channel;
        const char *session;
    } cases[] = {{0, "Closed", "Closed"},
                 {1, "Reverse listening", "Create requested"},
                 {3, "Connected", "Activate requested"},
                 {4, "Reverse connected", "Activated"},
                 {5, "RHE sent", "Closing"},
                 {6, "HEL sent", "Unknown"},
                 {10, "OPN sent", "Unknown"},
                 {11, "Open", "Unknown"},
                 {12, "Closing", "Unknown"},
                 {13, "Unknown", "Unknown"},
                 {-1, "Unknown", "Unknown"}};
    for (const auto &c : cases) {
        // STREQ compares the characters; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(secureChannelStateName(c.state), c.channel) << c.state;
        EXPECT_STREQ(sessionStateName(c.state), c.session) << c.state;
    }
}

TEST(ConnectionInfoTexts, Timestamps) {
    const struct {
        std::int64_t value;
        // A Json rather than a string, because the time 0 stands for "no time" and must give JSON
        // null here, while the display form gives an empty text.
        Json iso;
        const char *display;
    } cases[] = {
        {0, nullptr, ""},
        {dateTime(2024, 3, 5, 7, 8, 9, 123, 456, 700), "2024-03-05T07:08:09.1234567Z", "2024-03-05 07:08:09 UTC"},
        {dateTime(1999, 12, 31, 23, 59, 59, 0, 0, 0), "1999-12-31T23:59:59.0000000Z", "1999-12-31 23:59:59 UTC"},
        {dateTime(2036, 2, 29, 0, 0, 0, 5, 6, 100), "2036-02-29T00:00:00.0050061Z", "2036-02-29 00:00:00 UTC"}};
    for (const auto &c : cases) {
        // The ISO form pads each part: 5 ms, 6 us and 100 ns become .0050061, and a whole second
        // still gets seven zeros. The display form has no fraction at all.
        EXPECT_EQ(formatIsoTimestamp(c.value), c.iso) << c.display;
        EXPECT_EQ(formatUtcTimestamp(c.value), c.display);
    }
}

// The certificate members of both renderings, for a readable, an unreadable and a missing certificate.
TEST(ConnectionInfoTexts, ServerCertificate) {
    // The two bad cases differ. An unreadable certificate keeps its JSON object with null members
    // and the algorithm name, and its notification texts say "Unavailable". A missing one makes
    // the whole JSON member null and leaves the texts empty, apart from the size, "Not provided".
    const struct {
        const char *name;
        zenk::ByteString der;
        Json json;
        std::vector<std::string> texts; // subject, expires, thumbprint, key size, size; Base64 of der
    } cases[] = {
        {"readable",
         zenk::ByteString::fromBase64(fixtureCertificate),
         Json{{"subject", "CN=Fixture Server,O=Zenk"},
              {"expiresAt", "2036-12-14T16:04:59.0000000Z"},
              {"thumbprint", "2E60D0B4EF243F6DDFB4915DEE00A8847275B963"},
              {"thumbprintAlgorithm", "SHA-1"},
              {"sha256", "b6d3cb7916dfc742cf56bde68c66206a5423953b5087d74efe3d9d089ccb55be"},
              {"keySizeBits", 2048u}},
         {"CN=Fixture Server,O=Zenk", "2036-12-14 16:04:59 UTC", "2E60D0B4EF243F6DDFB4915DEE00A8847275B963",
          "2048 bits", "821 bytes"}},
        {"unreadable",
         zenk::ByteString("\x30\x03\x01", 3),
         Json{{"subject", nullptr},
              {"expiresAt", nullptr},
              {"thumbprint", nullptr},
              {"thumbprintAlgorithm", "SHA-1"},
              {"sha256", nullptr},
              {"keySizeBits", nullptr}},
         {"Unavailable", "Unavailable", "Unavailable", "Unavailable", "3 bytes"}},
        {"missing", zenk::ByteString(), Json(nullptr), {"", "", "", "", "Not provided"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Channel state 11 (Open) is needed here, since the JSON result gives channel details only
        // for an open channel.
        ConnectionSnapshot s = reported(11, 4);
        s.secureChannel->serverCertificate = c.der;
        const Json info = connectionInfoJson(s);
        // Comparing the dumps checks the order of the members along with their values, and a
        // failure prints both texts in full.
        EXPECT_EQ(info["secureChannel"]["serverCertificate"].dump(), c.json.dump());
        const Json channel = notification(s)["secureChannel"];
        EXPECT_EQ(channel["remoteCertificateSubject"], c.texts[0]);
        EXPECT_EQ(channel["remoteCertificateExpires"], c.texts[1]);
        EXPECT_EQ(channel["remoteCertificateThumbprint"], c.texts[2]);
        EXPECT_EQ(channel["remoteCertificateKeySize"], c.texts[3]);
        EXPECT_EQ(channel["remoteCertificateSize"], c.texts[4]);
        // The raw bytes are passed on even when they cannot be read as a certificate, so the
        // unreadable case still expects the Base64 of its 3 bytes.
        EXPECT_EQ(channel["remoteCertificateBase64"], c.der.empty() ? "" : c.der.toBase64().toStdString());
    }
}

TEST(ConnectionInfoJson, WithoutClient) {
    // Neither report is set, so the channel and the session both come out as "Closed" with null
    // details. The endpoint set below appears only under "configured"; the top-level endpointUrl
    // stays null, as it belongs to an open channel.
    ConnectionSnapshot s;
    s.state = "disconnected";
    s.endpointUrl = "opc.tcp://127.0.0.1:4840";
    // The JSON carries the code in decimal: 0x800A0000 is 2148139008.
    s.lastStatus = 0x800A0000u;
    // The whole text is compared, so adding, renaming or moving a member changes this expectation
    // too.
    EXPECT_EQ(connectionInfoJson(s).dump(),
              R"({"state":"disconnected","observedAt":null,"configured":{"endpointUrl":"opc.tcp://127.0.0.1:4840",)"
              R"("securityMode":null,"securityPolicyUri":null,"identityType":null},"endpointUrl":null,)"
              R"("lastStatus":{"code":2148139008,"name":"BadTimeout"},"secureChannel":{"state":"Closed",)"
              R"("securityMode":null,"securityPolicyUri":null,"channelId":null,"tokenId":null,)"
              R"("requestedLifetimeMs":null,"revisedLifetimeMs":null,"nextRenewalAt":null,"serverCertificate":null},)"
              R"("session":{"state":"Closed","sessionId":null,"sessionName":null,"requestedTimeoutMs":null,)"
              R"("identityType":null,"userTokenPolicyId":null,"authenticationSecurityPolicyUri":null}})");
}

TEST(ConnectionInfoJson, OpenChannelActivatedSession) {
    ConnectionSnapshot s = reported(11, 4);
    s.observedAt = dateTime(2024, 3, 5, 7, 8, 9, 0, 0, 0);
    // Dropped to keep the expected text short; the certificate members have their own test.
    s.secureChannel->serverCertificate = zenk::ByteString();
    // The requested timeout is a floating-point number and prints as 60000.0, while the lifetimes
    // are integers. It is the session report's 60000, not the configured 1200000.7.
    EXPECT_EQ(connectionInfoJson(s).dump(),
              R"({"state":"connected","observedAt":"2024-03-05T07:08:09.0000000Z","configured":)"
              R"({"endpointUrl":"opc.tcp://127.0.0.1:4840","securityMode":"None",)"
              R"("securityPolicyUri":"http://opcfoundation.org/UA/SecurityPolicy#None","identityType":"anonymous"},)"
              R"("endpointUrl":"opc.tcp://server:4840","lastStatus":{"code":0,"name":"Good"},"secureChannel":)"
              R"({"state":"Open","securityMode":"SignAndEncrypt",)"
              R"("securityPolicyUri":"http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256","channelId":7,)"
              R"("tokenId":9,"requestedLifetimeMs":600000,"revisedLifetimeMs":300000,)"
              R"("nextRenewalAt":"2024-03-05T07:08:09.1234567Z","serverCertificate":null},"session":)"
              R"({"state":"Activated","sessionId":"ns=0;i=1234","sessionName":"reported name",)"
              R"("requestedTimeoutMs":60000.0,"identityType":"Anonymous","userTokenPolicyId":"anonymous-policy",)"
              R"("authenticationSecurityPolicyUri":"http://opcfoundation.org/UA/SecurityPolicy#None"}})");
}

// Details need an Open channel (and an Activated session); the notification fills them whatever the states.
TEST(ConnectionInfoJson, DetailsFollowTheReportedStates) {
    const struct {
        int channel, session;
        const char *channelName, *sessionName;
        bool channelDetails, sessionDetails;
    } cases[] = {{10, 0, "OPN sent", "Closed", false, false},
                 {11, 2, "Open", "Created", true, false},
                 {11, 3, "Open", "Activate requested", true, false},
                 {11, 4, "Open", "Activated", true, true}};
    for (const auto &c : cases) {
        // The std::string in the middle is needed: two C strings cannot be joined with +.
        SCOPED_TRACE(c.channelName + std::string("/") + c.sessionName);
        const ConnectionSnapshot s = reported(c.channel, c.session);
        const Json info = connectionInfoJson(s);
        EXPECT_EQ(info["secureChannel"]["state"], c.channelName);
        EXPECT_EQ(info["session"]["state"], c.sessionName);
        // The report holds channel id 7 in every row, so a null here comes from the state alone:
        // with state 10 the id is withheld, with 11 it is shown.
        EXPECT_EQ(info["secureChannel"]["channelId"].is_null(), !c.channelDetails);
        EXPECT_EQ(info["endpointUrl"].is_null(), !c.channelDetails);
        EXPECT_EQ(info["session"]["sessionId"].is_null(), !c.sessionDetails);
        const Json n = notification(s);
        EXPECT_EQ(n["secureChannel"]["state"], c.channelName);
        // Numbers are texts in the notification, so the id is "7" and not 7, even in the row whose
        // channel is not open.
        EXPECT_EQ(n["secureChannel"]["channelId"], "7");
        EXPECT_EQ(n["session"]["sessionId"], "ns=0;i=1234");
    }
}

TEST(ConnectionInfoNotification, ReportedTexts) {
    ConnectionSnapshot s = reported(11, 4);
    // The snapshot has a single last status; the notification repeats it for the channel and for
    // the session, with the code in hexadecimal.
    s.lastStatus = 0x800A0000u;
    s.session->sessionId = zenk::NodeId(2, 55);
    const Json n = notification(s);
    // A reference into n, which must outlive it. On a const Json, [] does not add a missing
    // member, so the key has to exist.
    const Json &c = n["secureChannel"];
    EXPECT_EQ(c["status"], "BadTimeout (0x800A0000)");
    EXPECT_EQ(c["endpointUrl"], "opc.tcp://server:4840");
    EXPECT_EQ(c["securityMode"], "SignAndEncrypt");
    EXPECT_EQ(c["securityPolicy"], "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256");
    EXPECT_EQ(c["requestedLifetime"], "600000 ms");
    EXPECT_EQ(c["revisedLifetime"], "300000 ms");
    EXPECT_EQ(c["nextRenewal"], "2024-03-05 07:08:09 UTC");
    EXPECT_EQ(c["tokenId"], "9");
    const Json &session = n["session"];
    EXPECT_EQ(session["status"], "BadTimeout (0x800A0000)");
    EXPECT_EQ(session["sessionId"], "ns=2;i=55");
    // The token is set in the snapshot, yet the member is present and empty.
    EXPECT_EQ(session["authenticationToken"], "");
    EXPECT_EQ(session["sessionName"], "reported name");
    EXPECT_EQ(session["requestedTimeout"], "60000 ms");
    EXPECT_EQ(session["identityType"], "Anonymous");
    EXPECT_EQ(session["userTokenPolicyId"], "anonymous-policy");
    EXPECT_EQ(session["serverNonceSize"], "3 bytes");
    EXPECT_EQ(session["serverNonceBase64"], "AQID");

    // Empty reported texts and a zero timeout keep the configured values.
    s.session->sessionName = "";
    s.session->requestedSessionTimeout = 0;
    s.session->identity = "";
    s.session->userTokenPolicyId = "";
    s.session->serverNonce = zenk::ByteString();
    // Mode 0 is the invalid mode of OPC UA; it counts as not reported, so the configured "None" is
    // used.
    s.secureChannel->securityMode = static_cast<UA_MessageSecurityMode>(0);
    s.secureChannel->endpointUrl = "";
    const Json fallback = notification(s);
    EXPECT_EQ(fallback["secureChannel"]["securityMode"], "None");
    EXPECT_EQ(fallback["secureChannel"]["endpointUrl"], "opc.tcp://127.0.0.1:4840");
    EXPECT_EQ(fallback["session"]["sessionName"], "configured name");
    EXPECT_EQ(fallback["session"]["requestedTimeout"], "1200000 ms");
    // The lower-case spelling marks the configured value; the report said "Anonymous".
    EXPECT_EQ(fallback["session"]["identityType"], "anonymous");
    EXPECT_EQ(fallback["session"]["userTokenPolicyId"], "configured-policy");
    // The nonce has no configured counterpart to fall back to, so an empty one is shown as "0
    // bytes".
    EXPECT_EQ(fallback["session"]["serverNonceSize"], "0 bytes");
    EXPECT_EQ(fallback["session"]["serverNonceBase64"], "");
}

TEST(ConnectionInfoJson, NeverShowsTheAuthenticationToken) {
    // An open channel and an activated session are required: in other states the JSON leaves out
    // the session details, and the search would prove little.
    const ConnectionSnapshot s = reported(11, 4);
    EXPECT_EQ(connectionInfoJson(s).dump().find("secret-token-value"), std::string::npos);
    EXPECT_EQ(connectionInfoNotificationText(s).find("secret-token-value"), std::string::npos);
    // In the JSON result the key itself must be absent, unlike the notification, which keeps it
    // with an empty text. The nonce is likewise left out here, though the notification shows it.
    EXPECT_FALSE(connectionInfoJson(s)["session"].contains("authenticationToken"));
    EXPECT_FALSE(connectionInfoJson(s)["session"].contains("serverNonce"));
}

} // namespace
