// Tests of the decoding of bridge command params: accepted values, bounds and refusals.
#include "zenk/orvel/session/CommandParams.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace zenk::orvel;

namespace {

// Decodes the "params" member of a command text; returns the status of a refusal, 0 on success.
std::uint32_t decode(int kind, const std::string& command, CommandParams* out = nullptr)
{
    // The document lives only for this call, while the tests read the decoded strings after it
    // returns, so a decoded value has to own its text and must not point into the document.
    const json::Document doc{command};
    try {
        // A command without params still reaches the decoder, which decides by kind: {} is refused
        // for kinds 2 and 14 but gives an empty text for kind 10.
        CommandParams params = decodeCommandParams(kind, doc.root().member("params"));
        // Written on success only. After a refusal the caller's variant keeps its earlier value,
        // so check the status before reading it.
        if (out != nullptr) *out = std::move(params);
        return 0;
    } catch (const CommandDecodeError& e) {
        // Checks the message on each refusal that passes through this helper. It is an EXPECT
        // because the ASSERT macros expand to a plain return, which does not compile in a function
        // that returns a value.
        EXPECT_STREQ(e.what(), "Invalid command parameters");
        return e.statusCode;
    }
}

// The text is left open after outstandingPerClient, so overrides must be empty or begin with a
// comma: ,"durationSeconds":0 becomes the last member before the two braces close params and the
// root.
std::string performance(const std::string& overrides)
{
    return R"({"params":{"nodeIds":["ns=2;s=A","i=2258"],"readsPerRequest":10,"clients":2,"outstandingPerClient":50)" +
           overrides + "}}";
}

// Port and speed are pasted in as raw text, not as numbers, so a case can pass NaN, 4840.5 or a
// quoted "4840". A non-empty remote must bring its own leading comma; an empty one drops
// allowRemote altogether.
std::string simulation(const std::string& port, const std::string& speed, const std::string& remote = ",\"allowRemote\":true")
{
    return "{\"params\":{\"port\":" + port + ",\"speed\":" + speed + remote + "}}";
}

// Only the read access varies, given as a whole object. Write and methods stay at deny with no
// nodes, so they give no reason for a refusal. A non-empty extra needs a leading comma, as it
// lands right after the port.
std::string mcp(const std::string& read, const std::string& extra = "")
{
    return R"({"params":{"port":8765)" + extra + R"(,"access":{"read":)" + read +
           R"(,"write":{"mode":"deny","nodes":[]},"methods":{"mode":"deny","nodes":[]}}}})";
}

}  // namespace

TEST(CommandDecoding, Kinds)
{
    // The order matters: the name at index i has kind i + 1, so "connect" at index 2 is kind 3.
    // The other tests pass these kinds as bare numbers.
    const char* const names[] = {"setApplicationSettings", "setClientConfiguration", "connect", "disconnect",
                                 "startPerformance", "stopPerformance", "getMcpState", "startMcpServer",
                                 "stopMcpServer", "exportInformationModel", "cancelInformationModelExport",
                                 "revealInformationModelExport", "getSimulationState", "startSimulationServer",
                                 "stopSimulationServer"};
    for (int kind = 1; kind <= 15; ++kind) EXPECT_EQ(commandKind(names[kind - 1]), kind);
    // Kind 0 stands for an unknown name. The match is exact, so a different case or a trailing
    // space is enough to miss.
    for (const char* other : {"", "Connect", "connect ", "CONNECT", "reboot"}) EXPECT_EQ(commandKind(other), 0) << other;
}

TEST(CommandDecoding, CommandsWithoutParameters)
{
    // These kinds, the unknown 0 included, ignore params altogether: an array, a string, an object
    // or nothing at all gives the same result. The kinds left out (1, 2, 5, 8, 10, 12, 14) have
    // decodings of their own, tested below.
    for (int kind : {0, 3, 4, 6, 7, 9, 11, 13, 15}) {
        for (const char* text : {R"({"params":[1]})", R"({"params":"x"})", R"({})", R"({"params":{"a":1}})"}) {
            CommandParams params;
            ASSERT_EQ(decode(kind, text, &params), 0u) << kind << text;
            ASSERT_EQ(params.index(), 0u);
            // A default variant also has index 0, so for the nonzero kinds it is this comparison
            // that shows the decoder stored the kind.
            EXPECT_EQ(std::get<0>(params), kind);
        }
    }
}

