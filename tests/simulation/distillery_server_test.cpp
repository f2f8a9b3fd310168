// The distillery server in process: options, address space with the companion models, the binding, the main
// routine's ends, and the DEXPI subset against the published model.
#include <zenk/orvel/simulation/CompanionModels.hpp>
#include <zenk/orvel/simulation/DistilleryBinding.hpp>
#include <zenk/orvel/simulation/DistilleryServer.hpp>

#include "interop_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>

namespace zenk::orvel {
namespace {

using namespace distillery;

// Result of one parse with the text it printed. The tests look at exitCode where goOn is false,
// that is, where the parser ends the run.
struct ParseOutcome {
    bool goOn;
    int exitCode;
    DistilleryOptions options;
    std::string out, err;
};

// Builds an argument vector as main receives it: program name first, null pointer last and not
// counted in argc. args is taken by value because argv points into its strings, so it must not
// change once the pointers are collected.
ParseOutcome parse(std::vector<std::string> args) {
    args.insert(args.begin(), "zenk-orvel");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Value initialisation gives goOn and exitCode a defined value even if the parser leaves one
    // of them unwritten.
    ParseOutcome r{};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.goOn = parseDistilleryOptions(static_cast<int>(args.size()), argv.data(), r.options, r.exitCode);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

TEST(DistilleryOptions, ErrorsEndTheRunWithTheirText) {
    // The messages quote the argument as typed, not the converted number. A value has to be a
    // separate argument, so --port=4840 counts as unknown. Parsing ends at the first error, which
    // is why --bogus wins over the --help behind it.
    const struct {
        std::vector<std::string> args;
        std::string err;
        int exitCode;
    } cases[] = {
        {{"--port", "0"}, "--port must be in 1..65535, got 0\n", 1},
        {{"--port", "65536"}, "--port must be in 1..65535, got 65536\n", 1},
        {{"--port", "-1"}, "--port must be in 1..65535, got -1\n", 1},
        {{"--port", "abc"}, "--port must be in 1..65535, got abc\n", 1},
        {{"--sim-speed", "0"}, "--sim-speed must be > 0, got 0\n", 1},
        {{"--sim-speed", "-2"}, "--sim-speed must be > 0, got -2\n", 1},
        {{"--sim-speed", "abc"}, "--sim-speed must be > 0, got abc\n", 1},
        {{"--sim-speed", "inf"}, "--sim-speed must be > 0, got inf\n", 1},
        {{"--sim", "--port"}, "--port requires a value\n", 1},
        {{"--port=4840"}, "Unknown argument: --port=4840\n\n", 1},
        {{"--bogus", "--help"}, "Unknown argument: --bogus\n\n", 1},
        {{"--quiet", "--help"}, "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.front());
        const ParseOutcome r = parse(c.args);
        EXPECT_FALSE(r.goOn);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.err, c.err);
        // Help and an unknown argument both print the usage on standard output, while the error
        // itself goes to standard error. rfind with position 0 tests for a prefix, so the option
        // list after the first line can change freely.
        if (c.err.rfind("Unknown", 0) == 0 || c.exitCode == 0) {
            EXPECT_EQ(r.out.rfind("Usage: zenk-orvel [options]\n", 0), 0u);
        }
    }
}

TEST(DistilleryOptions, ValuesAreTakenAndLaterOnesWin) {
    const ParseOutcome r =
        parse({"--port", "4841x", "--sim", "--sim-speed", "150", "--port", "4842", "--quiet", "--localhost-only"});
    ASSERT_TRUE(r.goOn) << r.err;
    EXPECT_EQ(r.options.port, 4842);
    EXPECT_TRUE(r.options.sim);
    // The parser takes any finite speed above 0, so 150 passes here. The upper bound of 100 is
    // applied later, when the main routine starts the simulation.
    EXPECT_EQ(r.options.simSpeed, 150);
    EXPECT_TRUE(r.options.quiet);
    EXPECT_TRUE(r.options.localhostOnly);
    EXPECT_FALSE(r.options.allowRemote);
    // Conversion stops at the first character that is not a digit: 4841x gives 4841, whereas abc
    // has no leading number and is refused in the test above.
    EXPECT_EQ(parse({"--port", "4841x"}).options.port, 4841);
    EXPECT_TRUE(parse({"--allow-remote"}).options.allowRemote);
}

// A server with the companion models, the address space and the instruments, not started.
struct Distillery {
    // The server is never started in these tests, so the port number does not matter and several
    // instances can follow one another without a conflict.
    zenk::Server server{zenk::ServerConfig(zenk::UInt16(0))};
    // The address space is built with a pointer to this flag; as a member it lives as long as the
    // fixture that holds the server.
    bool shutdown = false;
    DistilleryTypeMap types;

    // The order matters: loading the models yields the type map that the address space is built
    // with, and the instruments refer to nodes of that address space, so they come last. Without
    // companions the map stays empty.
    explicit Distillery(bool companions = true, double speed = 1.0) {
        if (companions) types = loadCompanionModels(server);
        buildDistilleryAddressSpace(server, &shutdown, speed, types);
        if (companions) addCompanionInstruments(server);
    }
    zenk::Variant value(unsigned int id) { return server.readValue(zenk::NodeId(kNamespace, id)); }
    // Browses the forward HasTypeDefinition reference. A node has one such reference; with none or
    // several the result stays a default node id, so the comparison in the calling test fails
    // instead of using an arbitrary entry.
    zenk::NodeId typeDefinition(const zenk::NodeId &node) {
        UA_BrowseDescription bd;
        UA_BrowseDescription_init(&bd);
        bd.nodeId = node;
        bd.referenceTypeId = UA_NODEID_NUMERIC(0, UA_NS0ID_HASTYPEDEFINITION);
        bd.browseDirection = UA_BROWSEDIRECTION_FORWARD;
        bd.resultMask = UA_BROWSERESULTMASK_ALL;
        // The 0 is the limit on returned references and means no limit, so the result is complete
        // and no continuation call is needed. The result owns memory and has to be cleared after
        // the last use of its entries.
        UA_BrowseResult r = UA_Server_browse(server.handle(), 0, &bd);
        zenk::NodeId out;
        if (r.referencesSize == 1) out = zenk::NodeId(r.references[0].nodeId.nodeId);
        UA_BrowseResult_clear(&r);
        return out;
    }
    // Tells whether source has a forward reference of exactly this type to target. The initialised
    // description leaves includeSubtypes off, so a reference of a derived type does not count.
    bool hasForwardReference(const zenk::NodeId &source, const zenk::NodeId &type, const zenk::NodeId &target) {
        UA_BrowseDescription bd;
        UA_BrowseDescription_init(&bd);
        bd.nodeId = source;
        bd.referenceTypeId = type;
        bd.browseDirection = UA_BROWSEDIRECTION_FORWARD;
        bd.resultMask = UA_BROWSERESULTMASK_ALL;
        UA_BrowseResult r = UA_Server_browse(server.handle(), 0, &bd);
        bool found = false;
        for (size_t i = 0; i < r.referencesSize; ++i) found |= UA_NodeId_equal(&r.references[i].nodeId.nodeId, &target);
        UA_BrowseResult_clear(&r);
        return found;
    }
    // The server assigns namespace indexes when the models are loaded, so tests look them up by
    // URI instead of writing them as constants.
    UA_UInt16 ns(const char *uri) { return namespaceIndexOf(server, uri); }
};

double asDouble(const zenk::Variant &v) { return v.scalar<UA_Double>(); }

TEST(DistilleryAddressSpace, WithoutTypeMapEveryNodeHasTheBaseType) {
    // The speed 2.5 differs from the default 1.0, so the check below proves that the constructor
    // argument reaches the node.
    Distillery d(false, 2.5);
    EXPECT_EQ(d.typeDefinition(zenk::NodeId(kNamespace, kSystem)), zenk::NodeId(0, UA_NS0ID_BASEOBJECTTYPE));
    EXPECT_EQ(d.typeDefinition(zenk::NodeId(kNamespace, kSetpoint)), zenk::NodeId(0, UA_NS0ID_BASEDATAVARIABLETYPE));
    EXPECT_EQ(asDouble(d.value(kSimulationSpeed)), 2.5);
    EXPECT_EQ(d.value(kState).scalar<UA_String>(), zenk::String("Idle"));
    // UA_DateTime counts steps of 100 ns from the year 1601. The Unix epoch lies 11,644,473,600 s
    // later, times 10,000,000 steps per second, which is the expected number. The type is asserted
    // first because the data pointer is untyped.
    const zenk::Variant epoch = d.value(kLastEventTime);
    ASSERT_EQ(epoch.type(), &UA_TYPES[UA_TYPES_DATETIME]);
    EXPECT_EQ(*static_cast<const UA_DateTime *>(epoch.data()), 116444736000000000LL);
    EXPECT_EQ(d.server.readAccessLevel(zenk::NodeId(kNamespace, kState)), UA_ACCESSLEVELMASK_READ);
    EXPECT_EQ(d.server.readAccessLevel(zenk::NodeId(kNamespace, kHeater)),
              UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE);
}

TEST(CompanionModels, TypesUnitsInstrumentsAndReferencesAreThoseOfThePublishedModels) {
    Distillery d;
    const UA_UInt16 di = d.ns(companion::kDiUri), dexpi = d.ns(companion::kDexpiUri),
                    padim = d.ns(companion::kPadimUri);
    const struct {
        unsigned int node;
        zenk::NodeId type;
    } types[] = {
        {kSystem, zenk::NodeId(dexpi, 1300)},     {kIdentification, zenk::NodeId(di, 1005)},
        {kSetpoint, zenk::NodeId(0, 17570)},      {kKettle, zenk::NodeId(dexpi, 1425)},
        {kKettleLevel, zenk::NodeId(1, 3002)},    {kTemperature, zenk::NodeId(1, 3001)},
        {kDistillate, zenk::NodeId(dexpi, 1663)}, {1511, zenk::NodeId(dexpi, 1845)},
        {1513, zenk::NodeId(dexpi, 1557)},        {1701, zenk::NodeId(padim, 1009)},
        {1711, zenk::NodeId(padim, 1021)},        {1721, zenk::NodeId(padim, 1022)},
    };
    // Each row pairs a node with its type definition. Level and temperature use types in namespace
    // 1, while the other companion types carry the looked-up index of their model.
    for (const auto &t : types) {
        SCOPED_TRACE(t.node);
        EXPECT_EQ(d.typeDefinition(zenk::NodeId(kNamespace, t.node)), t.type);
    }
    // Units: the EUInformation of Temperature and the ranges.
    UA_BrowsePathResult units = UA_Server_browseSimplifiedBrowsePath(
        d.server.handle(), UA_NODEID_NUMERIC(1, kTemperature), 1,
        std::vector{UA_QUALIFIEDNAME(0, const_cast<char *>("EngineeringUnits"))}.data());
    // The assertion leaves the test before targets[0] is touched on an empty result. The target's
    // node id belongs to the result, so the value is read before the result is cleared.
    ASSERT_EQ(units.targetsSize, 1u);
    zenk::Variant eu = d.server.readValue(zenk::NodeId(units.targets[0].targetId.nodeId));
    UA_BrowsePathResult_clear(&units);
    ASSERT_TRUE(eu.isScalar());
    const auto *info = static_cast<const UA_EUInformation *>(eu.data());
    EXPECT_EQ(info->unitId, 4408652);
    EXPECT_EQ(zenk::String(info->displayName.text).toStdString(), "\u00b0C");

    // The transmitter mirrors Kettle Temperature; with an index range it has no data.
    const zenk::NodeId measurement(kNamespace, 1721);
    // The browse name is qualified with the namespace of its model; the same text under another
    // index would not match and the path would have no target.
    UA_QualifiedName signalName = UA_QUALIFIEDNAME(padim, const_cast<char *>("AnalogSignal"));
    UA_BrowsePathResult sig = UA_Server_browseSimplifiedBrowsePath(d.server.handle(), measurement, 1, &signalName);
    ASSERT_EQ(sig.targetsSize, 1u);
    zenk::NodeId signal(sig.targets[0].targetId.nodeId);
    UA_BrowsePathResult_clear(&sig);
    // No model or binding is attached here, so 20 is the temperature that the address space starts
    // with, seen through the transmitter.
    EXPECT_EQ(asDouble(d.server.readValue(signal)), 20.0);
    UA_ReadValueId item;
    UA_ReadValueId_init(&item);
    item.nodeId = signal;
    item.attributeId = UA_ATTRIBUTEID_VALUE;
    // UA_STRING wraps the literal without copying it, so item must not be cleared. The read goes
    // to the C function because it returns the status of a ranged read as data that can be
    // compared.
    item.indexRange = UA_STRING(const_cast<char *>("0"));
    UA_DataValue ranged = UA_Server_read(d.server.handle(), &item, UA_TIMESTAMPSTORETURN_NEITHER);
    EXPECT_EQ(ranged.status, UA_STATUSCODE_BADINDEXRANGENODATA);
    UA_DataValue_clear(&ranged);

    const zenk::NodeId hasComponent(0, UA_NS0ID_HASCOMPONENT), association(dexpi, 1058);
    EXPECT_TRUE(d.hasForwardReference(zenk::NodeId(1, 1511), hasComponent, zenk::NodeId(1, kFillValve)));
    EXPECT_TRUE(d.hasForwardReference(zenk::NodeId(1, 1511), association, zenk::NodeId(1, kKettle)));
    EXPECT_TRUE(d.hasForwardReference(zenk::NodeId(1, kKettle), association, zenk::NodeId(1, kDistillate)));
    EXPECT_TRUE(
        d.hasForwardReference(zenk::NodeId(di, 5001), zenk::NodeId(0, UA_NS0ID_ORGANIZES), zenk::NodeId(1, 1702)));
    // The dictionary entry hangs on the temperature type 3001, not on the Temperature variable
    // itself.
    EXPECT_TRUE(
        d.hasForwardReference(zenk::NodeId(1, 3001), zenk::NodeId(0, UA_NS0ID_HASDICTIONARYENTRY),
                              zenk::NodeId(d.ns(companion::kIrdiUri), zenk::String(companion::kTemperatureEntry))));
}

TEST(DistilleryBinding, FirstPassPublishesAllAndRecordsTheIdleEvent) {
    Distillery d;
    DistilleryModel model;
    // The binding works on both the server and the model, so it is declared last and destroyed
    // first. No thread runs in these tests: state moves on when step or synchronize is called.
    DistilleryBinding binding(d.server, model, true);
    binding.synchronize();
    EXPECT_EQ(d.value(kEventCount).scalar<UA_Int32>(), 1);
    EXPECT_EQ(d.value(kLastEventMessage).scalar<UA_String>(),
              zenk::String("cycle 0: Kettle empty: idle, awaiting next batch"));
    EXPECT_EQ(d.value(kLastEventState).scalar<UA_String>(), zenk::String("Idle"));
    // The model has not moved since the first pass, so a second pass must not record the same
    // state as a new event.
    binding.synchronize();
    EXPECT_EQ(d.value(kEventCount).scalar<UA_Int32>(), 1);
}

TEST(DistilleryBinding, ClientWritesActOrAreWrittenBack) {
    // One client write and what has to be true after the next pass, both in the model and in the
    // nodes. Rows whose write is refused or ignored expect the starting values, speed 1.0 with
    // both switches off.
    struct Case {
        const char *name;
        unsigned int node;
        zenk::Variant written;
        double modelSpeed;   // what the model runs at afterwards
        bool manual, heater; // what the model's state shows afterwards
        double shownSpeed;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"speed 5 is taken", kSimulationSpeed, zenk::Variant(5.0), 5.0, false, false, 5.0},
        {"speed 0.05 is refused", kSimulationSpeed, zenk::Variant(0.05), 1.0, false, false, 1.0},
        {"speed 500 is refused", kSimulationSpeed, zenk::Variant(500.0), 1.0, false, false, 1.0},
        {"speed NaN is refused", kSimulationSpeed, zenk::Variant(nan), 1.0, false, false, 1.0},
        {"null speed is refused", kSimulationSpeed, zenk::Variant(), 1.0, false, false, 1.0},
        {"heater without manual control is ignored", kHeater, zenk::Variant(true), 1.0, false, false, 1.0},
        {"null heater is ignored", kHeater, zenk::Variant(), 1.0, false, false, 1.0},
        {"manual control on", kManualControl, zenk::Variant(true), 1.0, true, false, 1.0},
        {"null manual control is ignored", kManualControl, zenk::Variant(), 1.0, false, false, 1.0},
    };
    // Each row gets its own server, model and binding, so that a speed or mode taken in one row
    // cannot change the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Distillery d;
        DistilleryModel model;
        DistilleryBinding binding(d.server, model, true);
        // This pass publishes the model's starting values, so the write that follows lands on a
        // known state.
        binding.synchronize();
        auto written = d.server.tryWriteValue(zenk::NodeId(kNamespace, c.node), c.written);
        ASSERT_TRUE(written.hasValue()) << "the server takes the value, null included";
        // The write itself succeeds even for a value the model refuses. This pass settles it: the
        // value is either handed to the model or replaced in the node by the model's own, as the
        // comparisons of both sides show.
        binding.synchronize();
        EXPECT_EQ(model.snapshot().speed, c.modelSpeed);
        EXPECT_EQ(model.snapshot().manualControl, c.manual);
        EXPECT_EQ(model.snapshot().heater, c.heater);
        EXPECT_EQ(asDouble(d.value(kSimulationSpeed)), c.shownSpeed);
        EXPECT_EQ(d.value(kHeater).scalar<UA_Boolean>(), c.heater);
        EXPECT_EQ(d.value(kManualControl).scalar<UA_Boolean>(), c.manual);
        // The pass after a refused or null value still publishes the process: no stall.
        if (c.manual) continue;
        // A 10 s step takes an idle model to Filling. Rows under manual control have left the loop
        // body by now, since manual control freezes the state.
        model.step(10, false);
        binding.synchronize();
        EXPECT_EQ(d.value(kState).scalar<UA_String>(), zenk::String("Filling"));
    }
}

TEST(DistilleryBinding, ManualControlAndHeaterInOnePassSwitchTheHeaterOn) {
    Distillery d;
    DistilleryModel model;
    DistilleryBinding binding(d.server, model, true);
    binding.synchronize();
    d.server.writeValue(zenk::NodeId(kNamespace, kManualControl), zenk::Variant(true));
    d.server.writeValue(zenk::NodeId(kNamespace, kHeater), zenk::Variant(true));
    // Both writes are picked up in the same pass, so manual control has to take effect before the
    // heater is looked at; otherwise the heater would be ignored as it is without manual control.
    // The fill valve was not written and stays closed.
    binding.synchronize();
    EXPECT_TRUE(model.snapshot().manualControl);
    EXPECT_TRUE(model.snapshot().heater);
    EXPECT_FALSE(model.snapshot().fillValve);
    EXPECT_TRUE(d.value(kHeater).scalar<UA_Boolean>());
}

// The console lines of the output: without the server's own log lines ("<time> <level>/<category>\t...").
std::string consoleLines(const std::string &out) {
    // Matches a first word without blanks, then level, slash, category and a tab. A line such as
    // "Server stopped." has no such part and is kept. The static expression is compiled once for
    // the calls.
    static const std::regex logLine(R"(^\S+ (trace|debug|info|warn|error|fatal)/\w+\t.*)");
    std::istringstream in(out);
    std::string line, kept;
    while (std::getline(in, line))
        if (!std::regex_match(line, logLine)) kept += line + "\n";
    return kept;
}

// Runs the main routine in process; `out` holds the console lines only.
int runServer(std::vector<std::string> args, bool &readyCalled, std::string &out, std::string &err) {
    args.insert(args.begin(), "zenk-orvel");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    readyCalled = false;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The first callback records that the server reported ready. The second answers true at once,
    // which lets the run end in order without a signal or a client.
    const int code = runDistilleryServer(
        static_cast<int>(args.size()), argv.data(), [&readyCalled] { readyCalled = true; }, [] { return true; },
        loadCompanionModels, addCompanionInstruments);
    out = consoleLines(testing::internal::GetCapturedStdout());
    err = testing::internal::GetCapturedStderr();
    return code;
}

TEST(DistilleryServerMain, EndsInOrderOrWithItsErrorLine) {
    const std::string port = std::to_string(zo::interop::freeLoopbackTcpPort());
    bool ready = false;
    std::string out, err;
    // Speed 150 passes the option parser but not the simulation's range, so the routine ends with
    // its error line before it reports ready.
    EXPECT_EQ(runServer({"--sim", "--sim-speed", "150", "--port", port}, ready, out, err), 1);
    EXPECT_EQ(err, "Error: sim speed must be between 0.1 and 100\n");
    EXPECT_FALSE(ready);

    // Quiet mode drops the line with the address but keeps the closing line, hence the exact
    // comparison. Without quiet, the run below checks just the beginning of the output.
    EXPECT_EQ(runServer({"--quiet", "--port", port}, ready, out, err), 0) << err;
    EXPECT_TRUE(ready);
    EXPECT_EQ(out, "Server stopped.\n");

    EXPECT_EQ(runServer({"--port", port}, ready, out, err), 0) << err;
    EXPECT_EQ(out.rfind("Server running at opc.tcp://localhost:" + port + "\n", 0), 0u) << out;
}

TEST(DistilleryServerMain, StartupFailureReportsTheLibraryMessageWithoutReady) {
    // Another listener on the port: the server cannot listen on it.
    const UA_UInt16 taken = static_cast<UA_UInt16>(zo::interop::freeLoopbackTcpPort());
    // The blocker listens on the same localhost address that the routine will use. The
    // configuration is moved into the server, so it is not to be used after that.
    zenk::ServerConfig config(taken);
    std::vector<zenk::String> urls{zenk::String("opc.tcp://localhost:" + std::to_string(taken))};
    config.setServerUrls(zenk::array<zenk::String>(zenk::span<const zenk::String>(urls)));
    zenk::Server blocker(std::move(config));
    blocker.startup();
    bool ready = true;
    std::string out, err;
    EXPECT_EQ(runServer({"--quiet", "--port", std::to_string(taken)}, ready, out, err), 1);
    EXPECT_FALSE(ready);
    // The status text that follows the prefix is left open here; the fixed part shows that the
    // failure came through the routine's own error line.
    EXPECT_NE(err.find("Error: Server startup failed"), std::string::npos) << err;
    blocker.shutdown();
}

// The published DEXPI model (reference data, not part of the build) must agree with our subset on every node
// it holds: node id, browse name, node class, abstractness or symmetry, and every reference.
struct NodeRecord {
    // One node as comparable text. flags holds the attributes IsAbstract and Symmetric as written,
    // joined by a slash, so an absent attribute stays empty. The set makes the order of references
    // irrelevant.
    std::string nodeClass, browseName, flags;
    std::set<std::string> references; // "type|forward|target"
};

// Reads a nodeset file into records keyed by node id. A file that cannot be parsed gives an empty
// map, so the caller has to check for that.
std::map<std::string, NodeRecord> readNodeset(const std::string &path) {
    std::map<std::string, NodeRecord> nodes;
    xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
    if (!doc) return nodes;
    // A missing attribute comes back as null and becomes an empty string. libxml2 allocates the
    // text it returns, so it is freed after the copy.
    auto attr = [](xmlNodePtr n, const char *name) {
        xmlChar *v = xmlGetProp(n, reinterpret_cast<const xmlChar *>(name));
        std::string s = v ? reinterpret_cast<const char *>(v) : "";
        xmlFree(v);
        return s;
    };
    // Aliases are resolved in the same pass that reads the nodes, so the Aliases element has to
    // stand before them in the file.
    std::map<std::string, std::string> aliases;
    for (xmlNodePtr n = xmlDocGetRootElement(doc)->children; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        const std::string tag = reinterpret_cast<const char *>(n->name);
        if (tag == "Aliases")
            for (xmlNodePtr a = n->children; a; a = a->next)
                if (a->type == XML_ELEMENT_NODE) {
                    xmlChar *t = xmlNodeGetContent(a);
                    aliases[attr(a, "Alias")] = reinterpret_cast<const char *>(t);
                    xmlFree(t);
                }
        // Node elements are recognised by the prefix UA, such as UAObjectType. Other children of
        // the root, the alias table included, end here.
        if (tag.rfind("UA", 0) != 0) continue;
        NodeRecord r{tag, attr(n, "BrowseName"), attr(n, "IsAbstract") + "/" + attr(n, "Symmetric"), {}};
        for (xmlNodePtr c = n->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE || std::string(reinterpret_cast<const char *>(c->name)) != "References")
                continue;
            for (xmlNodePtr ref = c->children; ref; ref = ref->next) {
                if (ref->type != XML_ELEMENT_NODE) continue;
                xmlChar *t = xmlNodeGetContent(ref);
                // The type becomes a node id if the file defines an alias for it and otherwise
                // stays as written. A reference counts as forward unless IsForward is "false", so
                // a typical record reads "i=45|inverse|i=58".
                std::string type = attr(ref, "ReferenceType");
                if (aliases.count(type)) type = aliases[type];
                r.references.insert(type + "|" + (attr(ref, "IsForward") == "false" ? "inverse" : "forward") + "|" +
                                    reinterpret_cast<const char *>(t));
                xmlFree(t);
            }
        }
        nodes[attr(n, "NodeId")] = r;
    }
    xmlFreeDoc(doc);
    return nodes;
}

