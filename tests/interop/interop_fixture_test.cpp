// Proves the node-opcua fixture: the shared server and its info file, the client script against it,
// every secure endpoint and identity, and the private server's start, kill and restart.
#include "interop_support.hpp"

#include <csignal>
#include <functional>
#include <fstream>
#include <map>
#include <set>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace zo::interop;
using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::HasSubstr;

// Every built-in type the server has a variable for (Variant only as an array of Variants).
const std::vector<std::string> kBuiltinTypes = {
    "Boolean", "SByte", "Byte", "Int16", "UInt16", "Int32", "UInt32", "Int64", "UInt64",
    "Float", "Double", "String", "DateTime", "Guid", "ByteString", "XmlElement", "NodeId",
    "ExpandedNodeId", "StatusCode", "QualifiedName", "LocalizedText", "ExtensionObject",
    "DataValue", "Variant", "DiagnosticInfo"};

// The function-local static is filled on the first call and handed out by reference afterwards, so
// the tests of one process compare against one snapshot. If loading throws, the static stays unset
// and the next caller tries again.
const ServerInfo& shared() {
    static const ServerInfo info = ServerInfo::shared();
    return info;
}

// Runs the client script and returns its results; fails the test when the run did not succeed.
json results(const std::string& endpointUrl, const json& actions, const ClientOptions& options = {}) {
    // The checks below are EXPECT and not ASSERT because gtest's ASSERT macros return without a
    // value and so need a void function. A failed run therefore still returns to its caller.
    const ProcessResult r = runOpcuaClient(endpointUrl, actions, options);
    // json() throws InteropError when the output is no JSON document, as the "--bogus" run in
    // NodeScripts shows. Such a run ends the test here, before the exit code is compared.
    const json doc = r.json();
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_TRUE(doc.value("ok", false)) << r.describe();
    // A document without "results" gives an empty array, which is why many callers assert the size
    // before they index: nlohmann's operator[] does not check the range on a const array.
    return doc.value("results", json::array());
}

// Builds one "call" action for the client script. The method name is looked up below "Methods", so
// "Add" becomes the info file key "Methods.Add". The inputs are a JSON array of {type, value}
// objects, and an empty array when the method takes none.
json call(const std::string& method, json inputs) {
    return {{"op", "call"},
            {"objectId", shared().nodeId("Methods")},
            {"methodId", shared().nodeId("Methods." + method)},
            {"inputArguments", std::move(inputs)}};
}

// Signal 0 delivers nothing and only asks whether the process can be signalled. The guard matters
// because kill() takes 0 and negative values as process groups. A child that has ended but was not
// waited for still counts as alive, so a false answer after a kill also means it was reaped.
bool processAlive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// A listening socket to hold a loopback port (port 0: any free one).
int listenOnLoopback(std::uint16_t port = 0) {
    // Close-on-exec keeps the descriptor out of the Node processes the tests start. An inherited
    // copy would hold the port after this process closed its own.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // The order matters: a failed socket() stops the chain before bind() sees a negative
    // descriptor. A backlog of 1 is enough, since the socket only occupies the port and nobody
    // accepts from it.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
        throw std::runtime_error("cannot listen on a loopback port");
    }
    // The caller owns the descriptor, and the port stays taken until it is closed.
    return fd;
}

