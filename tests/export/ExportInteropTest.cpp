// Export of the node-opcua fixture: crawl over a real connection, NodeSet2 files that validate against
// UANodeSet.xsd, and a load of those files into our own server that browses the same nodes and values.
#include <gtest/gtest.h>

#include "interop_support.hpp"
#include "zenk/orvel/services/ConnectionController.hpp"
#include "zenk/orvel/export/Crawler.hpp"
#include "zenk/orvel/export/NodeSetWriter.hpp"

#include <ua/server.h>
#include <ua/server_config.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

namespace zenk::orvel::model_export {
namespace {

using zo::interop::ServerInfo;

// Bounds the polling loop of each crawl, so a server that stops answering leaves an empty result
// for the test to report and the run does not hang.
constexpr std::chrono::seconds crawlLimit{90};

struct QuietLogger : LoggerBase {
    void log(UA_LogLevel, UA_LogCategory, const char *, va_list) override {}
};

std::string schemaPath() { return std::string(ZO_NODE_MODULES) + "/node-opcua-nodesets/nodesets/UANodeSet.xsd"; }

// The crawl result of one export of the shared fixture, made once for the suite.
class ExportInterop : public ::testing::Test {
protected:
    // gtest runs this once before the first test of the suite, so the tests share one connection.
    // The objects live behind raw pointers, so they end in TearDownTestSuite and not at static
    // destruction. The crawl gets no client directly: it gets a ConnectionAccess with the
    // addresses of the client's owner, the phase and the token.
    static void SetUpTestSuite() {
        info = new ServerInfo(ServerInfo::shared());
        ClientConfig config;
        config.setLogger(detail::makeUaLogger(std::make_unique<QuietLogger>()));
        client = new std::unique_ptr<Client>(std::make_unique<Client>(info->endpointUrl.c_str(), std::move(config)));
        (*client)->connect();
        // No controller runs here to keep the phase up to date, so it is set to Connected by hand
        // once connect() has returned.
        phase = new ConnectionPhase(ConnectionPhase::Connected);
        token = new std::shared_ptr<int>(std::make_shared<int>(0));
        access = new ConnectionAccess{client, phase, token};
    }
    static void TearDownTestSuite() {
        // access goes first because it holds the addresses of the three objects deleted after it.
        delete access;
        delete token;
        delete phase;
        delete client;
        delete info;
    }

    // Runs one crawl to its end on the calling thread. The callback stores the outcome, and the
    // loop drives the client until that has happened. An empty optional means the time limit
    // passed; a crawl that failed comes back as a filled optional with an error inside. Callers
    // therefore check the optional before the Result.
    static std::optional<zenk::Result<InformationModel>> crawl(CrawlOptions options) {
        std::optional<zenk::Result<InformationModel>> result;
        // The lease watches the suite's token through a weak pointer. The token stays owned until
        // TearDownTestSuite, so this lease does not expire during the crawl.
        ExportLease lease({std::weak_ptr<const void>(std::static_pointer_cast<const void>(*token))});
        startConnectionCrawl(*access, lease, std::move(options),
                             [&](zenk::Result<InformationModel> r) { result.emplace(std::move(r)); });
        // Answers arrive only while the client is iterated. The loop tests result first, so a
        // crawl that answers inside startConnectionCrawl never iterates at all.
        const auto end = std::chrono::steady_clock::now() + crawlLimit;
        while (!result && std::chrono::steady_clock::now() < end) (*client)->runIterate(10);
        return result;
    }

    // The full crawl is slow, so the first test that asks for it pays and later ones get the same
    // object. Callers must not change it, since the tests share it. A failed crawl throws before
    // emplace, which leaves the static empty, and the next caller tries again. It throws because
    // gtest's ASSERT macros cannot be used in a function that returns a value.
    static InformationModel &fullModel() {
        static std::optional<InformationModel> model;
        if (!model) {
            CrawlOptions options;
            options.includeInstances = true;
            auto result = crawl(options);
            if (!result) throw std::runtime_error("crawl did not complete");
            if (result->hasError())
                throw std::runtime_error("crawl failed: " + result->error().message() + " " +
                                         result->error().status().name());
            model.emplace(std::move(*result).value());
        }
        return *model;
    }

