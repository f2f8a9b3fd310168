// The model export of node-opcua's companion models (DI, IA, Machinery, IRDI, PA-DIM, PackML) through the
// workbench session, as the page drives it: the export finishes, every file validates against UANodeSet.xsd,
// the set loads into a fresh node-opcua server and gives each namespace the exported node count; what the
// export leaves out is named. A value that the client cannot decode costs that value only.
#include <gtest/gtest.h>

#include "../services/ConnectionTestSupport.hpp"
#include "NodesetPeer.hpp"
#include "interop_support.hpp"
#include "zenk/orvel/json/JsonDocument.hpp"
#include "zenk/orvel/session/CommandParams.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>

namespace {

using namespace zo_core_test;
using Json = nlohmann::ordered_json;
using zo_export_test::NodesetPeer;

constexpr const char *standardUri = "http://opcfoundation.org/UA/";
constexpr const char *diUri = "http://opcfoundation.org/UA/DI/";
constexpr const char *irdiUri = "http://opcfoundation.org/UA/Dictionary/IRDI";
constexpr const char *padimUri = "http://opcfoundation.org/UA/PADIM/";

std::string nodesetFile(const char *name) {
    return std::string(ZO_NODE_MODULES) + "/node-opcua-nodesets/nodesets/" + name;
}

std::vector<std::string> companionModels() {
    return {nodesetFile("Opc.Ua.Di.NodeSet2.xml"),        nodesetFile("Opc.Ua.IA.NodeSet2.xml"),
            nodesetFile("Opc.Ua.Machinery.NodeSet2.xml"), nodesetFile("Opc.Ua.IRDI.NodeSet2.xml"),
            nodesetFile("Opc.Ua.PADIM.NodeSet2.xml"),     nodesetFile("Opc.Ua.PackML.NodeSet2.xml")};
}

// The page's options (its defaults unless changed).
struct PageOptions {
    bool includeInstances = false;
    bool includeInstanceValues = true;
    bool includeCompleteServer = false;
    bool includeAccessAttributes = false;
};

// One window's workbench session, polled as the host does; the folder dialog answers with `folder`.
struct Workbench {
    SessionHarness h;
    std::string folder;
    std::map<std::uint64_t, std::uint32_t> answers;
    std::vector<Json> exportItems;