// Asks the kernel which port a socket is bound to, which is the only way to learn it after binding
// to port 0. The address starts zeroed, and the port comes back in network byte order, hence the
// ntohs.
std::uint16_t localPort(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

// True means only that something listens: the kernel completes a loopback connection from the
// listen backlog, before the server has accepted it or spoken any OPC UA. With no listener the
// connection is refused at once.
bool acceptsConnections(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

TEST(SharedServer, InfoFileDescribesTheRunningServer) {
    const ServerInfo& info = shared();
    EXPECT_NE(info.port, 0);
    EXPECT_EQ(info.endpointUrl, "opc.tcp://127.0.0.1:" + std::to_string(info.port));
    // Guards against an info file left behind by a server that has already ended.
    EXPECT_TRUE(processAlive(info.pid));
    EXPECT_EQ(info.namespaceUri, "urn:zenk-orvel:interop");
    EXPECT_TRUE(std::filesystem::is_regular_file(info.serverCertificate)) << info.serverCertificate;
    EXPECT_TRUE(std::filesystem::is_regular_file(info.x509UserCertificate));
    EXPECT_TRUE(std::filesystem::is_regular_file(info.x509UserPrivateKey));
    EXPECT_EQ(info.account("user1").password, "password1");
    EXPECT_EQ(info.account("admin").password, "admin-pw");
    // ElementsAre compares the order too, so adding or moving a policy in the server's list fails
    // here.
    EXPECT_THAT(info.securityPolicies,
                ::testing::ElementsAre("None", "Basic128Rsa15", "Basic256", "Basic256Sha256",
                                       "Aes128_Sha256_RsaOaep", "Aes256_Sha256_RsaPss"));

    // With namespace index 2 the prefix is "ns=2;s=", and the scalar Boolean must be
    // "ns=2;s=Scalar.Boolean".
    const std::string ns = "ns=" + std::to_string(info.namespaceIndex) + ";s=";
    for (const auto& type : kBuiltinTypes) {
        SCOPED_TRACE(type);
        if (type != "Variant") {
            EXPECT_EQ(info.variable("Scalar." + type).at("nodeId"), ns + "Scalar." + type);
        }
        // Outside the condition above, so the array check covers Variant as well. A value rank of
        // 1 is OPC UA's mark for a one-dimensional array.
        const json& array = info.variable("Array." + type);
        EXPECT_EQ(array.at("valueRank"), 1);
        EXPECT_TRUE(array.at("value").value("array", false));
    }
    // The shape is stated twice, by the node's attribute and by the value itself, and both must
    // say 2 by 3.
    EXPECT_EQ(info.variable("Matrix.Int32").at("arrayDimensions"), json::array({2, 3}));
    EXPECT_EQ(info.variable("Matrix.Int32").at("value").at("dimensions"), json::array({2, 3}));
    for (const char* node : {"BigFolder", "Methods", "Methods.Add", "Methods.Echo", "Methods.Fail",
                             "Methods.RaiseEvent", "EventSource", "EventType", "History", "Counter",
                             "DataType.InteropRecord", "DataType.InteropLevel", "DataType.InteropFlags",
                             "DataType.InteropOptionSet"}) {
        // Only the namespace part is compared, so these nodes may have identifiers of any form.
        EXPECT_THAT(info.nodeId(node), HasSubstr("ns=" + std::to_string(info.namespaceIndex) + ";")) << node;
    }
    EXPECT_EQ(info.document.at("bigFolderChildren"), 3000);
    EXPECT_EQ(info.document.at("history").size(), 10u);
    // An unknown name throws instead of giving an empty id, so a misspelt key in a test fails at
    // the lookup and not later as a server status.
    EXPECT_THROW(info.nodeId("NoSuchNode"), InteropError);
}

TEST(SharedServer, BrowseFollowsContinuationPoints) {
    const ServerInfo& info = shared();
    const json r = results(info.endpointUrl,
                           {{{"op", "browse"}, {"nodeId", info.nodeId("BigFolder")}, {"maxReferencesPerNode", 100}},
                            {{"op", "browse"}, {"nodeId", info.nodeId("BigFolder")}, {"maxReferencesPerNode", 1000}},
                            {{"op", "browse"}, {"nodeId", info.nodeId("Arrays")}, {"recursive", true},
                             {"maxReferencesPerNode", 0}, {"list", true}}});
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].at("references"), 3000);
    // 3000 references at 100 a page make 30 pages. The first comes with the Browse answer itself,
    // which leaves 29 BrowseNext calls. At 1000 a page there are 3 pages and 2 calls.
    EXPECT_EQ(r[0].at("browseNextCalls"), 29);
    EXPECT_EQ(r[1].at("references"), 3000);
    EXPECT_EQ(r[1].at("browseNextCalls"), 2);
    // The recursive walk sets no limit of its own (0) and must reach one node for each entry of
    // kBuiltinTypes, 25 in all.
    EXPECT_EQ(r[2].at("nodes"), kBuiltinTypes.size());
    std::set<std::string> names;
    for (const auto& ref : r[2].at("list")) names.insert(ref.at("browseName").get<std::string>());
    EXPECT_EQ(names.count(std::to_string(info.namespaceIndex) + ":DiagnosticInfo"), 1u);
}

