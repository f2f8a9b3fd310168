// The address-space, value and method operations decoded from page JSON and run through a workbench session
// against the node-opcua fixture server, their results compared as JSON (with node-opcua's own client as the
// judge where it can see the same thing).
#include <gtest/gtest.h>

#include "ServicesTestSupport.hpp"

#include <algorithm>
#include <cstdio>
#include <map>

#include <poll.h>
#include <signal.h>
#include "zenk/orvel/status/StatusCodes.hpp"

using namespace zo_core_test;
using Json = nlohmann::ordered_json;
using zo::interop::PrivateServer;
using zo::interop::ServerInfo;

namespace {

// The local static calls ServerInfo::shared() once, on first use, and hands out the same object
// for the rest of the process. Tests that write variables, or that kill or pause the server, start
// a PrivateServer instead, because the other tests here compare against the values and the
// availability of this one.
const ServerInfo &shared() {
    static const ServerInfo info = ServerInfo::shared();
    return info;
}

// One session per test suite on the shared server.
LiveSession &live() {
    // The session is held by a plain pointer, so no destructor runs for it during static
    // destruction at exit. The initializer runs once: if connect fails, the failure is recorded in
    // whichever test came first, and later tests get the same unconnected session without a second
    // attempt. A test that disconnects must therefore use a LiveSession of its own.
    static LiveSession *session = [] {
        auto *s = new LiveSession;
        if (!s->connect(shared().endpointUrl)) ADD_FAILURE() << "not connected to " << shared().endpointUrl;
        return s;
    }();
    return *session;
}

// Turns the optional reply of call() into a plain result, so that the tests can compare status and
// JSON directly. ADD_FAILURE is used because the ASSERT macros need a function that returns void.
OperationResult run(LiveSession &s, const std::string &operation, const Json &arguments) {
    auto result = s.call(operation, arguments);
    if (!result) {
        ADD_FAILURE() << operation << ": no reply";
        return OperationResult{0xFFFFFFFF, Json::object()};
    }
    return std::move(*result);
}

std::string ns() { return std::to_string(shared().namespaceIndex); }

// Builds the Browse arguments, by default with HierarchicalReferences (i=33) as the filter. Paging
// keys such as pageSize, offset and collectAll are absent unless extra brings them, and their
// absence is what makes a browse without a window.
Json browse(const std::string &node, Json extra, const std::string &referenceType = "ns=0;i=33") {
    Json args{{"view", Json::object()},
              {"requestedMaxReferencesPerNode", 0},
              {"nodeToBrowse", {{"nodeId", node}, {"referenceTypeId", referenceType}}}};
    // Keys of extra replace or join the top level only. An extra that held nodeToBrowse would
    // replace that whole object, including the node and the reference type set above.
    for (auto &[k, v] : extra.items()) args[k] = v;
    return args;
}

// The Browse entry of BigFolder's child i, as the page receives it.
Json child(int i) {
    // The index is padded to four digits, so child 7 is Child0007, which takes 10 of the 16 bytes
    // with its terminator. The name has to match the fixture's node ids exactly.
    char name[16];
    std::snprintf(name, sizeof name, "Child%04d", i);
    // The members stand in the order in which the reply lists them. Json is ordered_json, whose
    // objects compare as sequences, so the same members in another order would not be equal.
    return Json{{"nodeId", "ns=" + ns() + ";s=BigFolder." + name},
                {"browseName", ns() + ":" + name},
                {"browsePathElement", ns() + ":" + name},
                {"displayName", name},
                {"referenceTypeId", "ns=0;i=35"},
                {"typeDefinitionId", "ns=0;i=58"},
                {"nodeClass", 1},
                {"isForward", true},
                {"isRemote", false}};
}

// Builds the complete expected reply for children from up to, but not including, from + count. A
// nextOffset of nullptr becomes a JSON null, which says that nothing follows; that differs from
// the key being absent, as it is for a browse without a window.
Json window(int from, int count, Json nextOffset) {
    // Starting from an explicit array makes a count of 0 give [] and not null, which the case past
    // the end depends on.
    Json references = Json::array();
    for (int i = from; i < from + count; ++i) references.push_back(child(i));
    return Json{{"statusCode", 0}, {"continuationPoint", ""}, {"references", references}, {"nextOffset", nextOffset}};
}

// Checks the offsets around the end of 3000 children, numbered from 0. A window at 1999 with 1000
// entries ends before 2999, so one child is left and nextOffset is 2999. Starting at 2000 it ends
// exactly at 3000 and nextOffset is null. At 2995 only 5 of the 7 requested exist, and an offset
// of 3000 is an empty window with a good status, not an error.
TEST(ServicesInterop, BrowseWindowsOfThreeThousandChildren) {
    const std::string big = shared().nodeId("BigFolder");
    struct Case {
        const char *name;
        Json extra;
        Json expected;
    } const cases[] = {
        {"first window", Json{{"pageSize", 1000}}, window(0, 1000, 1000)},
        {"middle window", Json{{"pageSize", 1000}, {"offset", 1999}}, window(1999, 1000, 2999)},
        {"exact end", Json{{"pageSize", 1000}, {"offset", 2000}}, window(2000, 1000, nullptr)},
        {"short tail", Json{{"pageSize", 7}, {"offset", 2995}}, window(2995, 5, nullptr)},
        {"past the end", Json{{"pageSize", 5}, {"offset", 3000}}, window(3000, 0, nullptr)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const OperationResult r = run(live(), "Browse", browse(big, c.extra));
        EXPECT_EQ(r.statusCode, good) << statusCodeText(r.statusCode);
        EXPECT_EQ(r.result, c.expected);
    }
}

TEST(ServicesInterop, CollectAllMatchesNodeOpcuaClient) {
    const std::string big = shared().nodeId("BigFolder");
    // Only Organizes (i=35) is followed here, the reference type that child() expects for the
    // children of BigFolder.
    const OperationResult r = run(live(), "Browse", browse(big, Json{{"collectAll", true}}, "ns=0;i=35"));
    ASSERT_EQ(r.statusCode, good) << statusCodeText(r.statusCode);
    // collectAll returns the whole list in one reply, so there is no next window to point to and
    // the key is left out altogether.
    EXPECT_FALSE(r.result.contains("nextOffset"));
    // Both lists are cut down to nodeId and browseName, inserted in the same order because
    // ordered_json compares members in sequence. Array order counts too, so the test also checks
    // that both clients list the children in the same order.
    Json mine = Json::array();
    for (const auto &reference : r.result["references"])
        mine.push_back(Json{{"nodeId", reference["nodeId"]}, {"browseName", reference["browseName"]}});

    // The peer asks for at most 500 references per response, so it cannot get the 3000 children in
    // one and has to continue the browse itself.
    const auto peer = zo::interop::runOpcuaClient(
        shared().endpointUrl,
        nlohmann::json::array({{{"op", "browse"}, {"nodeId", big}, {"maxReferencesPerNode", 500}, {"list", true}}}));
    ASSERT_EQ(peer.exitCode, 0) << peer.describe();
    const nlohmann::json document = peer.json();
    Json theirs = Json::array();
    for (const auto &reference : document["results"][0]["list"])
        theirs.push_back(Json{{"nodeId", reference["nodeId"]}, {"browseName", reference["browseName"]}});
    // The fixed count keeps two lists that are equally short, or both empty, from passing as
    // equal.
    EXPECT_EQ(mine.size(), 3000u);
    EXPECT_EQ(mine, theirs);
}

TEST(ServicesInterop, PlainAndTreeBrowse) {
    // A tree browse of the Interop folder: hierarchical children only, no HasTypeDefinition, no nextOffset.
    const OperationResult tree = run(live(), "Browse", browse("ns=" + ns() + ";s=Interop", Json::object()));
    ASSERT_EQ(tree.statusCode, good);
    EXPECT_FALSE(tree.result.contains("nextOffset"));
    // The flag is needed because the checks inside the loop would all pass on an empty list.
    bool sawBigFolder = false;
    for (const auto &reference : tree.result["references"]) {
        // i=40 is HasTypeDefinition, which is not a subtype of HierarchicalReferences and so must
        // not get through the default filter.
        EXPECT_NE(reference["referenceTypeId"], "ns=0;i=40");
        sawBigFolder |= reference["nodeId"] == shared().nodeId("BigFolder");
    }
    EXPECT_TRUE(sawBigFolder);
    // The same without a reference type keeps the HasTypeDefinition reference.
    const OperationResult all = run(live(), "Browse", browse("ns=" + ns() + ";s=Interop", Json::object(), ""));
    ASSERT_EQ(all.statusCode, good);
    bool sawTypeDefinition = false;
    for (const auto &reference : all.result["references"])
        sawTypeDefinition |= reference["referenceTypeId"] == "ns=0;i=40";
    EXPECT_TRUE(sawTypeDefinition);
    // A node that does not exist: the browse result's bad status.
    EXPECT_EQ(run(live(), "Browse", browse("ns=" + ns() + ";s=Nope", Json::object())).statusCode, badNodeIdUnknown);
    // The failure has to reach the session's sink as well, as text with the operation, the status
    // name and its hex code, and not only the reply.
    EXPECT_TRUE(live().sink->contains("Browse failed: BadNodeIdUnknown (0x80340000)"));
}

TEST(ServicesInterop, ResolveBrowsePaths) {
    const std::string n = ns();
    // In the expected JSON the additional pair of braces around the target makes targets an array
    // holding one object; without it, targets would be the object itself.
    struct Case {
        std::string path;
        std::uint32_t status;
        Json expected;
    } const cases[] = {
        {n + ":Interop/" + n + ":BigFolder", good,
         Json{{"targets", {{{"nodeId", shared().nodeId("BigFolder")}, {"isRemote", false}}}}}},
        {"/" + n + ":Interop/" + n + ":Methods", good,
         Json{{"targets", {{{"nodeId", shared().nodeId("Methods")}, {"isRemote", false}}}}}},
        {"i=84/0:Objects", good, Json{{"targets", {{{"nodeId", "ns=0;i=85"}, {"isRemote", false}}}}}},
        {"", good, Json{{"targets", {{{"nodeId", "ns=0;i=85"}, {"isRemote", false}}}}}},
        {"ns=" + n + ";s=NotThere", good,
         Json{{"targets", {{{"nodeId", "ns=" + n + ";s=NotThere"}, {"isRemote", false}}}}}},
        {n + ":Interop/" + n + ":Nope", badNoMatch, Json::object()},
        {"i=85#DisplayName", badDecodingError, Json::object()},
    };
    // A path that is only a node id comes back as its own target with a good status, even for
    // NotThere, so a good answer does not prove that the node exists. A path whose last name has
    // no match gives badNoMatch, and text that does not parse as a path gives badDecodingError,
    // both with {} as the result.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const OperationResult r = run(live(), "ResolveBrowsePath", Json{{"path", c.path}});
        EXPECT_EQ(r.statusCode, c.status) << statusCodeText(r.statusCode);
        EXPECT_EQ(r.result, c.expected);
    }
}

// timestampsToReturn 2 asks for both the source and the server timestamp. The attribute numbers
// are those of OPC UA: 3 is BrowseName, 4 DisplayName, 13 Value, 16 ArrayDimensions and 17
// AccessLevel.
Json readArgs(const std::string &node, std::uint64_t attribute) {
    return Json{
        {"maxAge", 0}, {"timestampsToReturn", 2}, {"nodeToRead", {{"nodeId", node}, {"attributeId", attribute}}}};
}

// A display read reports a bad status of the value as its text and still succeeds: Nope gives a
// good operation whose valueText is BadNodeIdUnknown. Only a node id that cannot be parsed fails
// the operation itself, with {} as the result. ReadTypedValue differs here, since it answers with
// the bad status directly.
TEST(ServicesInterop, ReadDisplayTexts) {
    const std::string n = ns();
    struct Case {
        std::string node;
        std::uint64_t attribute;
        std::uint32_t status;
        Json expected;
    } const cases[] = {
        {"ns=" + n + ";s=Scalar.Int32", 13, good, Json{{"valueText", R"({"UaType":6,"Value":-2000000000})"}}},
        {"ns=" + n + ";s=Methods", 4, good, Json{{"valueText", "Methods"}}},
        {"ns=" + n + ";s=Methods", 3, good, Json{{"valueText", R"(")" + n + R"(:Methods")"}}},
        {"ns=" + n + ";s=Nope", 13, good, Json{{"valueText", "BadNodeIdUnknown (0x80340000)"}}},
        {"ns=" + n + ";s=Methods", 13, good, Json{{"valueText", "BadAttributeIdInvalid (0x80350000)"}}},
        {"ns=" + n + ";s=Matrix.Int32", 16, good, Json{{"valueText", "[2,3]"}}},
        {"ns=" + n + ";s=Scalar.Int32", 17, good, Json{{"valueText", "CurrentRead, CurrentWrite \xC2\xB7 0x03"}}},
        {"not a node id", 13, 0x80010000, Json::object()},
    };
    // The access level 0x03 is CurrentRead (1) plus CurrentWrite (2). The bytes C2 B7 in its
    // expected text are the UTF-8 form of the middle dot, and the space after them ends the hex
    // escape.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.node + " #" + std::to_string(c.attribute));
        const OperationResult r = run(live(), "Read", readArgs(c.node, c.attribute));
        EXPECT_EQ(r.statusCode, c.status) << statusCodeText(r.statusCode);
        EXPECT_EQ(r.result, c.expected);
    }
}