    Workbench() {
        h.session->commands().setExportCallbacks(
            [this](const std::string &, std::function<void(std::string)> done) {
                h.tasks.push_back([this, done] { done(folder); });
            },
            [](const std::string &) {});
    }
    void collect() {
        for (auto &output : h.outputs) {
            if (auto *c = std::get_if<CommandCompletion>(&output)) answers[c->handle] = c->statusCode;
            if (auto *batch = std::get_if<NotificationBatch>(&output))
                for (auto &n : *batch)
                    if (auto *e = std::get_if<InformationModelExportNotification>(&n))
                        exportItems.push_back(Json::parse(e->item.dump()));
        }
        h.outputs.clear();
    }
    bool pollUntil(const std::function<bool()> &done, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            h.session->poll();
            h.drain();
            collect();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    bool connect(const std::string &url) {
        h.session->configuration().endpointUrl = url;
        h.session->configuration().security.trustMode = "acceptAll";
        h.session->connection().connect(1);
        return pollUntil([&] { return h.session->connection().isSessionActivated(); }, std::chrono::seconds(60));
    }
    // The server's namespace table (the pane reads it before it lists the namespaces).
    std::vector<std::string> namespaceArray() {
        std::vector<std::string> uris;
        auto result = h.session->connection().access().connectedClient().readNamespaceArray();
        if (result.hasValue())
            for (const auto &u : result.value()) uris.push_back(u.toStdString());
        return uris;
    }
    // Runs the export command as the page sends it; answers the final notification.
    Json exportModel(const std::vector<std::string> &namespaces, const PageOptions &o, std::uint64_t handle) {
        Json params{{"namespaces", namespaces},
                    {"includeInstances", o.includeInstances},
                    {"includeInstanceValues", o.includeInstanceValues},
                    {"includeCompleteServer", o.includeCompleteServer},
                    {"includeAccessAttributes", o.includeAccessAttributes}};
        exportItems.clear();
        const CommandParams command(std::in_place_index<6>, params.dump());
        h.session->executeCommand(handle, &command);
        if (!pollUntil([&] { return answers.count(handle) > 0; }, std::chrono::seconds(300))) return Json::object();
        return exportItems.empty() ? Json::object() : exportItems.back();
    }
};

std::string readFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool validatesAgainstSchema(const std::filesystem::path &file) {
    const std::string schema = nodesetFile("UANodeSet.xsd");
    return std::system(("xmllint --noout --schema '" + schema + "' '" + file.string() + "' 2>/dev/null").c_str()) == 0;
}

// The number of node elements of a document (all of them in its own namespace).
std::uint64_t nodeElements(const std::string &text) {
    static const std::regex element("<UA(Object|Variable|Method|View|ObjectType|VariableType|DataType|ReferenceType) ");
    return std::distance(std::sregex_iterator(text.begin(), text.end(), element), std::sregex_iterator());
}

std::string modelUriOf(const std::string &text) {
    static const std::regex model("<Model ModelUri=\"([^\"]+)\"");
    std::smatch m;
    return std::regex_search(text, m, model) ? m[1].str() : std::string();
}

// Loads the files into a fresh node-opcua server after the standard nodeset (nodeset-load-check.mjs); `show`
// names nodes whose method declaration and value it reports.
nlohmann::json loadIntoNodeOpcua(const std::vector<std::string> &files, const std::filesystem::path &pki,
                                 const std::vector<std::string> &show = {}) {
    std::vector<std::string> args{"--pki", pki.string()};
    for (const auto &id : show) {
        args.push_back("--show");
        args.push_back(id);
    }
    args.insert(args.end(), files.begin(), files.end());
    zo::interop::NodeRunOptions options;
    options.timeout = std::chrono::seconds(240);
    return zo::interop::runNodeScript("nodeset-load-check.mjs", args, options).json();
}

std::filesystem::path newFolder(const std::string &name) {
    auto folder = zo::interop::workDir() / (name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

bool anyWarning(const Json &result, const std::string &part) {
    for (const auto &w : result.value("warnings", Json::array()))
        if (w.get<std::string>().find(part) != std::string::npos) return true;
    return false;
}

struct CompanionCase {
    const char *name;
    PageOptions options;
};

class CompanionExport : public ::testing::TestWithParam<CompanionCase> {};

// The page's default selection: every namespace of the server but the standard one.
TEST_P(CompanionExport, FinishesValidatesAndLoadsAgainWithTheExportedNodeCounts) {
    NodesetPeer server(companionModels());
    ASSERT_TRUE(server.listening());
    Workbench page;
    ASSERT_TRUE(page.connect(server.url));
    std::vector<std::string> selection;
    for (const auto &uri : page.namespaceArray())
        if (uri != standardUri) selection.push_back(uri);
    ASSERT_GE(selection.size(), 7u);
    const auto folder = newFolder(std::string("export-companion-") + GetParam().name);
    page.folder = folder.string();
    const Json result = page.exportModel(selection, GetParam().options, 10);
    ASSERT_EQ(result.value("state", ""), "finished") << result.dump(2);
    ASSERT_EQ(page.answers[10], zenk::orvel::good);

    std::vector<std::string> files;
    std::map<std::string, std::uint64_t> exported;
    std::uint64_t total = 0;
    for (const auto &name : result["files"]) {
        const auto path = folder / name.get<std::string>();
        EXPECT_TRUE(validatesAgainstSchema(path)) << path;
        const std::string text = readFile(path);
        exported[modelUriOf(text)] = nodeElements(text);
        total += nodeElements(text);
        files.push_back(path.string());
    }
    EXPECT_EQ(total, result["nodeCount"].get<std::uint64_t>());
    EXPECT_TRUE(exported.count(diUri) && exported.count(padimUri)) << result.dump(2);
    // An instance declaration that its type reaches through ConnectsTo, not HasChild, is part of the type.
    EXPECT_NE(readFile(folder / "di.NodeSet2.xml").find("NodeId=\"ns=1;i=6248\""), std::string::npos)
        << "DI's NetworkType lost its <CPIdentifier>";
    // Nothing of the set points at a node that no file holds.
    EXPECT_FALSE(anyWarning(result, "requires the model")) << result.dump(2);

    const auto loaded = loadIntoNodeOpcua(files, folder / "pki");
    ASSERT_TRUE(loaded.value("ok", false)) << loaded.dump() << " files in " << folder;
    for (const auto &[uri, count] : exported) {
        ASSERT_TRUE(loaded["namespaces"].contains(uri)) << uri;
        EXPECT_EQ(loaded["namespaces"][uri].get<std::uint64_t>(), count) << uri;
    }
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(PageOptions, CompanionExport,
                         ::testing::Values(CompanionCase{"defaults", PageOptions{}},
                                           CompanionCase{"complete_server", PageOptions{false, true, true, false}}),
                         [](const auto &info) { return std::string(info.param.name); });

// With instances, the nodes of the models below the Server object (each model's NamespaceMetadata object, DI's
// MaxInactiveLockTime) are named per namespace with the option that includes them; IRDI's dictionary entries
// below Server/Dictionaries are exported, so PA-DIM's references to them resolve within the set. Selecting
// "All" names the namespaces that give no file.
TEST(CompanionExport, NamesNamespacesLeftBelowTheServerObjectAndThoseWithoutAFile) {
    NodesetPeer server(companionModels());
    ASSERT_TRUE(server.listening());
    Workbench page;
    ASSERT_TRUE(page.connect(server.url));
    const std::vector<std::string> all = page.namespaceArray();
    const auto folder = newFolder("export-companion-boundary");
    page.folder = folder.string();
    PageOptions options;
    options.includeInstances = true;
    const Json result = page.exportModel(all, options, 20);
    ASSERT_EQ(result.value("state", ""), "finished") << result.dump(2);
    // DI's MaxInactiveLockTime below Server/ServerCapabilities and its NamespaceMetadata object.
    const std::regex boundary("^http://opcfoundation.org/UA/DI/: 2 nodes below the Server object, .* left out "
                              "\\(e\\.g\\. nsu=http://opcfoundation.org/UA/DI/;i=6387\\); "
                              "\"Include the complete Server object\" exports them$");
    bool named = false;
    for (const auto &w : result["warnings"]) named |= std::regex_match(w.get<std::string>(), boundary);
    EXPECT_TRUE(named) << result["warnings"].dump(2);
    std::vector<std::string> files;
    for (const auto &name : result["files"]) files.push_back((folder / name.get<std::string>()).string());
    EXPECT_NE(std::find(files.begin(), files.end(), (folder / "irdi.NodeSet2.xml").string()), files.end())
        << result["files"].dump();
    const auto loaded = loadIntoNodeOpcua(files, folder / "pki");
    EXPECT_TRUE(loaded.value("ok", false)) << loaded.dump();

    std::map<std::string, std::string> withoutFile;
    for (const auto &n : result["namespacesWithoutFiles"]) withoutFile[n["namespaceUri"]] = n["reason"];
    EXPECT_EQ(withoutFile.count(standardUri), 1u) << result["namespacesWithoutFiles"].dump(2);
    EXPECT_EQ(withoutFile.size(), 2u) << "the standard namespace and the server's own, empty one";
    std::filesystem::remove_all(folder);
}

// Every Read answer of one property cannot be decoded by the client: the export goes on without that value,
// names it in a warning, and writes everything else, the type's other property with its value included.
TEST(CompanionExport, AValueThatCannotBeDecodedIsNamedAndTheRestIsWritten) {
    NodesetPeer server({nodesetFile("Opc.Ua.Di.NodeSet2.xml")}, {"--undecodable"});
    ASSERT_TRUE(server.listening());
    Workbench page;
    ASSERT_TRUE(page.connect(server.url));
    std::vector<std::string> selection;
    for (const auto &uri : page.namespaceArray())
        if (uri != standardUri) selection.push_back(uri);
    const auto folder = newFolder("export-undecodable");
    page.folder = folder.string();
    const Json result = page.exportModel(selection, PageOptions{}, 30);
    ASSERT_EQ(result.value("state", ""), "finished") << result.dump(2);
    EXPECT_TRUE(anyWarning(result, ";s=UndecodableType.Undecodable is not readable: BadDecodingError (0x80070000)"))
        << result["warnings"].dump(2);
    EXPECT_TRUE(page.h.session->connection().isSessionActivated());
    std::string own;
    for (const auto &name : result["files"]) {
        const std::string text = readFile(folder / name.get<std::string>());
        if (text.find("UndecodableType") != std::string::npos) own = text;
    }
    ASSERT_FALSE(own.empty()) << result["files"].dump();
    EXPECT_TRUE(std::regex_search(own, std::regex("<Int32[^>]*>42</Int32>")))
        << "the readable property keeps its value";
    EXPECT_NE(own.find("UndecodableType.Undecodable"), std::string::npos) << "the node stays, without its value";
    EXPECT_FALSE(std::regex_search(own, std::regex("<ByteString[ >]")));
    std::filesystem::remove_all(folder);
}

// Structures whose fields allow subtypes (PA-DIM's ChemicalSubstanceDataType, a StructureWithSubtypedValues):
// a scalar and an array value of it decode and are written with every field; the file validates and loads again.
TEST(CompanionExport, StructuresWithSubtypedValuesAreWritten) {
    NodesetPeer server({nodesetFile("Opc.Ua.Di.NodeSet2.xml"), nodesetFile("Opc.Ua.IRDI.NodeSet2.xml"),
                        nodesetFile("Opc.Ua.PADIM.NodeSet2.xml")},
                       {"--subtyped-values"});
    ASSERT_TRUE(server.listening());
    Workbench page;
    ASSERT_TRUE(page.connect(server.url));
    const auto folder = newFolder("export-subtyped-values");
    page.folder = folder.string();
    const Json result = page.exportModel({diUri, irdiUri, padimUri}, PageOptions{}, 40);
    ASSERT_EQ(result.value("state", ""), "finished") << result.dump(2);
    EXPECT_FALSE(anyWarning(result, "ChemicalSubstance")) << result["warnings"].dump(2);
    EXPECT_FALSE(anyWarning(result, "i=1275")) << result["warnings"].dump(2);
    std::vector<std::string> files;
    std::string padim;
    for (const auto &name : result["files"]) {
        const auto path = folder / name.get<std::string>();
        EXPECT_TRUE(validatesAgainstSchema(path)) << path;
        files.push_back(path.string());
        if (modelUriOf(readFile(path)) == padimUri) padim = readFile(path);
    }
    ASSERT_FALSE(padim.empty()) << result["files"].dump();
    // The variable's element up to its end, with its value.
    auto variable = [&](const char *browseName) {
        const auto at = padim.find(std::string("BrowseName=\"1:") + browseName + "\"");
        if (at == std::string::npos) return std::string();
        return padim.substr(at, padim.find("</UAVariable>", at) - at);
    };
    const std::string scalar = variable("PatMeasurandDescription");
    const std::string array = variable("PatMatrixDescription");
    for (const char *text : {"<PatDictionary>CAS_0</PatDictionary>", "<Text>Water</Text>", "<Text>7732-18-5</Text>"})
        EXPECT_NE(scalar.find(text), std::string::npos) << text << " in " << scalar;
    for (const char *text :
         {"<Text>Ethanol</Text>", "<PatDictionary>User-defined_2</PatDictionary>", "<Text>Mash</Text>"})
        EXPECT_NE(array.find(text), std::string::npos) << text << " in " << array;
    const auto loaded = loadIntoNodeOpcua(files, folder / "pki");
    EXPECT_TRUE(loaded.value("ok", false)) << loaded.dump();
    std::filesystem::remove_all(folder);
}

// An empty array value is written as an empty array, and a method of an object gets the method of its type as
// its MethodDeclarationId (a DI type's, a standard FileType's); both load again so into node-opcua.
TEST(CompanionExport, EmptyArraysAndMethodDeclarationsSurviveAReload) {
    NodesetPeer server({nodesetFile("Opc.Ua.Di.NodeSet2.xml")}, {"--empty-array"});
    ASSERT_TRUE(server.listening());
    Workbench page;
    ASSERT_TRUE(page.connect(server.url));
    std::vector<std::string> selection;
    std::string own;
    for (const auto &uri : page.namespaceArray())
        if (uri != standardUri) {
            selection.push_back(uri);
            if (uri != diUri) own = uri;
        }
    ASSERT_FALSE(own.empty());
    const auto folder = newFolder("export-empty-arrays-methods");
    page.folder = folder.string();
    const Json result = page.exportModel(selection, PageOptions{}, 50);
    ASSERT_EQ(result.value("state", ""), "finished") << result.dump(2);
    std::vector<std::string> files;
    std::string di, ownText;
    for (const auto &name : result["files"]) {
        const auto path = folder / name.get<std::string>();
        EXPECT_TRUE(validatesAgainstSchema(path)) << path;
        files.push_back(path.string());
        const std::string text = readFile(path);
        (modelUriOf(text) == diUri ? di : ownText) = text;
    }
    // DI's LockingServices InitLock below a type's Lock object, and a FileType method of a DI object.
    EXPECT_TRUE(
        std::regex_search(di, std::regex("<UAMethod NodeId=\"ns=1;i=6166\"[^>]* MethodDeclarationId=\"ns=1;i=6393\"")))
        << "InitLock";
    EXPECT_TRUE(std::regex_search(di, std::regex("<UAMethod [^>]*MethodDeclarationId=\"i=11580\""))) << "FileType.Open";
    EXPECT_TRUE(std::regex_search(
        ownText, std::regex("EmptyArrayType.Empty\"[^]*?<Value><ListOfInt32[^>]*></ListOfInt32></Value>")))
        << ownText;
    const std::string emptyId = "nsu=" + own + ";s=EmptyArrayType.Empty";
    const std::string initLock = std::string("nsu=") + diUri + ";i=6166";
    const auto loaded = loadIntoNodeOpcua(files, folder / "pki", {emptyId, initLock});
    ASSERT_TRUE(loaded.value("ok", false)) << loaded.dump();
    EXPECT_EQ(loaded["nodes"][emptyId]["value"], (nlohmann::json{{"dataType", 6}, {"isArray", true}, {"length", 0}}))
        << loaded.dump();
    EXPECT_EQ(loaded["nodes"][initLock].value("methodDeclarationId", ""), std::string("nsu=") + diUri + ";i=6393")
        << loaded.dump();
    std::filesystem::remove_all(folder);
}

} // namespace