TEST(CommandDecoding, TextParameters)
{
    CommandParams params;
    ASSERT_EQ(decode(1, R"({"params":{"settings":{ "appearance" : 'dark' }}})", &params), 0u);
    ASSERT_EQ(params.index(), 2u);
    EXPECT_EQ(std::get<2>(params), "{ \"appearance\" : 'dark' }");  // exactly as written
    // Missing settings are no refusal; they decode to an empty text.
    ASSERT_EQ(decode(1, R"({"params":{}})", &params), 0u);
    EXPECT_EQ(std::get<2>(params), "");

    ASSERT_EQ(decode(2, R"({"params":{"jsonConfig":"{}"}})", &params), 0u);
    ASSERT_EQ(params.index(), 1u);
    EXPECT_EQ(std::get<1>(params), "{}");
    ASSERT_EQ(decode(2, R"({"params":{"jsonConfig":"{\"endpointUrl\":\"opc.tcp://h\u00e9\"}"}})", &params), 0u);
    EXPECT_EQ(std::get<1>(params), "{\"endpointUrl\":\"opc.tcp://h\xC3\xA9\"}");  // escapes decoded
    // Kind 2 needs a string and has its own refusal status, badDecodingError, where kinds 5, 8 and
    // 14 answer badInvalidArgument.
    for (const char* bad : {R"({"params":{"jsonConfig":{}}})", R"({"params":{}})", R"({})", R"({"params":{"jsonConfig":5}})"})
        EXPECT_EQ(decode(2, bad), badDecodingError) << bad;

    // For kinds 10 and 12 the whole params object is handed on as source text, spaces kept and
    // members not checked here. Index 6 or 7 tells the two apart.
    ASSERT_EQ(decode(10, R"({"params":{"format":"nodeset2", "x":[1]}})", &params), 0u);
    ASSERT_EQ(params.index(), 6u);
    EXPECT_EQ(std::get<6>(params), R"({"format":"nodeset2", "x":[1]})");
    ASSERT_EQ(decode(10, R"({})", &params), 0u);
    EXPECT_EQ(std::get<6>(params), "");
    ASSERT_EQ(decode(12, R"({"params":{"directory":"/tmp/x"}})", &params), 0u);
    ASSERT_EQ(params.index(), 7u);
    EXPECT_EQ(std::get<7>(params), R"({"directory":"/tmp/x"})");
}