// The typed read of every fixture variable, written back unchanged: node-opcua must then still read the
// fixture's own value, so nothing was lost or changed on the way through the page JSON.
TEST(ServicesInterop, TypedReadsAndWritesOfEveryTypeRoundTrip) {
    // The test writes to nearly every variable, so it runs on its own server and leaves the shared
    // one untouched for the tests that compare its values.
    PrivateServer server;
    const ServerInfo &info = server.start();
    LiveSession s;
    ASSERT_TRUE(s.connect(info.endpointUrl));
    nlohmann::json nodeIds = nlohmann::json::array();
    std::vector<std::string> names;
    for (const auto &[name, variable] : info.document["variables"].items()) {
        // These two are left out of the round trip; ReadOnly gets a write of its own further down,
        // which has to be refused.
        if (name == "Counter" || name == "ReadOnly") continue;
        SCOPED_TRACE(name);
        const OperationResult read = run(s, "ReadTypedValue", Json{{"nodeId", variable["nodeId"]}});
        ASSERT_EQ(read.statusCode, good) << statusCodeText(read.statusCode);
        EXPECT_EQ(read.result["valueKind"], "dataValue");
        EXPECT_TRUE(read.result["writable"].get<bool>());
        // The expected rank comes from the fixture's own description, so scalars, arrays and
        // matrices are each checked against what the server was built with.
        EXPECT_EQ(read.result["constraint"]["valueRank"], variable["valueRank"]);
        // valueJson is a string that holds JSON, so it is parsed a second time here and turned
        // back into a string with dump() for the write.
        Json value = Json::parse(read.result["valueJson"].get<std::string>());
        // The times of the read are removed so that the write sets none; OPC UA lets a server
        // refuse a write that carries timestamps it cannot store. Erasing a key that is not there
        // does nothing, so values without picoseconds need no special case.
        for (const char *key : {"SourceTimestamp", "ServerTimestamp", "SourcePicoseconds", "ServerPicoseconds"})
            value.erase(key);
        const OperationResult write = run(s, "WriteTypedValue",
                                          Json{{"nodeId", variable["nodeId"]},
                                               {"dataTypeId", read.result["dataTypeId"]},
                                               {"valueJson", value.dump()}});
        EXPECT_EQ(write.statusCode, good) << statusCodeText(write.statusCode) << " " << value.dump();
        // A successful write answers with the bare number 0 and not with an object, whereas the
        // refused write to ReadOnly below answers with {}.
        EXPECT_EQ(write.result, Json(0));
        // Both lists grow together, so index i names the same variable in nodeIds, in names and
        // later in the values that the peer returns.
        nodeIds.push_back(variable["nodeId"]);
        names.push_back(name);
    }
    // A second client reads the values back. An error made the same way in decoding and in
    // encoding would cancel out if this session read its own writes.
    const auto peer =
        zo::interop::runOpcuaClient(info.endpointUrl, nlohmann::json::array({{{"op", "read"}, {"nodeIds", nodeIds}}}));
    ASSERT_EQ(peer.exitCode, 0) << peer.describe();
    const auto values = peer.json()["results"][0]["values"];
    // The sizes must agree before the loop, since it indexes both lists with the same i.
    ASSERT_EQ(values.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(values[i]["value"], info.variable(names[i])["value"]) << names[i];

    // A write whose data type is not the node's is refused before anything is written; a read-only node is
    // refused by the server.
    const std::string writable = info.variable("Writable")["nodeId"];
    EXPECT_EQ(run(s, "WriteTypedValue",
                  Json{{"nodeId", writable}, {"dataTypeId", "ns=0;i=6"}, {"valueJson", R"({"UaType":6,"Value":1})"}})
                  .statusCode,
              badTypeMismatch);
    const OperationResult readOnly = run(s, "WriteTypedValue",
                                         Json{{"nodeId", info.variable("ReadOnly")["nodeId"]},
                                              {"dataTypeId", "ns=0;i=6"},
                                              {"valueJson", R"({"UaType":6,"Value":8})"}});
    // Only the top bit is tested, which is set in every bad OPC UA status. Which bad code refuses
    // the write is left to the server.
    EXPECT_TRUE(readOnly.statusCode & 0x80000000u) << statusCodeText(readOnly.statusCode);
    EXPECT_EQ(readOnly.result, Json::object());
    // The text is cut off after its opening brace, so it cannot be parsed. With a usable data type
    // id this shows that broken value JSON gives badDecodingError and not the type mismatch of the
    // first write.
    EXPECT_EQ(run(s, "WriteTypedValue", Json{{"nodeId", writable}, {"dataTypeId", "ns=0;i=11"}, {"valueJson", "{"}})
                  .statusCode,
              badDecodingError);
}

// For attributes other than Value the data type is fixed by the standard: NodeClass is the
// enumeration i=257 and BrowseName a QualifiedName, i=20. The kind is then variant, whereas a
// Value read gives dataValue. integerSemantic is there for the enumeration, so that its number can
// be shown by name, and absent for the QualifiedName.
TEST(ServicesInterop, TypedReadsOfOtherAttributes) {
    const std::string methods = shared().nodeId("Methods");
    const OperationResult nodeClass = run(live(), "ReadTypedValue", Json{{"nodeId", methods}, {"attributeId", 2}});
    ASSERT_EQ(nodeClass.statusCode, good);
    EXPECT_EQ(nodeClass.result["dataTypeId"], "ns=0;i=257");
    EXPECT_EQ(nodeClass.result["valueKind"], "variant");
    EXPECT_EQ(nodeClass.result["integerSemantic"]["name"], "NodeClass");
    const OperationResult browseName = run(live(), "ReadTypedValue", Json{{"nodeId", methods}, {"attributeId", 3}});
    ASSERT_EQ(browseName.statusCode, good);
    EXPECT_EQ(browseName.result["dataTypeId"], "ns=0;i=20");
    EXPECT_EQ(browseName.result["runtimeDataTypeId"], "ns=0;i=20");
    EXPECT_FALSE(browseName.result.contains("integerSemantic"));
    // An object has no Value: the ValueRank read fails and its status is the answer.
    const OperationResult value = run(live(), "ReadTypedValue", Json{{"nodeId", methods}});
    // 0x80350000 is BadAttributeIdInvalid. The display read of the same node puts this code into
    // valueText and succeeds; the typed read has no value to hand out and fails with it.
    EXPECT_EQ(value.statusCode, 0x80350000u) << statusCodeText(value.statusCode);
    EXPECT_EQ(value.result, Json::object());
}

// Builds the request for a first page; a caller that continues adds continuationPoint itself. The
// node is taken from the shared server, so a test on a PrivateServer has to write out its own
// arguments.
Json historyArgs(const std::string &start, const std::string &end, int maxValues) {
    return Json{{"nodeId", shared().nodeId("History")},
                {"startTime", start},
                {"endTime", end},
                {"maxValues", maxValues},
                {"returnBounds", false},
                {"timestampsToReturn", 0},
                {"indexRange", ""}};
}

// Every stored value reaches the page over the continuation points, as node-opcua's client reads them.
TEST(ServicesInterop, HistoryPagesCarryEveryValue) {
    const char *start = "2024-01-01T00:00:00Z";
    const char *end = "2024-01-02T00:00:00Z";
    // One value per page forces a continuation after nearly every value, three gives pages that
    // may end unevenly, and ten needs the fewest calls. All three must collect the same list.
    for (const int pageSize : {1, 3, 10}) {
        SCOPED_TRACE(pageSize);
        Json values = Json::array();
        std::string point;
        int calls = 0;
        do {
            // The arguments are built anew for every page, so a request carries only the point
            // from the reply just before it, and the first request has none.
            Json args = historyArgs(start, end, pageSize);
            if (!point.empty()) args["continuationPoint"] = point;
            const OperationResult r = run(live(), "HistoryReadRaw", args);
            ASSERT_EQ(r.statusCode, good) << statusCodeText(r.statusCode);
            // ordered_json keeps the order of insertion, so this comparison fixes the order of the
            // reply's keys as well as their names, and an additional key would fail it.
            std::vector<std::string> keys;
            for (auto &[k, v] : r.result.items()) keys.push_back(k);
            EXPECT_EQ(keys, (std::vector<std::string>{"values", "truncated", "continuationPoint"}));
            point = r.result["continuationPoint"];
            // The flag and the point must agree on every page: truncated is true exactly when
            // there is a point to continue from.
            EXPECT_EQ(r.result["truncated"], !point.empty());
            EXPECT_LE(r.result["values"].size(), static_cast<std::size_t>(pageSize));
            for (const auto &v : r.result["values"]) values.push_back(v);
            // Bounds the loop in case the point never runs out. The twentieth reply fails the
            // test, so the stored history has to fit into 19 pages even with one value per page.
            ASSERT_LT(++calls, 20);
        } while (!point.empty());
        // The first 19 characters of an ISO time run up to the seconds, as in 2024-01-01T00:00:00.
        // Cutting there and adding Z drops the fraction, which matches the page's form as long as
        // the fixture's times are whole seconds.
        Json expected = Json::array();
        for (const auto &h : shared().document["history"])
            expected.push_back(Json{{"UaType", 11},
                                    {"Value", h["value"]["value"]},
                                    {"SourceTimestamp", h["sourceTimestamp"].get<std::string>().substr(0, 19) + "Z"}});
        // The page's values are reduced to the three fields that the fixture also describes, so
        // other fields in them, such as a server timestamp, do not disturb the comparison.
        Json mine = Json::array();
        for (const auto &v : values)
            mine.push_back(
                Json{{"UaType", v["UaType"]}, {"Value", v["Value"]}, {"SourceTimestamp", v["SourceTimestamp"]}});
        EXPECT_EQ(mine, expected);
    }
    const auto peer = zo::interop::runOpcuaClient(shared().endpointUrl,
                                                  nlohmann::json::array({{{"op", "history"},
                                                                          {"nodeId", shared().nodeId("History")},
                                                                          {"start", start},
                                                                          {"end", end},
                                                                          {"numValuesPerNode", 3}}}));
    ASSERT_EQ(peer.exitCode, 0) << peer.describe();
    // For the peer only the number of values is compared, since their contents were already
    // checked against the fixture document above.
    EXPECT_EQ(peer.json()["results"][0]["values"].size(), shared().document["history"].size());
}

TEST(ServicesInterop, HistoryRequestsThatFail) {
    const char *start = "2024-01-01T00:00:00Z";
    const char *end = "2024-01-02T00:00:00Z";
    // Takes the arguments by value, so each case changes its own copy and the base request stays
    // as historyArgs built it.
    auto with = [](Json args, const char *key, Json value) {
        args[key] = std::move(value);
        return args;
    };
    // A continuation point to release first.
    const OperationResult first = run(live(), "HistoryReadRaw", historyArgs(start, end, 2));
    ASSERT_EQ(first.statusCode, good);
    const std::string point = first.result["continuationPoint"];
    // Two values per page must leave some of the history unread; otherwise there would be no point
    // and the release at the end would test nothing.
    ASSERT_FALSE(point.empty());
    struct Case {
        const char *name;
        Json args;
        std::uint32_t status;
    } const cases[] = {
        {"not Base64", with(historyArgs(start, end, 2), "continuationPoint", "not base64!"), badDecodingError},
        {"Base64 without padding", with(historyArgs(start, end, 2), "continuationPoint", "Mg"), badDecodingError},
        {"start equals end", historyArgs(start, start, 2), badInvalidArgument},
        {"end before start", historyArgs(end, start, 2), badInvalidArgument},
        {"date that does not parse", historyArgs("yesterday", end, 2), badDecodingError},
        {"node id that does not parse", with(historyArgs(start, end, 2), "nodeId", "what?"), badDecodingError},
    };
    // Text that does not parse gives badDecodingError, while dates that parse but span no time, or
    // run backwards, give badInvalidArgument. The point Mg would be valid Base64 for one byte if
    // it were written Mg==, so the case shows that the padding is required.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const OperationResult r = run(live(), "HistoryReadRaw", c.args);
        EXPECT_EQ(r.statusCode, c.status) << statusCodeText(r.statusCode);
        EXPECT_EQ(r.result, Json::object());
    }
    // None of the failing requests used the point from the first read, so it is still open here. A
    // release request names the point and sets the flag, and its reply must offer nothing to
    // continue from.
    Json release = with(historyArgs(start, end, 2), "continuationPoint", point);
    release["releaseContinuationPoint"] = true;
    const OperationResult released = run(live(), "HistoryReadRaw", release);
    EXPECT_EQ(released.statusCode, good) << statusCodeText(released.statusCode);
    EXPECT_EQ(released.result["continuationPoint"], "");
}