TEST(SharedServer, EveryVariableReadsAsItsInfoFileEntry) {
    const ServerInfo& info = shared();
    json nodeIds = json::array();
    std::vector<std::string> names;
    // names and nodeIds grow together, so index i means the same variable in both and in the
    // answers of all four reads below. Skipping an entry in only one of them would shift every
    // later comparison.
    for (const auto& [name, entry] : info.document.at("variables").items()) {
        if (name == "Writable") continue; // another test writes it
        names.push_back(name);
        nodeIds.push_back(entry.at("nodeId"));
    }
    // Keeps the loop below from passing on a short list. 24 scalars and 25 arrays make 49, and the
    // check asks for more than 50, so other variables such as the matrix must be present too.
    ASSERT_GT(names.size(), 2 * kBuiltinTypes.size());
    const json r = results(info.endpointUrl, {{{"op", "read"}, {"nodeIds", nodeIds}},
                                              {{"op", "read"}, {"nodeIds", nodeIds}, {"attribute", "DataType"}},
                                              {{"op", "read"}, {"nodeIds", nodeIds}, {"attribute", "ValueRank"}},
                                              {{"op", "read"}, {"nodeIds", nodeIds}, {"attribute", "ArrayDimensions"}}});
    ASSERT_EQ(r.size(), 4u);
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const json& expected = info.variable(names[i]);
        EXPECT_EQ(r[0].at("values")[i].at("status"), "Good");
        // The page scenarios write the Scenario variables, maybe while this test runs.
        if (names[i].rfind("Scenario.", 0) != 0) EXPECT_EQ(r[0].at("values")[i].at("value"), expected.at("value"));
        // The attribute arrives as a typed value inside a data value, hence the two steps through
        // "value". The Value attribute above is compared one level higher, so that its type is
        // checked along with its content.
        EXPECT_EQ(r[1].at("values")[i].at("value").at("value"), expected.at("dataType"));
        EXPECT_EQ(r[2].at("values")[i].at("value").at("value"), expected.at("valueRank"));
        const json& dims = r[3].at("values")[i].at("value").at("value");
        // A null and an empty list both mean that no dimensions are given, and both are turned
        // into null before the comparison. A real list such as [2,3] passes through unchanged.
        EXPECT_EQ(dims.is_null() || dims.empty() ? json() : dims, expected.at("arrayDimensions"));
    }
}

// Reads the type definitions in the first action and two option set properties in the second. The
// answers stand in the order of the requested node ids, so values[0] is the record, values[1] the
// level and values[2] the option set.
TEST(SharedServer, CustomDataTypesCarryTheirDefinitions) {
    const ServerInfo& info = shared();
    const json r = results(
        info.endpointUrl,
        {{{"op", "read"},
          {"attribute", "DataTypeDefinition"},
          {"nodeIds",
           {info.nodeId("DataType.InteropRecord"), info.nodeId("DataType.InteropLevel"),
            info.nodeId("DataType.InteropOptionSet")}}},
         {{"op", "read"},
          {"nodeIds",
           {info.nodeId("DataType.InteropFlags.OptionSetValues"), info.nodeId("DataType.InteropOptionSet.OptionSetLength")}}}});
    const json& record = r[0].at("values")[0].at("value").at("value");
    // Fatal, because the lookups below depend on this shape. A decoded structure is a "typeName"
    // with its members under "fields", so the record's own list is found at fields, then Fields,
    // and each entry repeats the nesting.
    ASSERT_EQ(record.at("typeName"), "StructureDefinition") << record.dump();
    EXPECT_EQ(record.at("fields").at("DefaultEncodingId"), info.nodeId("DataType.InteropRecord.DefaultBinary"));
    std::vector<std::string> fieldNames;
    for (const auto& f : record.at("fields").at("Fields")) fieldNames.push_back(f.at("fields").at("Name"));
    EXPECT_THAT(fieldNames, ::testing::ElementsAre("Id", "Name", "Value", "Samples", "Level"));
    // Index 3 is Samples, a one-dimensional array, and index 4 is Level, whose data type must
    // point at the enumeration checked next.
    EXPECT_EQ(record.at("fields").at("Fields")[3].at("fields").at("ValueRank"), 1);
    EXPECT_EQ(record.at("fields").at("Fields")[4].at("fields").at("DataType"), info.nodeId("DataType.InteropLevel"));

    const json& level = r[0].at("values")[1].at("value").at("value");
    ASSERT_EQ(level.at("typeName"), "EnumDefinition") << level.dump();
    std::map<std::string, std::string> enumValues;
    // The numbers are read as strings: OPC UA defines an enumeration field's value as Int64, which
    // a JavaScript number cannot always hold exactly. Collecting them in a map makes the order of
    // the fields irrelevant, unlike for the record.
    for (const auto& f : level.at("fields").at("Fields")) enumValues[f.at("fields").at("Name")] = f.at("fields").at("Value");
    EXPECT_EQ(enumValues, (std::map<std::string, std::string>{{"Off", "0"}, {"Low", "1"}, {"High", "5"}}));

    const json& optionSet = r[0].at("values")[2].at("value").at("value");
    EXPECT_EQ(optionSet.at("fields").at("BaseDataType"), "ns=0;i=12755");

    std::vector<std::string> flagNames;
    for (const auto& t : r[1].at("values")[0].at("value").at("value")) flagNames.push_back(t.at("text"));
    // The position of a name in OptionSetValues is its bit number, so the order is part of the
    // definition: Alpha is bit 0 and Delta bit 3.
    EXPECT_THAT(flagNames, ::testing::ElementsAre("Alpha", "Beta", "Gamma", "Delta"));
    EXPECT_EQ(r[1].at("values")[1].at("value"), json({{"type", "UInt32"}, {"value", 2}}));
}