TEST(DexpiSubset, AgreesWithThePublishedModel) {
    const char *shared = std::getenv("ZO_SHARED_DATA");
    // The empty text stands in for a null pointer, from which no path may be built. The next line
    // skips the test when the variable is not set or the file is absent.
    const std::filesystem::path published =
        std::filesystem::path(shared ? shared : "") / "opcua" / "Opc.Ua.DEXPI.NodeSet2.xml";
    if (!shared || !std::filesystem::exists(published)) GTEST_SKIP() << "no published DEXPI model at " << published;
    const std::filesystem::path ours = std::filesystem::path(ZO_DEXPI_SUBSET);
    const auto reference = readNodeset(published.string());
    const auto subset = readNodeset(ours.string());
    // Without this an unreadable subset would give an empty map, the loop below would not run and
    // the test would pass without having compared anything.
    ASSERT_FALSE(subset.empty());
    // HasSubtype is written as an alias in the published file and as i=45 in ours: compare by node id.
    auto normalise = [](std::string r) {
        // Replaces the ten letters of the name and keeps the separator: "HasSubtype|inverse|i=58"
        // becomes "i=45|inverse|i=58". Text with another type passes unchanged.
        if (r.rfind("HasSubtype|", 0) == 0) r.replace(0, 10, "i=45");
        return r;
    };
    // The comparison runs one way: the published model may hold more nodes and more references,
    // but nothing in the subset may be absent from it. The assertion on the iterator ends the test
    // before it would be dereferenced at the end.
    for (const auto &[id, node] : subset) {
        SCOPED_TRACE(id);
        auto it = reference.find(id);
        ASSERT_NE(it, reference.end());
        EXPECT_EQ(node.nodeClass, it->second.nodeClass);
        EXPECT_EQ(node.browseName, it->second.browseName);
        EXPECT_EQ(node.flags, it->second.flags);
        std::set<std::string> published;
        for (const std::string &r : it->second.references) published.insert(normalise(r));
        for (const std::string &r : node.references) EXPECT_TRUE(published.count(normalise(r))) << r;
    }
    // Every type the distillery uses is in the subset.
    for (const char *id : {"ns=1;i=1300", "ns=1;i=1425", "ns=1;i=1663", "ns=1;i=1845", "ns=1;i=1557", "ns=1;i=1058"})
        EXPECT_TRUE(subset.count(id)) << id;
}

} // namespace
} // namespace zenk::orvel