TEST(ServicesInterop, MethodSignatures) {
    const Json add = run(live(), "ReadMethodSignature", Json{{"methodId", shared().nodeId("Methods.Add")}}).result;
    // Describes one Double argument as the page receives it. A value rank of -1 means a scalar,
    // which is why arrayDimensions is an empty array. The key is the direction plus the position
    // from 0, so the second input is input-1.
    auto argument = [](const char *key, const char *name, const char *description) {
        return Json{
            {"key", key},
            {"name", name},
            {"description", description},
            {"optional", false},
            {"constraint", {{"dataTypeId", "ns=0;i=11"}, {"valueRank", -1}, {"arrayDimensions", Json::array()}}}};
    };
    EXPECT_EQ(add["inputArguments"],
              (Json::array({argument("input-0", "a", "first addend"), argument("input-1", "b", "second addend")})));
    EXPECT_EQ(add["outputArguments"], Json::array({argument("output-0", "sum", "a + b")}));
    EXPECT_TRUE(add["schemas"].is_array());
    EXPECT_EQ(add["schemaComplete"], true);

    // A method without argument properties: two empty lists, no schemas.
    const OperationResult fail =
        run(live(), "ReadMethodSignature", Json{{"methodId", shared().nodeId("Methods.Fail")}});
    ASSERT_EQ(fail.statusCode, good);
    // A method without arguments must give empty arrays and not missing keys or null, so the page
    // can go through both lists without a check.
    EXPECT_EQ(fail.result["inputArguments"], Json::array());
    EXPECT_EQ(fail.result["outputArguments"], Json::array());
    EXPECT_EQ(run(live(), "ReadMethodSignature", Json{{"methodId", "not a node"}}).statusCode, 0x80010000u);
}

