// Export of node-opcua's server with the DI model loaded: the DI file validates against UANodeSet.xsd, and a
// node-opcua server that loads it browses the same DI nodes and references as the source server.
#include <gtest/gtest.h>

#include "NodesetPeer.hpp"
#include "interop_support.hpp"
#include "zenk/orvel/services/ConnectionController.hpp"
#include "zenk/orvel/export/Crawler.hpp"
#include "zenk/orvel/export/NodeSetWriter.hpp"

#include <chrono>
#include <filesystem>
#include <optional>

namespace zenk::orvel::model_export {
namespace {

constexpr const char *diUri = "http://opcfoundation.org/UA/DI/";
constexpr std::chrono::seconds crawlLimit{120};

// An empty log override drops the client's messages, so they do not mix with the test output.
struct QuietLogger : LoggerBase {
    void log(UA_LogLevel, UA_LogCategory, const char *, va_list) override {}
};

using zo_export_test::NodesetPeer;

// A failed check is recorded with EXPECT, which does not stop the test; a reply without "result"
// then yields null, and the caller's node count assertion has to catch it.
nlohmann::json browseNamespace(const std::string &url) {
    zo::interop::NodeRunOptions options;
    options.timeout = std::chrono::seconds(240);
    auto r = zo::interop::runNodeScript("server-check.mjs", {"--endpoint", url, "--check", "browse-ns", "--uri", diUri},
                                        options);
    nlohmann::json j = r.json();
    EXPECT_TRUE(j.value("ok", false)) << r.describe();
    return j["result"];
}

// The crawl reports through a callback, so this function turns it into a blocking call: it starts
// the crawl, then runs the client until the callback has filled `result` or the limit has passed.
zenk::Result<InformationModel> crawlServer(const std::string &url) {
    ClientConfig config;
    config.setLogger(detail::makeUaLogger(std::make_unique<QuietLogger>()));
    std::unique_ptr<Client> client = std::make_unique<Client>(url.c_str(), std::move(config));
    client->connect();
    // The access takes the addresses of client, phase and token, so all three live in the scope
    // that also runs the loop.
    ConnectionPhase phase = ConnectionPhase::Connected;
    auto token = std::make_shared<int>(0);
    ConnectionAccess access{&client, &phase, &token};
    std::optional<zenk::Result<InformationModel>> result;
    CrawlOptions options;
    options.includeInstances = true;
    options.includeCompleteServer = true; // DI's NamespaceMetadata object below Server/Namespaces too
    // The lease holds the token only weakly; the shared pointer above keeps it alive during the
    // crawl.
    startConnectionCrawl(access, ExportLease({std::weak_ptr<const void>(token)}), options,
                         [&](zenk::Result<InformationModel> r) { result.emplace(std::move(r)); });
    const auto end = std::chrono::steady_clock::now() + crawlLimit;
    while (!result && std::chrono::steady_clock::now() < end) client->runIterate(10);
    if (!result) return zenk::Result<InformationModel>(zenk::StatusCode(0x800A0000)); // BadTimeout
    return std::move(*result);
}

TEST(ExportDiInterop, ExportedDiLoadsIntoNodeOpcuaAndBrowsesLikeTheSource) {
    NodesetPeer source({std::string(ZO_NODE_MODULES) + "/node-opcua-nodesets/nodesets/Opc.Ua.Di.NodeSet2.xml"});
    ASSERT_TRUE(source.listening());
    auto crawled = crawlServer(source.url);
    ASSERT_TRUE(crawled.hasValue()) << crawled.error().message() << " " << crawled.error().status().name();
    const InformationModel model = std::move(crawled).value();
    auto documents = writeNodeSetFiles(model, DateTime::now());
    // Only DI is reloaded and compared. Exactly one document must remain, since the lines below
    // index the first.
    std::erase_if(documents, [](const NodeSetDocument &d) { return d.namespaceUri != diUri; });
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0].fileName, "di.NodeSet2.xml");
    for (const auto &w : documents[0].warnings) EXPECT_EQ(w.find("Value left out"), std::string::npos) << w;

    // The process id keeps parallel runs apart. A failed ASSERT returns before the removal at the
    // end, so the folder then stays for inspection.
    const auto folder = zo::interop::workDir() / ("export-di-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto saved = saveInformationModel(documents, folder.string());
    ASSERT_TRUE(saved.hasValue()) << saved.error().message();
    const std::string file = saved.value().front();
    const std::string schema = std::string(ZO_NODE_MODULES) + "/node-opcua-nodesets/nodesets/UANodeSet.xsd";
    // A missing xmllint also gives a nonzero status and fails here; its messages are discarded.
    EXPECT_EQ(std::system(("xmllint --noout --schema '" + schema + "' '" + file + "' 2>/dev/null").c_str()), 0);

    NodesetPeer reloaded({file});
    ASSERT_TRUE(reloaded.listening());
    const auto theirs = browseNamespace(source.url);
    const auto mine = browseNamespace(reloaded.url);
    // Without a minimum, two empty browse results would compare as equal.
    ASSERT_GT(theirs["count"].get<int>(), 50);
    std::size_t missing = 0, differing = 0;
    for (const auto &[id, refs] : theirs["nodes"].items()) {
        // The lookup comes first because indexing a const json with an absent key is undefined.
        // Only five nodes are printed but all are counted: with 8 missing, 5 messages appear and
        // the final check reports 8.
        if (!mine["nodes"].contains(id)) {
            if (++missing <= 5) ADD_FAILURE() << "missing " << id;
            continue;
        }
        if (mine["nodes"][id] != refs && ++differing <= 5)
            ADD_FAILURE() << "references of " << id << " differ: reloaded " << mine["nodes"][id] << " source " << refs;
    }
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(differing, 0u);
    // The loop walks the source's nodes only, so a node that exists just in the reloaded server
    // shows up here.
    EXPECT_EQ(mine["count"], theirs["count"]);
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace zenk::orvel::model_export