TEST(CommandDecoding, StartPerformance)
{
    CommandParams params;
    ASSERT_EQ(decode(5, performance(""), &params), 0u);
    ASSERT_EQ(params.index(), 3u);
    // Refers into params, so it has to be read before the loop below decodes into params again.
    const StartPerformanceParams& p = std::get<3>(params);
    EXPECT_EQ(p.workload.nodeIds, (std::vector<std::string>{"ns=2;s=A", "i=2258"}));
    EXPECT_EQ(p.workload.readsPerRequest, 10u);
    EXPECT_EQ(p.workload.clients, 2u);
    EXPECT_EQ(p.workload.outstandingPerClient, 50u);
    EXPECT_EQ(p.durationSeconds, 10u);  // the default

    // The duration is compared only for accepted cases; the 0 in refused ones is a filler.
    struct Case {
        std::string text;
        bool ok;
        std::uint32_t duration;
    };
    // Both ends of a range are accepted: duration 0 to 86400, reads 0 to 1000, clients 0 to 16,
    // outstanding 0 to 10000. Whole numbers are judged by value, so 10.0 passes and 86400.5 does
    // not. A null duration is refused, not replaced by the default 10. An empty nodeIds list is
    // accepted, a missing one is not.
    const Case cases[] = {
        {performance(R"(,"durationSeconds":0)"), true, 0},
        {performance(R"(,"durationSeconds":86400)"), true, 86400},
        {performance(R"(,"durationSeconds":10.0)"), true, 10},
        {performance(R"(,"durationSeconds":86400.5)"), false, 0},
        {performance(R"(,"durationSeconds":86401)"), false, 0},
        {performance(R"(,"durationSeconds":-1)"), false, 0},
        {performance(R"(,"durationSeconds":Infinity)"), false, 0},
        {performance(R"(,"durationSeconds":NaN)"), false, 0},
        {performance(R"(,"durationSeconds":"60")"), false, 0},
        {performance(R"(,"durationSeconds":null)"), false, 0},
        {R"({"params":{"nodeIds":[],"readsPerRequest":1000,"clients":16,"outstandingPerClient":10000}})", true, 10},
        {R"({"params":{"nodeIds":[],"readsPerRequest":0,"clients":0,"outstandingPerClient":0}})", true, 10},
        {R"({"params":{"nodeIds":[],"readsPerRequest":1001,"clients":1,"outstandingPerClient":1}})", false, 0},
        {R"({"params":{"nodeIds":[],"readsPerRequest":1,"clients":17,"outstandingPerClient":1}})", false, 0},
        {R"({"params":{"nodeIds":[],"readsPerRequest":1,"clients":1,"outstandingPerClient":10001}})", false, 0},
        {R"({"params":{"nodeIds":[],"readsPerRequest":1,"clients":1.5,"outstandingPerClient":1}})", false, 0},
        {R"({"params":{"nodeIds":[],"readsPerRequest":1,"clients":-1,"outstandingPerClient":1}})", false, 0},
        {R"({"params":{"nodeIds":[],"readsPerRequest":1,"outstandingPerClient":1}})", false, 0},
        {R"({"params":{"nodeIds":["i=1",5],"readsPerRequest":1,"clients":1,"outstandingPerClient":1}})", false, 0},
        {R"({"params":{"nodeIds":"i=1","readsPerRequest":1,"clients":1,"outstandingPerClient":1}})", false, 0},
        {R"({"params":{"readsPerRequest":1,"clients":1,"outstandingPerClient":1}})", false, 0},
        {R"({"params":[]})", false, 0},
    };
    for (const Case& c : cases) {
        const std::uint32_t status = decode(5, c.text, &params);
        EXPECT_EQ(status, c.ok ? 0u : badInvalidArgument) << c.text;
        // The status is tested again because after an unexpected refusal params would still hold
        // the result of an earlier case.
        if (c.ok && status == 0) {
            EXPECT_EQ(std::get<3>(params).durationSeconds, c.duration) << c.text;
        }
    }
    // The reader takes hexadecimal numbers: 0x10 is 16, just within the limit for clients.
    ASSERT_EQ(decode(5, R"({"params":{"nodeIds":[],"readsPerRequest":1,"clients":0x10,"outstandingPerClient":1}})", &params), 0u);
    EXPECT_EQ(std::get<3>(params).workload.clients, 16u);
}

TEST(CommandDecoding, NodeIdList)
{
    std::vector<std::string> out;
    const json::Document doc{R"({"a":["x","y",5,"z"],"b":"x","c":[]})"};
    // Reading stops at the first entry that is not a string: x and y are already stored when 5 is
    // met, and z is not reached. A caller that gets false must therefore not use the list.
    EXPECT_FALSE(readNodeIdList(doc.root().member("a"), out));
    EXPECT_EQ(out, (std::vector<std::string>{"x", "y"}));
    EXPECT_FALSE(readNodeIdList(doc.root().member("b"), out));
    EXPECT_FALSE(readNodeIdList(doc.root().member("missing"), out));
    // The earlier calls left entries behind; clearing gives the emptiness check a known start.
    out.clear();
    EXPECT_TRUE(readNodeIdList(doc.root().member("c"), out));
    EXPECT_TRUE(out.empty());
}

TEST(CommandDecoding, StartSimulationServer)
{
    CommandParams params;
    ASSERT_EQ(decode(14, simulation("4841", "2.5"), &params), 0u);
    ASSERT_EQ(params.index(), 5u);
    EXPECT_EQ(std::get<5>(params).port, 4841);
    EXPECT_EQ(std::get<5>(params).speed, 2.5);
    EXPECT_TRUE(std::get<5>(params).allowRemote);
    struct Case {
        std::string text;
        bool ok;
    };
    // Accepted are whole ports from 1024 to 65535 and speeds from 0.1 to 100, ends included. NaN
    // needs its own case because it compares false with both limits. allowRemote must be present
    // and a boolean, whereas startMcpServer takes a missing one as false.
    const Case cases[] = {
        {simulation("1024", "1"), true},   {simulation("65535", "1"), true}, {simulation("1023", "1"), false},
        {simulation("65536", "1"), false}, {simulation("4840.5", "1"), false}, {simulation("\"4840\"", "1"), false},
        {simulation("4840", "0.1"), true}, {simulation("4840", "100"), true}, {simulation("4840", "0.09"), false},
        {simulation("4840", "100.01"), false}, {simulation("4840", "NaN"), false},
        {simulation("4840", "Infinity"), false}, {simulation("4840", "\"1\""), false},
        {simulation("4840", "1", ""), false}, {simulation("4840", "1", ",\"allowRemote\":1"), false},
        {R"({"params":[4840,1,true]})", false}, {R"({})", false},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(14, c.text), c.ok ? 0u : badInvalidArgument) << c.text;
}