// Covers two good calls and three that the server has to judge: a wrong input type, a missing
// input and a method that fails. In each, inputs and peerInputs must describe the same values,
// since the two clients' answers are compared with each other and not with fixed results.
TEST(ServicesInterop, TypedCallsAgreeWithNodeOpcuaClient) {
    const std::string object = shared().nodeId("Methods");
    struct Case {
        const char *name;
        std::string method;
        std::vector<std::string> inputs; // page value JSON
        nlohmann::json peerInputs;       // the same for node-opcua's client
    } const cases[] = {
        {"add",
         shared().nodeId("Methods.Add"),
         {R"({"UaType":11,"Value":1.5})", R"({"UaType":11,"Value":2.25})"},
         {{{"type", "Double"}, {"value", 1.5}}, {{"type", "Double"}, {"value", 2.25}}}},
        {"add with a String",
         shared().nodeId("Methods.Add"),
         {R"({"UaType":12,"Value":"x"})", R"({"UaType":11,"Value":2.25})"},
         {{{"type", "String"}, {"value", "x"}}, {{"type", "Double"}, {"value", 2.25}}}},
        {"add with one input",
         shared().nodeId("Methods.Add"),
         {R"({"UaType":11,"Value":1})"},
         {{{"type", "Double"}, {"value", 1}}}},
        {"echo",
         shared().nodeId("Methods.Echo"),
         {R"({"UaType":12,"Value":"Grüße"})"},
         {{{"type", "String"}, {"value", "Grüße"}}}},
        {"fail", shared().nodeId("Methods.Fail"), {}, nlohmann::json::array()},
    };
    // The peer makes all its calls in one run, and its results come back in the order of the
    // actions, so result k belongs to case k.
    nlohmann::json actions = nlohmann::json::array();
    for (const auto &c : cases)
        actions.push_back(
            {{"op", "call"}, {"objectId", object}, {"methodId", c.method}, {"inputArguments", c.peerInputs}});
    const auto peer = zo::interop::runOpcuaClient(shared().endpointUrl, actions);
    const nlohmann::json document = peer.json();
    // Checked before the loop, which indexes the peer's results by case number; a peer that
    // stopped early would otherwise be read past its end.
    ASSERT_EQ(document["results"].size(), std::size(cases)) << peer.describe();
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case &c = cases[k];
        SCOPED_TRACE(c.name);
        const OperationResult r =
            run(live(), "CallTyped", Json{{"objectId", object}, {"methodId", c.method}, {"inputArguments", c.inputs}});
        // The operation succeeds even when the method does not. The method's own status is a field
        // of the result and is compared separately.
        ASSERT_EQ(r.statusCode, good) << statusCodeText(r.statusCode);
        const auto &theirs = document["results"][k];
        EXPECT_EQ(r.result["statusCode"], theirs["statusCode"]);
        EXPECT_EQ(r.result["statusCodeName"], theirs["status"]);
        Json inputNames = Json::array();
        // The session gives the input results as numbers and the peer gives names, so the numbers
        // are translated before the comparison.
        for (const auto &code : r.result["inputArgumentResults"]) inputNames.push_back(statusCodeName(code));
        // Compared only when the peer reports results for its inputs, because it may leave the
        // list out or empty.
        if (theirs.contains("inputArgumentResults") && !theirs["inputArgumentResults"].empty())
            EXPECT_EQ(inputNames.dump(), theirs["inputArgumentResults"].dump());
        // The output counts must match before the loop reads both lists by the peer's count.
        ASSERT_EQ(r.result["outputArguments"].size(), theirs["outputArguments"].size());
        for (std::size_t i = 0; i < theirs["outputArguments"].size(); ++i) {
            const Json mine = Json::parse(r.result["outputArguments"][i]["valueJson"].get<std::string>());
            // The two values have different JSON types, ordered_json and json, so their text is
            // compared. For add this is 1.5 + 2.25, printed as 3.75 on both sides.
            EXPECT_EQ(mine["Value"].dump(), theirs["outputArguments"][i]["value"].dump());
        }
    }
    // Inputs are decoded before the ids are parsed; a bad input is a decoding error without a server request.
    EXPECT_EQ(
        run(live(), "CallTyped", Json{{"objectId", "?"}, {"methodId", "?"}, {"inputArguments", {"{"}}}).statusCode,
        badDecodingError);
}

