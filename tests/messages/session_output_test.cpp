// Tests of the notification and operation-result texts sent to the page.
#include "zenk/orvel/json/JsonDocument.hpp"
#include "zenk/orvel/messages/BridgeMessages.hpp"
#include "zenk/orvel/messages/SessionOutput.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zenk::orvel;
using Json = nlohmann::ordered_json;

// Whole strings are compared, so the order of members is checked along with their values. The Json
// alias is an ordered_json, which keeps insertion order: the settings case has "b" before "a" and
// must stay that way.
TEST(NotificationEncoding, Items) {
    struct Case {
        SessionNotification notification;
        std::string expected;
    };
    ProfilesChanged profiles{Json::parse(R"({"profiles":[{"id":"a"}],"selected":"a"})"), false};
    // The source object carries its own "type". The expected text has "x" in first place, so the
    // object's members are written over the type set before them: the value changes but the
    // position stays.
    ProfilesChanged keep{Json::parse(R"({"profiles":[],"type":"x"})"), true};
    EventsReceived events{9, {Json(1), Json("two")}, {"Severity", "Message"}, 0};
    // The last number counts dropped events. When it is not zero, "dropped" is written in place of
    // "fieldNames", even though names are given here.
    EventsReceived both{9, {Json(1)}, {"Severity"}, 4};
    // A zero status or command handle is left out, and the flags after resourcesInvalidated appear
    // only when true. "namespaces" is written for the state "connected" even when the list is
    // empty, and not for the other states here. Status values become unsigned decimals: 0x800A0000
    // is 2148139008. Events with nothing dropped write "fieldNames" even when it is empty.
    const Case cases[] = {
        {ClientStateChanged{"connected", false, 0, 12, false},
         R"({"type":"clientState","state":"connected","resourcesInvalidated":false,"commandHandle":12,"namespaces":[]})"},
        {ClientStateChanged{"connected", false, 0x800A0000u, 0, false},
         R"({"type":"clientState","state":"connected","resourcesInvalidated":false,"status":2148139008,"statusCodeName":"BadTimeout","namespaces":[]})"},
        // A connected state names the server's namespaces; an ended one why, where the server said more.
        {ClientStateChanged{"connected", false, 0, 0, false, false, {"http://opcfoundation.org/UA/", "urn:a", "urn:w"}},
         R"({"type":"clientState","state":"connected","resourcesInvalidated":false,"namespaces":["http://opcfoundation.org/UA/","urn:a","urn:w"]})"},
        {ClientStateChanged{"reconnecting", true, 0x80020000u, 0, false, false, {}, "worker pool exhausted"},
         R"({"type":"clientState","state":"reconnecting","resourcesInvalidated":true,"status":2147614720,"statusCodeName":"BadInternalError","reason":"worker pool exhausted"})"},
        {ClientStateChanged{"error", true, 0x80070000u, 3, true},
         R"({"type":"clientState","state":"error","resourcesInvalidated":true,"status":2147942400,"statusCodeName":"BadDecodingError","profileSaveFailed":true,"commandHandle":3})"},
        {ClientStateChanged{"reconnecting", true, 0x800A0000u, 0, false, true},
         R"({"type":"clientState","state":"reconnecting","resourcesInvalidated":true,"status":2148139008,"statusCodeName":"BadTimeout","notResponding":true})"},
        {SettingsChanged{Json::parse(R"({"b":1,"a":{"x":[1.5,"é"]}})")},
         R"({"type":"applicationSettings","settings":{"b":1,"a":{"x":[1.5,"é"]}}})"},
        {profiles, R"({"type":"connectionProfiles","profiles":[{"id":"a"}],"selected":"a"})"},
        {keep, R"({"type":"x","profiles":[],"preserveSelection":true})"},
        {DataChanged{18446744073709551615u, Json(nullptr)},
         R"({"type":"dataChange","monitoredItem":18446744073709551615,"value":null})"},
        // The codec's text goes out as it stands.
        {DataChanged{7, Json(), R"({"UaType":11,"Value":0.1,"SourceTimestamp":"2024-01-01T00:00:00Z"})"},
         R"({"type":"dataChange","monitoredItem":7,"value":{"UaType":11,"Value":0.1,"SourceTimestamp":"2024-01-01T00:00:00Z"}})"},
        {events, R"({"type":"event","monitoredItem":9,"fields":[1,"two"],"fieldNames":["Severity","Message"]})"},
        {both, R"({"type":"event","monitoredItem":9,"fields":[1],"dropped":4})"},
        {EventsReceived{0, {}, {}, 7}, R"({"type":"event","monitoredItem":0,"fields":[],"dropped":7})"},
        {EventsReceived{5, {}, {}, 0}, R"({"type":"event","monitoredItem":5,"fields":[],"fieldNames":[]})"},
        {ResourceLost{42, 0x80AB0000u}, R"({"type":"resourceLost","resource":42,"status":2158690304})"},
        {McpNotification{Json::parse(R"({"type":"mcpState","running":false})")},
         R"({"type":"mcpState","running":false})"},
        {InformationModelExportNotification{Json::parse(R"({"type":"informationModelExport","phase":"done"})")},
         R"({"type":"informationModelExport","phase":"done"})"},
        {SimulationNotification{Json::parse(R"({"type":"simulationState","status":"stopped","port":4840})")},
         R"({"type":"simulationState","status":"stopped","port":4840})"},
        {ClientStateChanged{"verbunden \xC3\xBC", false, 0, 0, false},
         "{\"type\":\"clientState\",\"state\":\"verbunden \xC3\xBC\",\"resourcesInvalidated\":false}"},
        {EventsReceived{1, {Json("a\"b\n")}, {"N\xC3\xA4me"}, 0},
         "{\"type\":\"event\",\"monitoredItem\":1,\"fields\":[\"a\\\"b\\n\"],\"fieldNames\":[\"N\xC3\xA4me\"]}"},
    };
    for (const Case &c : cases) EXPECT_EQ(notificationJson(c.notification), c.expected);
}

TEST(NotificationEncoding, InvalidUtf8IsReplacedNotThrown) {
    // 0xFF is never valid, and 0xC3 is followed by a space instead of a continuation byte. Each
    // gives one replacement character, and the space must survive.
    const std::string bad = "ok \xFF\xC3 end";
    const std::string replaced = "ok \xEF\xBF\xBD\xEF\xBF\xBD end";
    // The JSON library's dump throws on invalid UTF-8 by default, so the encoder has to ask for
    // replacement; otherwise one bad string from a server would lose the notification.
    EXPECT_EQ(notificationJson(DataChanged{1, Json(bad)}),
              "{\"type\":\"dataChange\",\"monitoredItem\":1,\"value\":\"" + replaced + "\"}");
    EXPECT_EQ(notificationJson(ClientStateChanged{bad, false, 0, 0, false}),
              "{\"type\":\"clientState\",\"state\":\"" + replaced + "\",\"resourcesInvalidated\":false}");
    // The bad bytes sit in both a field value and a field name, with a good item after them, so
    // the test covers each place and shows that the rest of the batch survives.
    const NotificationBatch batch{EventsReceived{2, {Json(bad)}, {bad}, 0}, DataChanged{3, Json(1)}};
    const std::string message = notificationBatchMessage(batch);
    const json::Document doc{message};
    ASSERT_TRUE(doc.isValid());
    EXPECT_EQ(doc.root().member("payload").elements().size(), 2u); // nothing lost
    EXPECT_NE(message.find(replaced), std::string::npos);
}

TEST(NotificationEncoding, OperationResultWithInvalidUtf8) {
    const Json result = Json::parse(R"({"value":"x","names":["a","b"]})");
    Json bad = result;
    // The string ends in the middle of a two-byte sequence, so there is one bad byte and one
    // replacement character.
    bad["value"] = "caf\xC3";
    EXPECT_EQ(operationResultText(result), R"({"value":"x","names":["a","b"]})");
    // makeResultMessage inserts the result text as it stands, so the bytes have to be replaced
    // before it is called, in operationResultText.
    EXPECT_EQ(makeResultMessage(9, 0, operationResultText(bad)),
              "{\"kind\":\"result\",\"payload\":{\"handle\":9,\"serviceResult\":0,\"result\":"
              "{\"value\":\"caf\xEF\xBF\xBD\",\"names\":[\"a\",\"b\"]}}}");
}

TEST(NotificationEncoding, ConnectionSnapshotWithInvalidUtf8) {
    ConnectionSnapshot snapshot;
    // 0xFE cannot occur in UTF-8. A snapshot is written by other means than the items above, so it
    // needs its own check.
    snapshot.userTokenPolicyId = "policy \xFE";
    const std::string message = sessionOutputMessage(snapshot);
    EXPECT_TRUE(json::isValidUtf8(message.data(), message.size()));
    EXPECT_NE(message.find("\"userTokenPolicyId\":\"policy \xEF\xBF\xBD\""), std::string::npos);
}

TEST(NotificationEncoding, ProfilesMustBeAnObject) {
    // The type member can only be added to an object. The library's type_error reaches the caller,
    // and no half-formed item is returned.
    EXPECT_THROW(notificationJson(ProfilesChanged{Json::array(), false}), nlohmann::json::type_error);
}

TEST(NotificationEncoding, SessionOutputs) {
    // An empty batch still gives a complete message with an empty payload.
    EXPECT_EQ(sessionOutputMessage(NotificationBatch{}), "{\"kind\":\"notification\",\"payload\":[]}");
    // Two items of one type surround another, so grouping by type would show up as a changed
    // order.
    const NotificationBatch batch{ResourceLost{1, 2}, DataChanged{2, Json(3)}, ResourceLost{3, 4}};
    EXPECT_EQ(sessionOutputMessage(batch),
              R"({"kind":"notification","payload":[{"type":"resourceLost","resource":1,"status":2},)"
              R"({"type":"dataChange","monitoredItem":2,"value":3},{"type":"resourceLost","resource":3,"status":4}]})");
    // The caller supplies only the number; the name is looked up while writing. Zero gives "Good",
    // and retrying is left out when false.
    EXPECT_EQ(sessionOutputMessage(CommandCompletion{77, 0, false}),
              R"({"kind":"commandResult","payload":{"handle":77,"statusCode":0,"statusCodeName":"Good"}})");
    EXPECT_EQ(
        sessionOutputMessage(CommandCompletion{77, 0x800A0000u, true}),
        R"({"kind":"commandResult","payload":{"handle":77,"statusCode":2148139008,"statusCodeName":"BadTimeout","retrying":true}})");
    // A status without a known name gets a fixed text, and the number still goes out: 0x12345678
    // is 305419896.
    EXPECT_EQ(
        sessionOutputMessage(CommandCompletion{1, 0x12345678u, false}),
        R"({"kind":"commandResult","payload":{"handle":1,"statusCode":305419896,"statusCodeName":"Unknown StatusCode"}})");
}

// The batch is written in one pass; its text is the items' own texts joined in one notification message.
TEST(NotificationEncoding, BatchOfDataChangesInOnePass) {
    const std::string big(70000, 'x'); // more than any reserve made for one item
    // A DataChanged carries its value either as a Json or as ready text in the third member; where
    // the text is present it is used and the null Json is ignored. The batches cover a single
    // item, both forms next to a very long value, and data changes between other types.
    const NotificationBatch cases[] = {
        {DataChanged{0, Json(), R"({"Value":{"UaType":7,"Value":1}})"}},
        {DataChanged{18446744073709551615u, Json(), "{}"}, DataChanged{5, Json(nullptr)},
         DataChanged{6, Json(), "{\"Value\":{\"UaType\":12,\"Value\":\"" + big + "\"}}"}},
        {ResourceLost{1, 2}, DataChanged{10, Json(), R"({"Value":{"UaType":1,"Value":true}})"},
         EventsReceived{3, {Json(1)}, {"Severity"}, 0}, DataChanged{11, Json(), R"({"StatusCode":2150891520})"}},
    };
    for (const NotificationBatch &batch : cases) {
        std::vector<std::string> items;
        // The expected message is built the slow way, one item at a time, which ties the
        // single-pass writer to notificationJson. A change to one that is not made in the other
        // fails here.
        for (const SessionNotification &n : batch) items.push_back(notificationJson(n));
        EXPECT_EQ(notificationBatchMessage(batch), makeNotificationMessage(items));
    }
    // The loop compares two results of the code under test, so a mistake common to both would pass
    // it. This fixed text catches that.
    EXPECT_EQ(
        notificationBatchMessage(cases[0]),
        R"({"kind":"notification","payload":[{"type":"dataChange","monitoredItem":0,"value":{"Value":{"UaType":7,"Value":1}}}]})");
    // std::get throws if the item is not a DataChanged, so the first item of the second batch must
    // stay one.
    EXPECT_EQ(notificationJson(std::get<DataChanged>(cases[1][0])),
              R"({"type":"dataChange","monitoredItem":18446744073709551615,"value":{}})");
}

// A run's item texts are spliced in as they stand, between other items; an empty run adds nothing; its entries
// read back as the records they were written from.
TEST(NotificationEncoding, RunOfDataChangesSplicedIntoTheBatch) {
    const DataChanged a{3, Json(), R"({"Value":{"UaType":6,"Value":1}})"};
    const DataChanged b{18446744073709551615u, Json(), "{}"};
    // The data is filled in first and then handed to the run, which shares it through the pointer.
    auto data = std::make_shared<DataChangeRun::Data>();
    for (const DataChanged *d : {&a, &b}) {
        // The comma goes before every item but the first. The text carries no brackets, because it
        // is spliced into an array that the batch writer opens and closes.
        if (!data->text.empty()) data->text += ',';
        // Appends everything up to the value, ending in "value": and leaving the object open.
        appendDataChangeHead(data->text, d->monitoredItem);
        // Must come after the head and before the value, since the current text size is the offset
        // at which the value starts. For the first record the head is 47 characters and the value
        // 32, so the entry is {3, 47, 32}.
        data->entries.push_back({d->monitoredItem, data->text.size(), d->valueJson.size()});
        // The closing brace is not counted in the entry's length, so reading an entry back gives
        // the value alone.
        data->text += d->valueJson + "}";
    }
    const DataChangeRun run{data};
    // The filled run has a neighbour on each side and the empty run stands before the last item,
    // so a missing or doubled comma on either side would change the text.
    const NotificationBatch batch{ResourceLost{1, 2}, run, DataChangeRun{}, DataChanged{4, Json(5)}};
    EXPECT_EQ(notificationBatchMessage(batch),
              makeNotificationMessage({notificationJson(ResourceLost{1, 2}), notificationJson(a), notificationJson(b),
                                       notificationJson(DataChanged{4, Json(5)})}));
    // With nothing but an empty run, the writer must not leave a stray comma in the payload.
    EXPECT_EQ(notificationBatchMessage(NotificationBatch{DataChangeRun{}}),
              "{\"kind\":\"notification\",\"payload\":[]}");
    const std::vector<DataChanged> changes = dataChangesOf(batch);
    // Two records come from the run and one is the single DataChanged. ResourceLost and the empty
    // run add nothing, and the order of the batch is kept.
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].monitoredItem, a.monitoredItem);
    EXPECT_EQ(changes[0].valueJson, a.valueJson);
    EXPECT_EQ(changes[1].monitoredItem, b.monitoredItem);
    EXPECT_EQ(changes[1].valueJson, b.valueJson);
    // This record was made from a Json and not from text, so its value is read through sample.
    EXPECT_EQ(changes[2].sample(), Json(5));
}

