// Tests of reading and writing bridge messages.
#include "zenk/orvel/messages/BridgeMessages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zenk::orvel;

namespace {

// Keeps the payload texts of the two callbacks apart, so a test can see which one ran and how
// often.
struct Calls {
    std::vector<std::string> commands;
    std::vector<std::string> operations;
};

// Records rawText, the payload as it stands in the source, so tests can compare it character by
// character.
bool read(const std::string& text, Calls& calls)
{
    return readBridgeMessage(
        text, [&](const json::Value& v) { calls.commands.push_back(v.rawText()); },
        [&](const json::Value& v) { calls.operations.push_back(v.rawText()); });
}

}  // namespace

TEST(BridgeMessages, ReadsCommandsAndOperations)
{
    Calls calls;
    // The unknown member "extra" does not make the envelope invalid.
    EXPECT_TRUE(read("{\"kind\":\"command\",\"payload\":{\"handle\":5,\"command\":\"connect\"},\"extra\":1}", calls));
    // The reader accepts JSON5: bare keys, single quotes, trailing commas and comments.
    EXPECT_TRUE(read("{kind:'operations', payload:[{handle:1,},], /* JSON5 */}", calls));
    ASSERT_EQ(calls.commands.size(), 1u);
    EXPECT_EQ(calls.commands[0], "{\"handle\":5,\"command\":\"connect\"}");
    ASSERT_EQ(calls.operations.size(), 1u);
    // The trailing commas are still there, so the payload is passed on as written and not
    // serialized again.
    EXPECT_EQ(calls.operations[0], "[{handle:1,},]");
}

TEST(BridgeMessages, DropsMalformedEnvelopes)
{
    // The kind is matched exactly, so a capital letter or a trailing space is enough to fail. A
    // command needs an object as payload and operations need an array. A notification is refused
    // even though its envelope is well formed, because this reader takes only the two kinds above.
    const char* const texts[] = {
        "",
        "not json at all {",
        "[]",
        "{\"kind\":\"Command\",\"payload\":{}}",
        "{\"kind\":1,\"payload\":{}}",
        "{\"kind\":\"command\"}",
        "{\"kind\":\"command\",\"payload\":[]}",
        "{\"kind\":\"operations\",\"payload\":{}}",
        "{\"kind\":\"operations \",\"payload\":[]}",
        "{\"payload\":[]}",
        "{\"kind\":\"notification\",\"payload\":[]}",
    };
    for (const char* text : texts) {
        Calls calls;
        EXPECT_FALSE(read(text, calls)) << text;
        // A refused message must not reach a callback either; a false result after a callback had
        // run would leave a half-handled message.
        EXPECT_TRUE(calls.commands.empty() && calls.operations.empty()) << text;
    }
}

TEST(BridgeMessages, BuildsNativeMessages)
{
    // An empty name and a false retrying flag leave their members out altogether.
    EXPECT_EQ(makeCommandResultMessage(5, 0, "", false), "{\"kind\":\"commandResult\",\"payload\":{\"handle\":5,\"statusCode\":0}}");
    EXPECT_EQ(makeCommandResultMessage(5, 0, "Good", true),
              "{\"kind\":\"commandResult\",\"payload\":{\"handle\":5,\"statusCode\":0,\"statusCodeName\":\"Good\","
              "\"retrying\":true}}");
    // The handle is 2^64 - 1 and must keep all its digits, which a double could not hold. The
    // status is written as an unsigned decimal: 0x80070000 is 2147942400.
    EXPECT_EQ(makeCommandResultMessage(18446744073709551615u, 0x80070000u, "Bad\"Name", false),
              "{\"kind\":\"commandResult\",\"payload\":{\"handle\":18446744073709551615,\"statusCode\":2147942400,"
              "\"statusCodeName\":\"Bad\\\"Name\"}}");
    EXPECT_EQ(makeResultMessage(7, 0, "[1]"), "{\"kind\":\"result\",\"payload\":{\"handle\":7,\"serviceResult\":0,\"result\":[1]}}");
    // An empty result text leaves the member out, while the text "null" in the next case is a real
    // result and is written.
    EXPECT_EQ(makeResultMessage(7, 0x80070000u, ""), "{\"kind\":\"result\",\"payload\":{\"handle\":7,\"serviceResult\":2147942400}}");
    EXPECT_EQ(makeResultMessage(0, 0, "null"), "{\"kind\":\"result\",\"payload\":{\"handle\":0,\"serviceResult\":0,\"result\":null}}");
    EXPECT_EQ(makeNotificationMessage({}), "{\"kind\":\"notification\",\"payload\":[]}");
    EXPECT_EQ(makeNotificationMessage({"{\"type\":\"a\"}", "{\"type\":\"b\"}"}),
              "{\"kind\":\"notification\",\"payload\":[{\"type\":\"a\"},{\"type\":\"b\"}]}");
}

TEST(BridgeMessages, SplitsNotificationsByItemType)
{
    const std::string profiles = "{\"type\":\"connectionProfiles\",\"profiles\":[]}";
    const std::string data = "{\"type\":\"dataChange\",\"monitoredItem\":3,\"value\":null}";
    const std::string settings = "{\"type\":\"applicationSettings\",\"settings\":{}}";
    const std::string log = "{\"type\":\"log\",\"message\":\"x\"}";
    // The odd spacing shows that items are handed on as raw text.
    const std::string other = "{ \"type\" : \"clientState\" , \"state\":\"connected\" }";
    // A type that is not a string matches no special list, so the item stays among the general
    // ones.
    const std::string untyped = "{\"type\":5}";
    const NotificationParts parts =
        splitNotificationMessage(makeNotificationMessage({profiles, data, settings, log, other, untyped}));
    ASSERT_TRUE(parts.isNotification);
    EXPECT_TRUE(parts.text.empty());
    // Settings and log items are taken out of this list, while profile and data change items
    // appear both here and in their own lists. The order of the message is kept.
    EXPECT_EQ(parts.generalItems, (std::vector<std::string>{profiles, data, other, untyped}));
    // Only the copy in this list gains preserveSelection; the one in generalItems stays as it was
    // sent.
    EXPECT_EQ(parts.profileItems,
              std::vector<std::string>{"{\"type\":\"connectionProfiles\",\"profiles\":[],\"preserveSelection\":true}"});
    EXPECT_EQ(parts.dataChangeItems, std::vector<std::string>{data});
    // Handles run parallel to dataChangeItems: entry 0 here is the monitoredItem of item 0 there.
    EXPECT_EQ(parts.dataChangeHandles, std::vector<std::uint64_t>{3});
    EXPECT_EQ(parts.settingsItems, std::vector<std::string>{settings});
    EXPECT_EQ(parts.logItems, std::vector<std::string>{log});

    // Other kinds and unreadable or cut-off text pass through whole in the text member, so a
    // caller can forward them unchanged.
    for (const std::string& text : {makeCommandResultMessage(1, 0, "Good", false), makeResultMessage(1, 0, "1"),
                                   std::string("{{not json"), std::string("{\"kind\":\"notification\"")}) {
        const NotificationParts passed = splitNotificationMessage(text);
        EXPECT_FALSE(passed.isNotification) << text;
        EXPECT_EQ(passed.text, text);
        EXPECT_TRUE(passed.generalItems.empty() && passed.logItems.empty());
    }
    // The kind alone decides isNotification. A payload that is not an array simply yields no
    // items.
    const NotificationParts noPayload = splitNotificationMessage("{\"kind\":\"notification\",\"payload\":{}}");
    EXPECT_TRUE(noPayload.isNotification);
    EXPECT_TRUE(noPayload.generalItems.empty());
}