// A server structure: resolved from the server, then converted to binary and back with the loaded type.
TEST(ServicesInterop, ServerDataTypesResolveAndConvert) {
    const std::string record = shared().nodeId("DataType.InteropRecord");
    const OperationResult resolved = run(live(), "ResolveDataType", Json{{"dataTypeId", record}});
    ASSERT_EQ(resolved.statusCode, good) << statusCodeText(resolved.statusCode);
    // The reply may list other schemas too, so the test only looks for the one with the requested
    // name.
    bool described = false;
    for (const auto &schema : resolved.result["schemas"]) described |= schema["name"] == "InteropRecord";
    EXPECT_TRUE(described) << resolved.result.dump();

    const OperationResult typed =
        run(live(), "ReadTypedValue", Json{{"nodeId", shared().variable("Custom.Record")["nodeId"]}});
    ASSERT_EQ(typed.statusCode, good);
    // The value is passed on exactly as the typed read gave it, still a string. The data type id
    // tells the conversion which loaded server type describes the structure.
    const Json encode{{"direction", "encode"},
                      {"encoding", "binary"},
                      {"format", "dataValue"},
                      {"value", typed.result["valueJson"]},
                      {"dataTypeId", record}};
    const OperationResult encoded = run(live(), "ConvertValueEncoding", encode);
    ASSERT_EQ(encoded.statusCode, good) << statusCodeText(encoded.statusCode);
    // Decoding reuses the request with only the direction and the value exchanged, so encoding,
    // format and data type are certain to be the same both ways.
    Json decode = encode;
    decode["direction"] = "decode";
    decode["value"] = encoded.result["encodedValue"];
    const OperationResult decoded = run(live(), "ConvertValueEncoding", decode);
    ASSERT_EQ(decoded.statusCode, good) << statusCodeText(decoded.statusCode);
    // The texts have to match in full, so the type, the fields, their order and any status or
    // timestamps in the value must all survive the binary form.
    EXPECT_EQ(decoded.result["valueJson"], typed.result["valueJson"]);
    EXPECT_EQ(decoded.result["runtimeDataTypeId"], typed.result["runtimeDataTypeId"]);
    EXPECT_EQ(run(live(), "ResolveDataType", Json{{"dataTypeId", "ns=" + ns() + ";s=NoSuchType"}}).statusCode &
                  0x80000000u,
              0x80000000u);
}