// Four calls go out in one run, and a refused call is an answer and not a failed run: results()
// still expects exit code 0 although the last two have bad statuses. The Echo text leaves ASCII on
// purpose of the check, so a wrong encoding on either way would change it.
TEST(SharedServer, MethodsAnswerWithOutputsOrTheirStatus) {
    const ServerInfo& info = shared();
    const json r = results(info.endpointUrl,
                           {call("Add", {{{"type", "Double"}, {"value", 2}}, {{"type", "Double"}, {"value", 3.5}}}),
                            call("Echo", {{{"type", "String"}, {"value", "Grüße ω"}}}),
                            call("Fail", json::array()),
                            call("RaiseEvent", {{{"type", "UInt16"}, {"value", 0}}, {{"type", "String"}, {"value", "x"}}})});
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].at("status"), "Good");
    EXPECT_EQ(r[0].at("outputArguments"), json::array({{{"type", "Double"}, {"value", 5.5}}}));
    EXPECT_EQ(r[1].at("outputArguments"), json::array({{{"type", "String"}, {"value", "Grüße ω"}}}));
    // The expected code and name come from the info file, so the server can change the status it
    // fails with without an edit here.
    EXPECT_EQ(r[2].at("statusCode"), info.document.at("failStatus").at("code"));
    EXPECT_EQ(r[2].at("status"), info.document.at("failStatus").at("name"));
    // The first argument is the event's severity, and OPC UA allows 1 to 1000, so 0 is refused.
    EXPECT_EQ(r[3].at("status"), "BadOutOfRange");
}

TEST(SharedServer, SubscriptionDeliversCounterChangesAndEvents) {
    const ServerInfo& info = shared();
    // Names the event field with its namespace, for example "2:Sequence". The same string is the
    // key in the delivered events.
    const std::string sequenceField = std::to_string(info.namespaceIndex) + ":Sequence";
    // The process id sets this run's event apart from one raised by another test process on the
    // shared server.
    const std::string marker = "on demand " + std::to_string(::getpid());
    // The RaiseEvent call sits in the action's "then" list so that it runs while the subscription
    // is open. As an action of its own it would come after the subscription's 1.5 seconds, and its
    // event would be missed.
    const json r = results(
        info.endpointUrl,
        {{{"op", "subscribe"},
          {"nodeIds", {info.nodeId("Counter")}},
          {"events",
           {{"nodeId", "i=2253"},
            {"eventTypeId", info.nodeId("EventType")}, // the server may raise events of other types
            {"fields", {"EventType", "SourceNode", "Severity", "Message", sequenceField}}}},
          {"seconds", 1.5},
          {"then", {call("RaiseEvent", {{{"type", "UInt16"}, {"value", 777}}, {{"type", "String"}, {"value", marker}}})}}}});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].at("then")[0].at("status"), "Good");

    const json& changes = r[0].at("dataChanges");
    // Four values within 1.5 seconds give the loop at least three pairs to compare, so it cannot
    // pass without comparing anything.
    ASSERT_GE(changes.size(), 4u) << changes.dump();
    for (std::size_t i = 1; i < changes.size(); ++i) {
        // Strictly greater: a repeated or reordered value fails, while a gap in the count is
        // allowed.
        EXPECT_GT(changes[i].at("value").at("value"), changes[i - 1].at("value").at("value"));
    }

    const json& events = r[0].at("events");
    int onDemand = 0, periodic = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const json& e = events[i];
        EXPECT_EQ(e.at("EventType"), info.nodeId("EventType"));
        EXPECT_EQ(e.at("SourceNode"), info.nodeId("EventSource"));
        if (i > 0) {
            // The sequence must rise across both kinds of event, which shows that the on-demand
            // event and the periodic ones arrive in the order they were raised.
            EXPECT_GT(e.at(sequenceField), events[i - 1].at(sequenceField));
        }
        if (e.at("Message").at("text") == marker) {
            EXPECT_EQ(e.at("Severity"), 777);
            ++onDemand;
        } else {
            EXPECT_THAT(e.at("Message").at("text").get<std::string>(), HasSubstr("Periodic event"));
            ++periodic;
        }
    }
    // Exactly one, so both a lost and a doubly delivered event fail. For the periodic ones only a
    // minimum holds, since their number depends on timing.
    EXPECT_EQ(onDemand, 1) << events.dump();
    EXPECT_GE(periodic, 1) << events.dump();
}