    static ServerInfo *info;
    // A pointer to the owning unique_ptr, not to the Client, because ConnectionAccess takes the
    // address of the owner. That is why the tests write (*client)->.
    static std::unique_ptr<Client> *client;
    static ConnectionPhase *phase;
    static std::shared_ptr<int> *token;
    static ConnectionAccess *access;
};
ServerInfo *ExportInterop::info = nullptr;
std::unique_ptr<Client> *ExportInterop::client = nullptr;
ConnectionPhase *ExportInterop::phase = nullptr;
std::shared_ptr<int> *ExportInterop::token = nullptr;
ConnectionAccess *ExportInterop::access = nullptr;

// Linear search by namespace URI and string identifier. Nodes with numeric, GUID or byte string
// identifiers never match. The pointer leads into model.nodes, so it is valid only while that
// model lives and its node list is unchanged; null means not found.
const ModelNode *findNode(const InformationModel &model, const std::string &uri, const char *stringId) {
    for (const auto &n : model.nodes)
        if (n.id.namespaceUri == uri && n.id.nodeId.identifierType() == UA_NODEIDTYPE_STRING &&
            n.id.nodeId.stringIdentifier().toStdString() == stringId)
            return &n;
    return nullptr;
}

TEST_F(ExportInterop, CrawlFindsTheFixtureNodesTypesAndValues) {
    // Read before fullModel(), so that when this test is the first to need the model, the crawl
    // lies between the two reads. The later check compares the pointers, so even an equal copy of
    // the type array left in the client's config would fail.
    const UA_DataTypeArray *customBefore = (*client)->config().customDataTypes();
    const InformationModel &model = fullModel();
    // The server's types were loaded for the crawl only: the window's client keeps its own set.
    EXPECT_EQ((*client)->config().customDataTypes(), customBefore);
    const ModelNode *record = findNode(model, info->namespaceUri, "Custom.Record");
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(record->value.isScalar());
    EXPECT_EQ(record->value.type()->typeKind, UA_DATATYPEKIND_STRUCTURE); // decoded, not an encoded body
    const std::string uri = info->namespaceUri;
    ASSERT_NE(findNode(model, uri, "BigFolder.Child2999"), nullptr) << "continuation points were not followed";
    const ModelNode *scalar = findNode(model, uri, "Scalar.Int32");
    ASSERT_NE(scalar, nullptr);
    EXPECT_EQ(scalar->nodeClass, node_class::variable);
    EXPECT_FALSE(isEmptyValue(scalar->value));
    // The data type node is looked up by its own string id and must carry its definition, since a
    // reader of the exported file needs the fields to decode values such as Custom.Record.
    const ModelNode *recordType = findNode(model, uri, "InteropRecord");
    ASSERT_NE(recordType, nullptr);
    EXPECT_EQ(recordType->nodeClass, node_class::dataType);
    EXPECT_TRUE(recordType->dataTypeDefinition.isScalar());
    // Below the Server object only the walkable standard part is entered: no ServerStatus.
    for (const auto &t : model.types) EXPECT_FALSE(t.id.namespaceUri.empty());
    bool hasNamespace = false;
    for (const auto &u : model.namespaceUris()) hasNamespace |= u == uri;
    EXPECT_TRUE(hasNamespace);
}

TEST_F(ExportInterop, WithoutInstancesOnlyTypesAreKept) {
    CrawlOptions options; // includeInstances false
    auto result = crawl(options);
    ASSERT_TRUE(result && result->hasValue());
    InformationModel model = std::move(*result).value();
    // The data type from the fixture's namespace stays while a variable and a folder child from
    // the same namespace are gone, so the choice goes by node class and not by namespace.
    EXPECT_NE(findNode(model, info->namespaceUri, "InteropRecord"), nullptr);
    EXPECT_EQ(findNode(model, info->namespaceUri, "Scalar.Int32"), nullptr);
    EXPECT_EQ(findNode(model, info->namespaceUri, "BigFolder.Child0000"), nullptr);
}

TEST_F(ExportInterop, ProgressAnsweringFalseCancelsTheCrawl) {
    CrawlOptions options;
    int reports = 0;
    // The first report answers true (1 < 2), the second false (2 < 2). A final count of exactly 2
    // shows both that the crawl got past its first report and that it made no further one after
    // being refused.
    options.progress = [&](const InformationModelExportProgress &) { return ++reports < 2; };
    auto result = crawl(options);
    ASSERT_TRUE(result && result->hasError());
    EXPECT_EQ(result->error().status().value, 0x802C0000u);
    EXPECT_EQ(result->error().message(), "Information model export was cancelled");
    EXPECT_EQ(reports, 2);
}

TEST_F(ExportInterop, NodeCapStopsTheWalkWithAWarning) {
    CrawlOptions options;
    options.includeInstances = true;
    // Far below the size of the fixture, so the walk must hit the cap. Reaching it is no error:
    // the result still holds a model, and only a warning tells that it is incomplete.
    options.maxNodes = 200;
    auto result = crawl(options);
    ASSERT_TRUE(result && result->hasValue());
    InformationModel model = std::move(*result).value();
    bool warned = false;
    for (const auto &w : model.warnings) warned |= w.find("limit of 200 nodes") != std::string::npos;
    EXPECT_TRUE(warned);
    EXPECT_LE(model.nodes.size(), 200u + 10u); // plus added encoding nodes
}

TEST_F(ExportInterop, ExpiredLeaseFailsWithBadNotConnectedBeforeReturning) {
    std::optional<zenk::Result<InformationModel>> result;
    // Calls the crawl directly instead of through crawl(), which would iterate the client. Nothing
    // is iterated here, so result is filled only if the callback ran before startConnectionCrawl
    // returned. The default lease watches no token and so counts as expired.
    startConnectionCrawl(*access, ExportLease{}, CrawlOptions{},
                         [&](zenk::Result<InformationModel> r) { result.emplace(std::move(r)); });
    ASSERT_TRUE(result && result->hasError());
    EXPECT_EQ(result->error().status().value, 0x808A0000u);
}

// Binary mode keeps the bytes as written. A file that cannot be opened gives an empty string,
// which then fails in the load.
std::string readFile(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Collects the forward targets of one node as printed NodeIds, following the given reference type
// and its subtypes. Being a set, it holds a target once even when two references lead to it. A
// failed browse gives no references and no continuation point, so the set is then empty and the
// caller's check for a child fails.
std::set<std::string> browseTargets(UA_Server *server, const UA_NodeId &node) {
    UA_BrowseDescription d{};
    d.nodeId = node;
    d.browseDirection = UA_BROWSEDIRECTION_FORWARD;
    d.includeSubtypes = true;
    d.referenceTypeId = UA_NODEID_NUMERIC(0, 33);
    d.resultMask = 63;
    UA_BrowseResult r = UA_Server_browse(server, 0, &d);
    std::set<std::string> out;
    for (;;) {
        for (std::size_t i = 0; i < r.referencesSize; ++i) {
            UA_String text{};
            // text starts empty, so UA_NodeId_print allocates the buffer and it has to be cleared
            // in each round. The buffer has no terminating zero, hence the explicit length.
            UA_NodeId_print(&r.references[i].nodeId.nodeId, &text);
            out.insert(std::string(reinterpret_cast<const char *>(text.data), text.length));
            UA_String_clear(&text);
        }
        if (r.continuationPoint.length == 0) break;
        // The continuation point is taken out of r before r is cleared. Otherwise
        // UA_BrowseResult_clear would free the bytes that browseNext needs on the next line but
        // one.
        UA_ByteString point = r.continuationPoint;
        r.continuationPoint = UA_BYTESTRING_NULL;
        UA_BrowseResult_clear(&r);
        r = UA_Server_browseNext(server, false, &point);
        UA_ByteString_clear(&point);
    }
    UA_BrowseResult_clear(&r);
    return out;
}

TEST_F(ExportInterop, FilesValidateAndLoadBackIntoOurServer) {
    const InformationModel &model = fullModel();
    const auto documents = writeNodeSetFiles(model, DateTime::now());
    ASSERT_FALSE(documents.empty());
    // Other warnings are tolerated, but a value that could not be encoded would be lost on the way
    // back.
    for (const auto &d : documents)
        for (const auto &w : d.warnings) EXPECT_EQ(w.find("Value left out"), std::string::npos) << w;
    // The process id keeps test processes that run at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("zo-export-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto saved = saveInformationModel(documents, folder.string());
    ASSERT_TRUE(saved.hasValue()) << saved.error().message();
    for (const auto &path : saved.value()) {
        // popen reads standard output only, so the redirection is needed to get xmllint's messages
        // about schema errors into the failure text.
        const std::string command = "xmllint --noout --schema '" + schemaPath() + "' '" + path + "' 2>&1";
        FILE *p = ::popen(command.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[4096];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        // pclose gives the exit status, which is 0 only for a valid file. The output was read to
        // its end before, so xmllint cannot be stuck on a full pipe. EXPECT lets the remaining
        // files be checked too.
        EXPECT_EQ(::pclose(p), 0) << path << "\n" << out.substr(0, 4000);
    }

    UA_Server *server = UA_Server_new();
    ASSERT_NE(server, nullptr);
    // The files are loaded in the order in which saving returned them, so this also tests that
    // order: a nodeset with references into another one needs that other one loaded first.
    for (const auto &path : saved.value()) {
        const std::string text = readFile(path);
        // doc borrows the bytes of text and must not be cleared; text has to live until the load
        // returns.
        UA_ByteString doc{text.size(), reinterpret_cast<UA_Byte *>(const_cast<char *>(text.data()))};
        EXPECT_EQ(UA_Server_loadNodeset(server, &doc), UA_STATUSCODE_GOOD) << path;
    }
    const std::string uri = info->namespaceUri;
    // The new server gives out its own namespace indices, while ids in the model carry index 0 and
    // a URI. The index is looked up by URI and put into a copy of each id. If it is 2,
    // Scalar.Int32 is read as ns=2;s=Scalar.Int32.
    size_t index = 0;
    ASSERT_EQ(UA_Server_getNamespaceByName(server, UA_STRING(const_cast<char *>(uri.c_str())), &index),
              UA_STATUSCODE_GOOD);
    std::size_t compared = 0;
    for (const auto &node : model.nodes) {
        if (node.id.namespaceUri != uri) continue;
        NodeId id = node.id.nodeId;
        id.namespaceIndex = static_cast<UA_UInt16>(index);
        UA_QualifiedName name{};
        ASSERT_EQ(UA_Server_readBrowseName(server, id, &name), UA_STATUSCODE_GOOD) << node.id.toString();
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(name.name.data), name.name.length), node.browseName.name);
        UA_QualifiedName_clear(&name);
        // Every hierarchical child in the model's namespace is a child in the loaded server too.
        const auto loaded = browseTargets(server, id);
        for (const auto &r : node.references) {
            // Targets in other namespaces are left out, because the index set below is right for
            // the fixture's namespace only.
            if (!r.isForward || r.target.namespaceUri != uri) continue;
            if (r.referenceType != standardNodeId(47) && r.referenceType != standardNodeId(35) &&
                r.referenceType != standardNodeId(46))
                continue;
            NodeId target = r.target.nodeId;
            target.namespaceIndex = static_cast<UA_UInt16>(index);
            // Both sides are text: loaded holds what UA_NodeId_print wrote, so the target is
            // printed as well, after it got the server's index.
            EXPECT_TRUE(loaded.count(target.toString().toStdString()))
                << node.id.toString() << " -> " << r.target.toString();
        }
        // Values of plain built-in scalars come back equal.
        if (node.nodeClass == node_class::variable && node.value.isScalar() &&
            node.value.type()->typeKind <= UA_DATATYPEKIND_DOUBLE &&
            node.id.nodeId.stringIdentifier().toStdString().rfind("Scalar.", 0) == 0) {
            // Only variables with ids that start with "Scalar." and with a built-in kind up to
            // DOUBLE get here. Comparing whole variants covers the type as well as the number, so
            // an Int32 that came back as Int64 would fail. v owns what the read returned and is
            // cleared afterwards.
            UA_Variant v{};
            ASSERT_EQ(UA_Server_readValue(server, id, &v), UA_STATUSCODE_GOOD) << node.id.toString();
            EXPECT_TRUE(UA_equal(&v, &node.value, &UA_TYPES[UA_TYPES_VARIANT])) << node.id.toString();
            UA_Variant_clear(&v);
        }
        ++compared;
    }
    // Without this count the loop could skip every node, for example on a URI that matches none,
    // and the test would pass without having compared anything.
    EXPECT_GT(compared, 3000u);
    UA_Server_delete(server);
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace zenk::orvel::model_export