// node-opcua offers no NodeManagement services: the service result comes back as the operation's status.
TEST(ServicesInterop, NodeManagementRefusedByTheServer) {
    // The attributes are prepared for node class 1, an Object. The same JSON serves both AddNode
    // requests below, and only in the first does it fit the class.
    const OperationResult attributes =
        run(live(), "PrepareAddNodeAttributes", Json{{"nodeClass", 1}, {"browseName", "2:New"}});
    ASSERT_EQ(attributes.statusCode, good);
    const OperationResult add = run(live(), "AddNode",
                                    Json{{"parentNodeId", "i=85"},
                                         {"referenceTypeId", "i=35"},
                                         {"requestedNewNodeId", "ns=2;s=New"},
                                         {"browseName", "2:New"},
                                         {"nodeClass", 1},
                                         {"nodeAttributesJson", attributes.result["valueJson"]},
                                         {"typeDefinition", "i=61"}});
    EXPECT_EQ(add.statusCode, badServiceUnsupported) << statusCodeText(add.statusCode);
    EXPECT_EQ(add.result, Json::object());
    // Attributes of another class are refused before any request.
    const OperationResult wrongClass = run(live(), "AddNode",
                                           Json{{"parentNodeId", "i=85"},
                                                {"referenceTypeId", "i=35"},
                                                {"requestedNewNodeId", "ns=2;s=New"},
                                                {"browseName", "2:New"},
                                                {"nodeClass", 2},
                                                {"nodeAttributesJson", attributes.result["valueJson"]},
                                                {"typeDefinition", "i=63"}});
    // 0x80620000 is BadNodeAttributesInvalid. It differs from the service's refusal above, which
    // shows that the check came before the server was asked.
    EXPECT_EQ(wrongClass.statusCode, 0x80620000u) << statusCodeText(wrongClass.statusCode);
}

// What the host watches: the connection's descriptor turns readable when a response arrives, is quiet
// once the session has polled it (an idle host stays idle), and goes with the client.
TEST(ServicesInterop, TheClientDescriptorSignalsResponses) {
    // A session of its own, because the test watches one connection's descriptor and closes that
    // connection at the end.
    LiveSession s;
    std::vector<int> fds;
    s.session->appendPollDescriptors(fds);
    EXPECT_TRUE(fds.empty()); // no client yet
    ASSERT_TRUE(s.connect(shared().endpointUrl));
    s.session->appendPollDescriptors(fds);
    ASSERT_EQ(fds.size(), 1u);
    // Takes in whatever is left over from connecting, so that the quiet period checked next starts
    // with nothing waiting to be read.
    s.session->poll();
    s.drain();
    EXPECT_FALSE(readableWithin(fds, 100));
    // Three rounds show that the descriptor signals again after each reply, and not just for the
    // first response on the connection.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Json args = readArgs("ns=" + ns() + ";s=Scalar.Int32", 13);
        args["operation"] = "Read";
        args["handle"] = 50 + round;
        std::optional<OperationResult> reply;
        s.session->submit(OperationRequest::fromJson(args), [&](OperationResult r) { reply = std::move(r); });
        // Runs work that submit may have posted before the wait on the descriptor begins, since
        // such tasks do not make it readable.
        s.drain();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!reply && std::chrono::steady_clock::now() < end) {
            // Polled only when the descriptor says so, as the host between its ticks.
            if (!readableWithin(fds, 1000)) continue;
            // poll() takes the response from the connection and may post tasks; drain() then runs
            // them. A reply can need both, so they are called in this order.
            s.session->poll();
            s.drain();
        }
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->statusCode, good);
        // After the reply the descriptor must be quiet again; one that stayed readable would keep
        // waking a host that waits on it.
        EXPECT_FALSE(readableWithin(fds, 50));
    }
    s.session->connection().disconnect(2);
    // The client is not gone as soon as disconnect returns, so the loop is driven until it is.
    // Only then may the descriptor list be empty.
    ASSERT_TRUE(s.pollUntil([&] { return !s.session->connection().hasClient(); }));
    // A new vector is needed because appendPollDescriptors adds to what it is given, and fds still
    // holds the old descriptor.
    std::vector<int> after;
    s.session->appendPollDescriptors(after);
    EXPECT_TRUE(after.empty());
}