TEST(SharedServer, HistoryReadReturnsTheStoredValues) {
    const ServerInfo& info = shared();
    const json r = results(info.endpointUrl,
                           {{{"op", "history"}, {"nodeId", info.nodeId("History")}, {"start", "2023-12-31T00:00:00Z"},
                             {"end", "2024-01-02T00:00:00Z"}, {"numValuesPerNode", 3}},
                            {{"op", "history"}, {"nodeId", info.nodeId("History")}, {"start", "2024-01-01T00:02:00Z"},
                             {"end", "2024-01-01T00:05:00Z"}}});
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].at("status"), "Good");
    // The requested range starts before 2024 and ends a day later, so it encloses all the stored
    // values and the answer must equal the whole list.
    EXPECT_EQ(r[0].at("values"), info.document.at("history"));
    EXPECT_EQ(r[0].at("calls"), 4); // 10 values, 3 per call: three continuation points
    const json& part = r[1].at("values");
    // The part runs from entry 2 to entry 4, three values and not four: the start time counts as
    // inside the range and the end time as outside.
    ASSERT_EQ(part.size(), 3u) << part.dump();
    EXPECT_EQ(part[0], info.document.at("history")[2]);
    EXPECT_EQ(part[2], info.document.at("history")[4]);
}

TEST(SharedServer, WritableAcceptsWritesAndReadOnlyRefusesThem) {
    const ServerInfo& info = shared();
    // 42.25 has an exact binary form, so the value read back can be compared for equality.
    const json value = {{"type", "Double"}, {"value", 42.25}};
    // The order of the actions is the test: write, read back, try the read-only node, read that
    // one, and last put Writable back to its info file value. Without the last write the shared
    // server would no longer match its info file.
    const json r = results(info.endpointUrl,
                           {{{"op", "write"}, {"nodeId", info.nodeId("Writable")}, {"value", value}},
                            {{"op", "read"}, {"nodeIds", {info.nodeId("Writable")}}},
                            {{"op", "write"}, {"nodeId", info.nodeId("ReadOnly")}, {"value", {{"type", "Int32"}, {"value", 8}}}},
                            {{"op", "read"}, {"nodeIds", {info.nodeId("ReadOnly")}}},
                            {{"op", "write"}, {"nodeId", info.nodeId("Writable")}, {"value", info.variable("Writable").at("value")}}});
    EXPECT_EQ(r[0].at("status"), "Good");
    EXPECT_EQ(r[1].at("values")[0].at("value"), value);
    // Only the "Bad" prefix is required. The read that follows proves that the refused write
    // changed nothing.
    EXPECT_THAT(r[2].at("status").get<std::string>(), ::testing::StartsWith("Bad"));
    EXPECT_EQ(r[3].at("values")[0].at("value"), info.variable("ReadOnly").at("value"));
    EXPECT_EQ(r[4].at("status"), "Good");
}

// Every secured endpoint, with a user-name identity.
class SecureEndpoint : public ::testing::TestWithParam<std::tuple<std::string, std::string>> {};

TEST_P(SecureEndpoint, OpensASessionAndReads) {
    const ServerInfo& info = shared();
    ClientOptions options;
    // Unpacks the parameter straight into the options. The policy comes first and the mode second,
    // as in the Combine below; both are strings, so swapping them would still compile.
    std::tie(options.policy, options.mode) = GetParam();
    options.user = info.account("user1");
    const json r = results(info.endpointUrl, {{{"op", "read"}, {"nodeIds", {info.nodeId("ReadOnly")}}}}, options);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].at("values")[0].at("value"), info.variable("ReadOnly").at("value"));
}

// Five policies times two modes give ten tests, named like "Basic256_Sign". "None" is left out
// because it has no signing mode; the Anonymous case below uses it.
INSTANTIATE_TEST_SUITE_P(AllPolicies, SecureEndpoint,
                         ::testing::Combine(::testing::Values("Basic128Rsa15", "Basic256", "Basic256Sha256",
                                                              "Aes128_Sha256_RsaOaep", "Aes256_Sha256_RsaPss"),
                                            ::testing::Values("Sign", "SignAndEncrypt")),
                         [](const auto& p) { return std::get<0>(p.param) + "_" + std::get<1>(p.param); });

// Identities other than user1: anonymous, the second account and the X.509 user certificate.
struct IdentityCase {
    // Becomes the test's name suffix, so it has to be unique and may hold only letters, digits and
    // underscores.
    std::string name;
    std::string policy;
    std::string mode;
    // Fills the user into the options, and doing nothing leaves the session anonymous. It is a
    // function because the cases are built when gtest registers the tests, while the server's
    // accounts are read only once a test runs.
    std::function<void(const ServerInfo&, ClientOptions&)> identity;
};

// gtest finds this by argument-dependent lookup and prints the name. Without it a failure would
// show the raw bytes of the struct.
void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }

class Identity : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(Identity, IsAccepted) {
    const ServerInfo& info = shared();
    ClientOptions options;
    options.policy = GetParam().policy;
    options.mode = GetParam().mode;
    GetParam().identity(info, options);
    const json r = results(info.endpointUrl, {{{"op", "read"}, {"nodeIds", {info.nodeId("ReadOnly")}}}}, options);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].at("values")[0].at("status"), "Good");
}

INSTANTIATE_TEST_SUITE_P(
    SharedServer, Identity,
    ::testing::Values(
        IdentityCase{"Anonymous", "None", "None", [](const ServerInfo&, ClientOptions&) {}},
        IdentityCase{"Admin", "Aes256_Sha256_RsaPss", "SignAndEncrypt",
                     [](const ServerInfo& i, ClientOptions& o) { o.user = i.account("admin"); }},
        IdentityCase{"X509", "Basic256Sha256", "Sign",
                     [](const ServerInfo& i, ClientOptions& o) {
                         // Certificate first, private key second; both are paths from the info
                         // file.
                         o.x509User = {i.x509UserCertificate, i.x509UserPrivateKey};
                     }}),
    [](const auto& p) { return p.param.name; });

TEST(SharedServerIdentity, WrongCredentialsAreRefused) {
    const ServerInfo& info = shared();
    // One wrong password for a known account, and one unknown account with user1's real password.
    // Both must give the same status, so the answer does not tell which part was wrong.
    for (const auto& account : {Account{"user1", "wrong"}, Account{"nobody", "password1"}}) {
        SCOPED_TRACE(account.userName);
        ClientOptions options;
        options.policy = "Basic256Sha256";
        options.mode = "SignAndEncrypt";
        options.user = account;
        // Not results(), which expects success. The action list is empty, so opening the session
        // is the only thing that can fail.
        const ProcessResult r = runOpcuaClient(info.endpointUrl, json::array(), options);
        // Exit code 1 is a run that failed and still printed its JSON document. Bad arguments give
        // 2 and no document, as the next test shows.
        EXPECT_EQ(r.exitCode, 1) << r.describe();
        const json doc = r.json();
        EXPECT_FALSE(doc.at("ok").get<bool>());
        EXPECT_THAT(doc.at("error").get<std::string>(), HasSubstr("BadUserAccessDenied"));
    }
}