TEST(NotificationEncoding, ConnectionSnapshotWithoutClient) {
    ConnectionSnapshot snapshot;
    snapshot.state = "disconnected";
    snapshot.endpointUrl = "opc.tcp://localhost:4840";
    snapshot.securityMode = "SignAndEncrypt";
    snapshot.securityPolicyUri = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
    snapshot.identityType = "username";
    // The quote checks that snapshot strings are escaped.
    snapshot.userTokenPolicyId = "user\"1";
    snapshot.configured = true;
    // The one status is shown in both the channel and the session part, as its name followed by
    // eight hexadecimal digits.
    snapshot.lastStatus = 0x800A0000u;
    snapshot.channelState = 11;
    const std::string message = sessionOutputMessage(snapshot);
    // The raw strings need the delimiter j because the text contains a closing parenthesis
    // followed by a quote, after 0x800A0000, which would end a plain raw string. Details that the
    // snapshot does not have are written as empty strings, not left out, so the page finds the
    // same members each time.
    EXPECT_EQ(
        message,
        R"j({"kind":"notification","payload":[{"type":"connectionInfo","secureChannel":{"state":"Closed",)j"
        R"j("status":"BadTimeout (0x800A0000)","endpointUrl":"opc.tcp://localhost:4840","securityMode":"SignAndEncrypt",)j"
        R"j("securityPolicy":"http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256","requestedLifetime":"",)j"
        R"j("revisedLifetime":"","nextRenewal":"","channelId":"","tokenId":"","remoteCertificateSubject":"",)j"
        R"j("remoteCertificateExpires":"","remoteCertificateThumbprint":"","remoteCertificateKeySize":"",)j"
        R"j("remoteCertificateSize":"","remoteCertificateBase64":""},"session":{"state":"Closed",)j"
        R"j("status":"BadTimeout (0x800A0000)","sessionId":"","authenticationToken":"","sessionName":"",)j"
        R"j("requestedTimeout":"","identityType":"username","userTokenPolicyId":"user\"1",)j"
        R"j("authenticationSecurityPolicy":"","serverNonceSize":"","serverNonceBase64":""}}]})j");
    // A default snapshot has status 0, which still gets a name and is padded to eight digits.
    EXPECT_NE(connectionInfoNotificationText(ConnectionSnapshot{}).find("\"status\":\"Good (0x00000000)\""),
              std::string::npos);
}