// A disconnect while operations are in flight answers each of them exactly once, with the cancellation status
// and {}; the late answers of the server change nothing.
TEST(ServicesInterop, OperationsInFlightAnswerOnceWhenTheConnectionGoes) {
    LiveSession s;
    ASSERT_TRUE(s.connect(shared().endpointUrl));
    std::vector<std::pair<std::string, Json>> operations = {
        {"Browse", browse(shared().nodeId("BigFolder"), Json{{"collectAll", true}}, "ns=0;i=35")},
        {"Read", readArgs(shared().nodeId("History"), 13)},
        {"ReadTypedValue", Json{{"nodeId", shared().nodeId("History")}}},
        {"HistoryReadRaw", historyArgs("2024-01-01T00:00:00Z", "2024-01-02T00:00:00Z", 3)},
        {"ReadMethodSignature", Json{{"methodId", shared().nodeId("Methods.Add")}}},
        {"CallTyped", Json{{"objectId", shared().nodeId("Methods")},
                           {"methodId", shared().nodeId("Methods.Echo")},
                           {"inputArguments", {R"({"UaType":12,"Value":"x"})"}}}},
        {"ResolveBrowsePath", Json{{"path", ns() + ":Interop/" + ns() + ":BigFolder"}}},
    };
    // Each operation has a list of replies and not a single slot, so a second answer shows up as a
    // size of 2 and does not overwrite the first. The outer vector gets its full size before any
    // callback can index it.
    std::vector<std::vector<OperationResult>> replies(operations.size());
    for (std::size_t i = 0; i < operations.size(); ++i) {
        Json args = operations[i].second;
        args["operation"] = operations[i].first;
        // The handles start at 1 and differ for every operation, so requests that are open
        // together can be told apart.
        args["handle"] = i + 1;
        s.session->submit(OperationRequest::fromJson(args),
                          [&replies, i](OperationResult r) { replies[i].push_back(std::move(r)); });
    }
    // There is no poll between the submits and the disconnect, so the test has not given the
    // session a chance to process any of the server's answers.
    s.session->connection().disconnect(2);
    // The loop runs for the full two seconds and does not stop at the last answer, because late
    // responses that caused a second reply would only show afterwards.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
        s.session->poll();
        s.drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (std::size_t i = 0; i < operations.size(); ++i) {
        SCOPED_TRACE(operations[i].first);
        // A size of 1 rules out both an operation that was left unanswered and one that was
        // answered twice, and it makes the access to element 0 below valid.
        ASSERT_EQ(replies[i].size(), 1u);
        EXPECT_EQ(replies[i][0].statusCode, badRequestCancelledByClient) << statusCodeText(replies[i][0].statusCode);
        EXPECT_EQ(replies[i][0].result, Json::object());
    }
}

// A server that dies while operations are in flight: each operation is answered once, by the connection's
// reset, with a bad status and {}.
TEST(ServicesInterop, OperationsInFlightAnswerOnceWhenTheServerDies) {
    // The server is killed in this test, so it cannot be the shared one. The history arguments are
    // written out below because historyArgs takes its node from the shared server.
    PrivateServer server;
    const ServerInfo &info = server.start();
    LiveSession s;
    ASSERT_TRUE(s.connect(info.endpointUrl));
    const std::vector<std::pair<std::string, Json>> operations = {
        {"Browse", browse(info.nodeId("BigFolder"), Json{{"collectAll", true}}, "ns=0;i=35")},
        {"HistoryReadRaw", Json{{"nodeId", info.nodeId("History")},
                                {"startTime", "2024-01-01T00:00:00Z"},
                                {"endTime", "2024-01-02T00:00:00Z"},
                                {"maxValues", 3},
                                {"returnBounds", false},
                                {"timestampsToReturn", 0},
                                {"indexRange", ""}}},
        {"CallTyped", Json{{"objectId", info.nodeId("Methods")},
                           {"methodId", info.nodeId("Methods.Echo")},
                           {"inputArguments", {R"({"UaType":12,"Value":"x"})"}}}},
    };
    std::vector<std::vector<OperationResult>> replies(operations.size());
    for (std::size_t i = 0; i < operations.size(); ++i) {
        Json args = operations[i].second;
        args["operation"] = operations[i].first;
        args["handle"] = i + 1;
        s.session->submit(OperationRequest::fromJson(args),
                          [&replies, i](OperationResult r) { replies[i].push_back(std::move(r)); });
    }
    server.kill(); // the requests are on their way
    // Waits until every operation has at least one answer. Whether it is exactly one is checked
    // after the additional second of polling.
    ASSERT_TRUE(s.pollUntil(
        [&] { return std::all_of(replies.begin(), replies.end(), [](const auto &r) { return !r.empty(); }); }));
    // Some more ticks: no second answer arrives.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < end) {
        s.session->poll();
        s.drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (std::size_t i = 0; i < operations.size(); ++i) {
        SCOPED_TRACE(operations[i].first);
        ASSERT_EQ(replies[i].size(), 1u);
        // Any bad status is accepted, since the code depends on how the loss of the server is
        // noticed. After a disconnect by the client, the test above expects exactly the
        // cancellation status.
        EXPECT_TRUE(replies[i][0].statusCode & 0x80000000u) << statusCodeText(replies[i][0].statusCode);
        EXPECT_EQ(replies[i][0].result, Json::object());
    }
}

// Looks for a schema with exactly this name and gives false for an empty list. The order of the
// schemas and any further types in the list do not matter.
bool describes(const Json &schemas, const char *name) {
    for (const auto &schema : schemas)
        if (schema["name"] == name) return true;
    return false;
}

// A conversion of a built-in Double, which needs nothing from the server. The tests below submit
// it to see whether the loop still answers while a server type is being loaded.
const Json normalizeDouble{{"valueJson", "1.5"}, {"format", "raw"}, {"dataTypeId", "ns=0;i=11"}};

// A server type is loaded without blocking: a conversion and a Read submitted after ResolveDataType answer
// first, and the type's schemas arrive when its definitions are in.
TEST(ServicesInterop, ServerTypeResolutionAnswersThroughTheLoop) {
    PrivateServer server;
    const ServerInfo &info = server.start();
    LiveSession s;
    ASSERT_TRUE(s.connect(info.endpointUrl));
    Replies replies;
    // The slowest operation goes first on purpose: if it blocked the loop, the two after it could
    // not answer ahead of it.
    submit(s, replies, "resolve", "ResolveDataType", Json{{"dataTypeId", info.nodeId("DataType.InteropRecord")}});
    submit(s, replies, "normalize", "NormalizeValueJson", normalizeDouble);
    submit(s, replies, "read", "Read", readArgs(info.variable("Scalar.Double")["nodeId"], 13));
    // Only drain() is called and not poll(), so nothing from the network can have been processed
    // when the order is checked. An answer at this stage must have been made locally.
    s.drain();
    EXPECT_EQ(replies.order, std::vector<std::string>{"normalize"}); // nothing waited for the server
    ASSERT_TRUE(s.pollUntil([&] { return replies.has("resolve"); }));
    // The read needs one answer from the server, while the resolution needs several in a row, so
    // the read overtakes it although it was submitted later.
    EXPECT_EQ(replies.order, (std::vector<std::string>{"normalize", "read", "resolve"}));
    const OperationResult &resolved = replies.first("resolve");
    ASSERT_EQ(resolved.statusCode, good) << statusCodeText(resolved.statusCode);
    EXPECT_TRUE(describes(resolved.result["schemas"], "InteropRecord")) << resolved.result.dump();
}