TEST(NodeScripts, ReportExitCodesStderrAndTimeouts) {
    const ProcessResult bad = runNodeScript("opcua-client.mjs", {"--bogus"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_THAT(bad.err, HasSubstr("unknown argument: --bogus"));
    EXPECT_THROW(bad.json(), InteropError);

    NodeRunOptions quick;
    // The script is told to sleep for 60 seconds, so with 1.5 seconds allowed the timeout must
    // strike first. The actions travel through standard input, which is what "-" stands for.
    quick.timeout = 1500ms;
    quick.input = R"([{"op": "sleep", "seconds": 60}])";
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult slow =
        runNodeScript("opcua-client.mjs", {"--endpoint", shared().endpointUrl, "--actions-file", "-"}, quick);
    EXPECT_TRUE(slow.timedOut);
    EXPECT_EQ(slow.exitCode, -1);
    // Far below the 60 seconds of the sleep, so it proves that the child was ended and not waited
    // for, with ample room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

// Every entry of a folder, for a failure message.
std::vector<std::string> entriesOf(const std::filesystem::path &dir) {
    std::vector<std::string> entries;
    // The iterator throws when the folder does not exist, so callers create it first. Folders
    // count as entries too, so even an empty one left behind shows up.
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir)) entries.push_back(e.path().string());
    return entries;
}

// node-opcua clients keep their certificates in the folder the harness names (ZO_FIXTURE_PKI) or, without one, in
// a temporary folder they remove when they exit, also when ended by a signal: nothing in the user's home folder
// (node-opcua's default PKI is there), nothing left in the temporary folder.
TEST(NodeScripts, KeepTheirPkiOutOfTheHomeFolder) {
    // The process id keeps test processes that run at the same time out of each other's folders.
    const std::filesystem::path base = workDir() / "empty-home" / std::to_string(::getpid());
    std::filesystem::remove_all(base);
    const std::filesystem::path home = base / "home", tmp = base / "tmp";
    const std::string endpoint = shared().endpointUrl;
    const std::string fixturePki = (interopDir() / "lib" / "fixture-pki.mjs").string();
    std::filesystem::create_directories(base);
    // Makes its client certificate, then ends itself with SIGTERM, which it does not handle.
    const std::filesystem::path terminated = base / "terminated.mjs";
    // The stream is a temporary, so the file is closed at the end of this statement, before Node
    // reads it. The script lies outside any node_modules, so createRequire resolves node-opcua
    // from the path it is given. The interval keeps the process alive until its own signal
    // arrives.
    std::ofstream(terminated) << "import { createRequire } from 'node:module';\n"
                                 "import { pathToFileURL } from 'node:url';\n"
                                 "const require = createRequire('"
                              << (nodeModulesDir() / "noop.js").string()
                              << "');\n"
                                 "const ua = require('node-opcua');\n"
                                 "const { fixtureClientPkiOptions } = await import(pathToFileURL('"
                              << fixturePki
                              << "').href);\n"
                                 "const client = ua.OPCUAClient.create({ endpointMustExist: false,\n"
                                 "    ...(await fixtureClientPkiOptions(ua.OPCUACertificateManager)) });\n"
                                 "await client.connect('"
                              << endpoint
                              << "');\n"
                                 "await client.disconnect();\n"
                                 "setInterval(() => {}, 1000);\n"
                                 "process.kill(process.pid, 'SIGTERM');\n";
    struct Case {
        // Borrowed: for the last case it points into the path "terminated", which must outlive the
        // table.
        const char *script;
        std::vector<std::string> args;
        int exitCode = 0;
        int exitCodeWithoutFolder = 0; // a signal ends it through exit, which removes the temporary folder
    } const cases[] = {
        {"server-check.mjs", {"--endpoint", endpoint, "--check", "read", "--node", "i=2255"}},
        {"opcua-client.mjs", {"--endpoint", endpoint, "--actions", "[]"}},
        {"../stack/test_runtime_fixture.mjs", {"--endpoint", endpoint}},
        {"../mcp/bench/mcp-sdk-load.mjs",
         {"opcua-server", "--modules", nodeModulesDir().string(), "--endpoint", endpoint}},
        {terminated.c_str(), {}, -1, 128 + SIGTERM},
    };
    // Each script runs under both conditions. Only the self-terminating one differs in exit code:
    // -1 when the signal ends it directly, and 128 + 15 = 143 when the clean-up handler exits for
    // it.
    for (const bool harnessFolder : {true, false}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.script) + (harnessFolder ? " in the harness's folder" : " without one"));
            // Both folders are made anew for each run, so a leftover is blamed on the script that
            // wrote it.
            std::filesystem::remove_all(home);
            std::filesystem::remove_all(tmp);
            std::filesystem::create_directories(home);
            std::filesystem::create_directories(tmp);
            NodeRunOptions options;
            // Node takes its home and temporary folders from these two variables, so whatever a
            // script drops there lands where it is counted.
            options.environment = {{"HOME", home.string()}, {"TMPDIR", tmp.string()}};
            if (!harnessFolder) options.environment.emplace_back("ZO_FIXTURE_PKI", std::nullopt);
            const ProcessResult r = runNodeScript(c.script, c.args, options);
            EXPECT_EQ(r.exitCode, harnessFolder ? c.exitCode : c.exitCodeWithoutFolder) << r.describe();
            EXPECT_THAT(entriesOf(home), ::testing::IsEmpty());
            EXPECT_THAT(entriesOf(tmp), ::testing::IsEmpty());
        }
    }
    std::filesystem::remove_all(base);
}

// Ports handed to the fixture servers come from below the ephemeral range, where the outgoing connections of the
// tests beside them never land, and a server can listen on each.
TEST(PrivateServer, FreePortsLieBelowTheEphemeralRangeAndCanBeListenedOn) {
    // The usual Linux lower bound, used when the file cannot be opened. The file holds the lower
    // and the upper bound, and only the first is read.
    unsigned ephemeral = 32768;
    if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> ephemeral;
    std::set<std::uint16_t> seen;
    for (int i = 0; i < 20; ++i) {
        const std::uint16_t port = zo::interop::freeLoopbackTcpPort();
        EXPECT_LT(port, ephemeral);
        seen.insert(port);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        // No SO_REUSEADDR is set, so this bind is at least as strict as a server that sets it.
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0) << port;
        EXPECT_EQ(::listen(fd, 1), 0) << port;
        ::close(fd);
    }
    // At least 11 different ports in 20 draws. Repeats are allowed, because a port is free again
    // once its socket is closed.
    EXPECT_GT(seen.size(), 10u) << "the ports are not spread";
}