TEST(CommandDecoding, StartMcpServer)
{
    CommandParams params;
    // An empty node list is fine for everywhere and deny; only whitelist needs at least one node.
    ASSERT_EQ(decode(8, mcp(R"({"mode":"everywhere","nodes":[]})"), &params), 0u);
    ASSERT_EQ(params.index(), 4u);
    const McpSettings& s = std::get<4>(params);
    EXPECT_EQ(s.port, 8765);
    EXPECT_FALSE(s.allowRemote);  // absent flags are false
    EXPECT_FALSE(s.requireToken);
    EXPECT_EQ(s.read.mode, McpAccessMode::everywhere);

    const std::string node = R"({"nodeId":"ns=2;s=Plant","recursive":true})";
    std::string many;
    // Joins 257 copies of the node with commas, none before the first. That many are refused,
    // while a single copy passes.
    for (int i = 0; i < 257; ++i) many += (i ? "," : "") + node;
    struct Case {
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {mcp(R"({"mode":"whitelist","nodes":[)" + node + "]}"), true},
        {mcp(R"({"mode":"whitelist","nodes":[]})"), false},
        {mcp(R"({"mode":"deny","nodes":[]})"), true},
        {mcp(R"({"mode":"whitelist","nodes":[)" + many + "]}"), false},
        {mcp(R"({"mode":"whitelist","nodes":[{"nodeId":")" + std::string(1025, 'a') + R"(","recursive":true}]})"), false},
        {mcp(R"({"mode":"anywhere","nodes":[]})"), false},
        {mcp(R"({"mode":"deny","nodes":[]})", R"(,"allowRemote":true,"requireToken":true)"), true},
        {mcp(R"({"mode":"deny","nodes":[]})", R"(,"allowRemote":1)"), false},
        {R"({"params":{"access":{}}})", false},
        {R"({"params":[]})", false},
    };
    // The message is cut because the case with 257 nodes is about 11,000 characters long.
    for (const Case& c : cases) EXPECT_EQ(decode(8, c.text), c.ok ? 0u : badInvalidArgument) << c.text.substr(0, 200);
    // The whitelist rule is checked for write and methods too.
    const std::string writeWhitelist =
        R"({"params":{"port":8765,"access":{"read":{"mode":"deny","nodes":[]},"write":{"mode":"whitelist","nodes":[]},"methods":{"mode":"deny","nodes":[]}}}})";
    // Read and methods are deny here, so the empty whitelist of write is the only ground for the
    // refusal.
    EXPECT_EQ(decode(8, writeWhitelist), badInvalidArgument);
    const std::string noPort =
        R"({"params":{"access":{"read":{"mode":"deny","nodes":[]},"write":{"mode":"deny","nodes":[]},"methods":{"mode":"deny","nodes":[]}}}})";
    // The access part is valid, so this shows that the port has no default.
    EXPECT_EQ(decode(8, noPort), badInvalidArgument);
}

TEST(CommandDecoding, ErrorKeepsItsStatusWhenCopied)
{
    const CommandDecodeError original(badDecodingError);
    const CommandDecodeError copy = original;
    EXPECT_EQ(copy.statusCode, badDecodingError);
    EXPECT_STREQ(copy.what(), "Invalid command parameters");
    // Seen through the base, as a handler for std::runtime_error would see it, the copy still
    // gives its message. The reference avoids slicing off the status.
    const std::runtime_error& base = copy;
    EXPECT_STREQ(base.what(), "Invalid command parameters");
}