// A server that stalls while a typed read or a method signature loads a server type: the loop keeps answering
// other operations, and the operation completes with the type once the server answers again.
TEST(ServicesInterop, ServerTypeLoadsWaitForAStalledServerWithoutBlocking) {
    PrivateServer server;
    const ServerInfo &info = server.start();
    struct Case {
        const char *name;
        const char *operation;
        Json arguments;
        const char *schemaKey; // where the InteropRecord schema is listed
    } const cases[] = {
        {"typed read", "ReadTypedValue", Json{{"nodeId", info.variable("Custom.Record")["nodeId"]}}, "schemas"},
        {"method signature", "ReadMethodSignature", Json{{"methodId", info.nodeId("Methods.Store")}}, "schemas"},
    };
    // Both cases use the same server, so each has to let it run again before the next one
    // connects.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LiveSession s; // a new connection: the server's types are not loaded yet
        ASSERT_TRUE(s.connect(info.endpointUrl));
        Replies replies;
        submit(s, replies, "operation", c.operation, c.arguments);
        // The first answer is in (its task posted, not yet run) when the server stops.
        const std::size_t before = s.tasks.size();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (s.tasks.size() == before && std::chrono::steady_clock::now() < limit) s.session->poll();
        // With the first answer waiting as a task, the operation has begun but cannot finish: what
        // it still needs has to come from a server that no longer answers.
        PausedServer paused(server.pid());
        // Twenty rounds of 10 ms keep the server stalled for about 200 ms. Each round's conversion
        // must be answered within its own tick, so after round i there are exactly i + 1 answers;
        // a loop that waited for the server would fail in the first round.
        for (int i = 0; i < 20; ++i) {
            submit(s, replies, "normalize", "NormalizeValueJson", normalizeDouble);
            tickFor(s, std::chrono::milliseconds(10));
            ASSERT_EQ(replies.results["normalize"].size(), static_cast<std::size_t>(i + 1));
        }
        // Shows that the operation really was waiting during the stall; had it already finished,
        // the rounds above would have proved nothing.
        EXPECT_FALSE(replies.has("operation"));
        // The server must run again before the wait below, since the operation can only complete
        // with its remaining answers.
        paused.resume();
        ASSERT_TRUE(s.pollUntil([&] { return replies.has("operation"); }));
        const OperationResult &r = replies.first("operation");
        ASSERT_EQ(r.statusCode, good) << statusCodeText(r.statusCode);
        EXPECT_TRUE(describes(r.result[c.schemaKey], "InteropRecord")) << r.result.dump();
        EXPECT_TRUE(r.result["schemaComplete"].get<bool>()) << r.result.dump();
        // writable is a field of the typed read only, so the method signature case skips it.
        if (std::string(c.operation) == "ReadTypedValue") EXPECT_TRUE(r.result["writable"].get<bool>());
    }
}

// A disconnect while a server type is being loaded answers the operation once, with the cancellation status;
// the resolution's late answers change nothing, and the next connection loads the type afresh.
TEST(ServicesInterop, DisconnectDuringTypeResolutionAnswersOnce) {
    PrivateServer server;
    const ServerInfo &info = server.start();
    LiveSession s;
    ASSERT_TRUE(s.connect(info.endpointUrl));
    const Json resolve{{"dataTypeId", info.nodeId("DataType.InteropRecord")}};
    Replies replies;
    submit(s, replies, "resolve", "ResolveDataType", resolve);
    // The Read's answer comes with the IsAbstract answer: the definitions are being read when the server stops.
    submit(s, replies, "read", "Read", readArgs(info.variable("Scalar.Double")["nodeId"], 13));
    ASSERT_TRUE(s.pollUntil([&] { return replies.has("read"); }));
    // The resolution must still be open here, otherwise the disconnect below would have nothing to
    // cancel.
    ASSERT_FALSE(replies.has("resolve"));
    {
        // While the server is paused no answer can arrive ahead of the disconnect. Leaving the
        // block ends the pause, which the late answers and the second connect both need.
        PausedServer paused(server.pid());
        s.session->connection().disconnect(2);
        s.drain();
        // The answer must come from the disconnect and the tasks it posts alone, since poll() is
        // not called in this block.
        ASSERT_EQ(replies.results["resolve"].size(), 1u);
    }
    tickFor(s, std::chrono::milliseconds(500)); // the late answers arrive
    ASSERT_EQ(replies.results["resolve"].size(), 1u);
    EXPECT_EQ(replies.first("resolve").statusCode, badRequestCancelledByClient)
        << statusCodeText(replies.first("resolve").statusCode);
    EXPECT_EQ(replies.first("resolve").result, Json::object());

    // The session must have finished closing before it can connect again; disconnect only starts
    // that.
    ASSERT_TRUE(s.pollUntil([&] { return s.session->connection().phase() == ConnectionPhase::Disconnected; }));
    ASSERT_TRUE(s.connect(info.endpointUrl));
    // Resolving the same type on the same session shows that the cancelled attempt left nothing
    // behind that would block or spoil a second one.
    const OperationResult again = run(s, "ResolveDataType", resolve);
    ASSERT_EQ(again.statusCode, good) << statusCodeText(again.statusCode);
    EXPECT_TRUE(describes(again.result["schemas"], "InteropRecord"));
}

// A server type whose definition is refused: the page's ResolveDataType answers BadDataTypeIdUnknown with the
// reason, also when the reason lies in a type it is built from; a sound type of the same server resolves.
TEST(ServicesInterop, ARefusedServerTypeAnswersWithItsReason) {
    // Starting is given up to 120 seconds before it counts as failed.
    const zo::interop::ReadyLineProcess server(ZO_HOSTILE_SERVER, {"0", zo::interop::nodeModulesDir().string()},
                                               {.startTimeout = std::chrono::seconds(120)});
    LiveSession s;
    // value() with a default avoids an exception when the ready line has no endpointUrl; the test
    // then fails at the connect.
    ASSERT_TRUE(s.connect(server.ready().value("endpointUrl", "")));
    // The server's own namespace is the first after the standard one.
    const struct {
        // HostileA shows that the reason can name another type than the one asked for: A is built
        // from HostileB, and the cycle is found there, at the field that leads back to A. Sound is
        // asked for last, so it also shows that the two refusals do not affect the types after
        // them.
        const char *type;
        const char *reason; // null: resolved
    } cases[] = {
        {"HostileWide", "Data type ns=1;s=HostileWide has 100000 fields (limit 1024)"},
        {"HostileA", "Data type ns=1;s=HostileB contains itself through field A"},
        {"Sound", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        const auto r = s.call("ResolveDataType", Json{{"dataTypeId", std::string("ns=1;s=") + c.type}});
        ASSERT_TRUE(r.has_value());
        if (c.reason == nullptr) {
            EXPECT_EQ(r->statusCode, good) << statusCodeText(r->statusCode) << " " << r->result.dump();
            continue;
        }
        EXPECT_EQ(r->statusCode, badDataTypeIdUnknown) << statusCodeText(r->statusCode);
        // Here the failure carries a message for the page, while most failed operations in these
        // tests answer with {}. The comparison covers the whole object, so the text has to match
        // exactly.
        EXPECT_EQ(r->result, (Json{{"message", c.reason}}));
    }
}

} // namespace