// Follows one server through start, kill, restart and stop. The first info is kept as a copy, so
// that the second can be compared with it after the process has changed.
TEST(PrivateServer, StartsKillsAndRestartsOnTheSamePort) {
    PrivateServer server;
    const ServerInfo first = server.start();
    EXPECT_NE(first.port, 0);
    EXPECT_EQ(server.port(), first.port);
    EXPECT_TRUE(processAlive(first.pid));
    // Searching from position 0 only makes this a prefix test: the PKI must lie inside this
    // server's own folder.
    EXPECT_TRUE(first.pkiFolder.string().rfind(server.directory().string(), 0) == 0);
    EXPECT_TRUE(acceptsConnections(first.port));

    server.kill();
    EXPECT_FALSE(server.running());
    EXPECT_FALSE(processAlive(first.pid));
    EXPECT_FALSE(acceptsConnections(first.port));

    const ServerInfo second = server.restart();
    EXPECT_EQ(second.port, first.port);
    EXPECT_EQ(second.endpointUrl, first.endpointUrl);
    EXPECT_NE(second.pid, first.pid);
    EXPECT_EQ(second.serverCertificate, first.serverCertificate); // same PKI: clients keep their trust
    ClientOptions secure;
    secure.policy = "Basic256Sha256";
    secure.mode = "SignAndEncrypt";
    const json read = {{{"op", "read"}, {"nodeIds", {second.nodeId("ReadOnly")}}}};
    // The return value is not needed, since the checks inside results() do the work. A signed and
    // encrypted session shows that the kept certificate still works after the kill.
    results(second.endpointUrl, read, secure);

    server.stop();
    EXPECT_FALSE(server.running());
    EXPECT_FALSE(acceptsConnections(second.port));
    // A stopped server leaves no info file, so nobody can read the address of a process that is
    // gone.
    EXPECT_FALSE(std::filesystem::exists(server.directory() / "info.json"));
}

TEST(PrivateServer, StartFailureCarriesTheServerLog) {
    // Hold a loopback port so the server cannot listen on it.
    const int fd = listenOnLoopback();
    PrivateServer::Options options;
    // Asks for exactly the port held above. The descriptor has to stay open until start() has
    // failed, or the server could take the port.
    options.port = localPort(fd);
    PrivateServer server(options);
    try {
        server.start();
        // Records the failure without leaving the test, so the descriptor is still closed at the
        // end.
        ADD_FAILURE() << "the server started on a port in use";
    } catch (const InteropError& e) {
        // Node's own error name, which can reach the exception only through the server's output.
        EXPECT_THAT(e.what(), HasSubstr("EADDRINUSE"));
    }
    EXPECT_FALSE(server.running());
    ::close(fd);
}

// A script of a test's own: its ready line is found after other output on either stream; one that exits or
// stays silent fails with its last lines of both streams, within the time it was given; each has a folder of
// its own, named to it for its PKI.
TEST(ReadyLine, IsFoundAmongOtherOutputAndAFailureCarriesTheLastLines) {
    const std::filesystem::path dir = workDir() / "ready-line-scripts";
    std::filesystem::create_directories(dir);
    // Writes a script and returns its path. The stream is closed before the return, so the file is
    // complete when Node starts.
    auto script = [&](const std::string &name, const std::string &body) {
        std::ofstream(dir / name) << body;
        return dir / name;
    };
    {
        // The noise is chosen to look like JSON: one line begins with a bracket, another contains
        // a brace. The line with the object must be picked all the same, and the output that goes
        // on afterwards must not disturb it.
        const ReadyLineProcess ready(
            script("noisy.mjs", "console.log('[NODE-OPCUA-W06] a warning');\nconsole.error('on stderr');\n"
                                "console.log('not {json');\n"
                                "console.log(JSON.stringify({ endpointUrl: 'x', pki: process.env.ZO_FIXTURE_PKI }));\n"
                                "setInterval(() => console.log('more output'), 10);\n"),
            {});
        EXPECT_EQ(ready.ready().value("endpointUrl", ""), "x");
        EXPECT_EQ(ready.ready().value("pki", ""), (ready.directory() / "pki").string());
        EXPECT_TRUE(std::filesystem::is_directory(ready.directory() / "pki"));
    }
    struct Case {
        const char *name;
        const char *body;
        const char *message;
    } const cases[] = {
        {"exits.mjs", "console.log('listening soon');\nconsole.error('Error: EACCES');\nprocess.exit(3);\n",
         "exited (code 3) before its ready line"},
        {"silent.mjs",
         "console.log('listening soon');\nconsole.error('Error: EACCES');\nsetInterval(() => {}, 1000);\n",
         "printed no ready line within 3000 ms"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto started = std::chrono::steady_clock::now();
        try {
            // The constructor itself waits for the ready line, so the failure comes from here. The
            // limit of 3 seconds appears in the expected message as 3000 ms.
            const ReadyLineProcess process(script(c.name, c.body), {}, {.startTimeout = 3s});
            ADD_FAILURE() << "no failure";
        } catch (const InteropError &e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message));
            EXPECT_THAT(e.what(), HasSubstr("--- stdout:\nlistening soon"));
            EXPECT_THAT(e.what(), HasSubstr("--- stderr:\nError: EACCES"));
        }
        // Wide enough for a slow machine, yet it fails if the silent script, which never exits by
        // itself, is waited for without a limit.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    }
}

} // namespace
