// Tests of the connection security record and its JSON form.
#include "zenk/orvel/storage/ConnectionSecurity.hpp"

#include "zenk/orvel/json/JsonDocument.hpp"

#include <gtest/gtest.h>

using namespace zenk::orvel;

namespace {

// Only the result of fromJson is returned. The parsed document ends with this call, and the tests
// compare the record afterwards, so the record must own its strings.
bool read(const std::string& text, ConnectionSecurity& record) {
    json::Document document(text);
    return ConnectionSecurity::fromJson(document.root(), record);
}

}  // namespace

TEST(ConnectionSecurity, DefaultsAndRoundTrip) {
    ConnectionSecurity defaults;
    // The whole text is compared, so a changed key order, key name or default spelling fails here,
    // even when reading would still work.
    EXPECT_EQ(securityJson(defaults),
              R"({"messageSecurityMode":"None","securityPolicyUri":"http://opcfoundation.org/UA/SecurityPolicy#None",)"
              R"("userTokenPolicyId":"","serverCertificateSha256":"","trustMode":"inherit","pkiFolderPath":"",)"
              R"("applicationCertificateMode":"none","applicationCertificatePath":"","applicationPrivateKeyPath":"",)"
              R"("userIdentityType":"anonymous","username":"","userCertificatePath":"","userPrivateKeyPath":""})");
    ConnectionSecurity record;
    // A non-default value set beforehand shows that reading "{}" puts absent keys back to their
    // defaults instead of leaving the record as it was.
    record.username = "x";
    ASSERT_TRUE(read("{}", record));
    EXPECT_EQ(record, defaults);

    ConnectionSecurity full;
    full.messageSecurityMode = "SignAndEncrypt";
    full.securityPolicyUri = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
    full.trustMode = "pkiFolder";
    // Backslash, quote and newline must be escaped in JSON; this value proves that writer and
    // reader agree on it.
    full.pkiFolderPath = "C:\\pki \"x\"\n";
    full.applicationCertificateMode = "file";
    full.userIdentityType = "username";
    // The literal is split because a hex escape takes every hex digit that follows: without the
    // gap the "e" would become part of \x9F.
    full.username = "Gr\xC3\xBC\xC3\x9F" "e\t";
    ConnectionSecurity back;
    ASSERT_TRUE(read(securityJson(full), back));
    EXPECT_EQ(back, full);
}

TEST(ConnectionSecurity, OlderSpellingsAndRefusals) {
    ConnectionSecurity record;
    // The unknown key "other" is skipped, even with a number as its value.
    ASSERT_TRUE(read(R"({"trustMode":"pki","applicationCertificateMode":"files","messageSecurityMode":"Sign and encrypt",
                         "other":5})",
                     record));
    EXPECT_EQ(record.trustMode, "pkiFolder");
    EXPECT_EQ(record.applicationCertificateMode, "file");
    EXPECT_EQ(record.messageSecurityMode, "SignAndEncrypt");

    // The copy holds non-default values, so a refused text that reset or half-filled the record
    // would show up.
    const ConnectionSecurity before = record;
    for (const char* text : {R"({"messageSecurityMode":"sign and encrypt"})", R"({"userIdentityType":"issuedToken"})",
                             R"({"username":5})", R"({"username":true})", R"({"username":null})", R"({"username":{}})",
                             R"({"username":"a\u0000b"})", "null", "[]", R"("text")", R"({"trustMode":"Inherit"})"}) {
        EXPECT_FALSE(read(text, record)) << text;
        EXPECT_EQ(record, before) << text;
    }
}
