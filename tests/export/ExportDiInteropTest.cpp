// Export of node-opcua's server with the DI model loaded: the DI file validates against UANodeSet.xsd, and a
// node-opcua server that loads it browses the same DI nodes and references as the source server.
#include <gtest/gtest.h>

#include "interop_support.hpp"
#include "zenk/orvel/services/ConnectionController.hpp"
#include "zenk/orvel/export/Crawler.hpp"
#include "zenk/orvel/export/NodeSetWriter.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

extern char **environ;

namespace zenk::orvel::model_export {
namespace {

constexpr const char *diUri = "http://opcfoundation.org/UA/DI/";
constexpr std::chrono::seconds startLimit{120};
constexpr std::chrono::seconds crawlLimit{120};

struct QuietLogger : LoggerBase {
    void log(UA_LogLevel, UA_LogCategory, const char *, va_list) override {}
};

// A node-opcua server with namespace 0 and one NodeSet2 file (nodeset-server.mjs), for the length of a test.
class NodesetPeer {
public:
    explicit NodesetPeer(const std::string &nodeset) {
        port = zo::interop::freeLoopbackTcpPort();
        pki = zo::interop::workDir() / ("export-peer-pki-" + std::to_string(::getpid()) + "-" + std::to_string(port));
        std::string node = zo::interop::nodeExecutable().string();
        std::string script = (zo::interop::interopDir() / "nodeset-server.mjs").string();
        std::string portText = std::to_string(port), pkiText = pki.string(), file = nodeset;
        std::vector<char *> argv{node.data(),
                                 script.data(),
                                 const_cast<char *>("--port"),
                                 portText.data(),
                                 const_cast<char *>("--pki"),
                                 pkiText.data(),
                                 const_cast<char *>("--nodeset"),
                                 file.data(),
                                 nullptr};
        EXPECT_EQ(posix_spawn(&pid, node.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        const auto end = std::chrono::steady_clock::now() + startLimit;
        while (std::chrono::steady_clock::now() < end && !listening())
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        url = "opc.tcp://127.0.0.1:" + portText;
    }
    ~NodesetPeer() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(pki, ec);
    }
    bool listening() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
        ::close(fd);
        return ok;
    }
    pid_t pid = 0;
    std::uint16_t port = 0;
    std::filesystem::path pki;
    std::string url;
};

nlohmann::json browseNamespace(const std::string &url) {
    zo::interop::NodeRunOptions options;
    options.timeout = std::chrono::seconds(240);
    auto r = zo::interop::runNodeScript("server-check.mjs", {"--endpoint", url, "--check", "browse-ns", "--uri", diUri},
                                        options);
    nlohmann::json j = r.json();
    EXPECT_TRUE(j.value("ok", false)) << r.describe();
    return j["result"];
}

zenk::Result<InformationModel> crawlServer(const std::string &url) {
    ClientConfig config;
    config.setLogger(detail::makeUaLogger(std::make_unique<QuietLogger>()));
    std::unique_ptr<Client> client = std::make_unique<Client>(url.c_str(), std::move(config));
    client->connect();
    ConnectionPhase phase = ConnectionPhase::Connected;
    auto token = std::make_shared<int>(0);
    ConnectionAccess access{&client, &phase, &token};
    std::optional<zenk::Result<InformationModel>> result;
    CrawlOptions options;
    options.includeInstances = true;
    options.includeCompleteServer = true; // DI's NamespaceMetadata object below Server/Namespaces too
    startConnectionCrawl(access, ExportLease({std::weak_ptr<const void>(token)}), options,
                         [&](zenk::Result<InformationModel> r) { result.emplace(std::move(r)); });
    const auto end = std::chrono::steady_clock::now() + crawlLimit;
    while (!result && std::chrono::steady_clock::now() < end) client->runIterate(10);
    if (!result) return zenk::Result<InformationModel>(zenk::StatusCode(0x800A0000)); // BadTimeout
    return std::move(*result);
}

TEST(ExportDiInterop, ExportedDiLoadsIntoNodeOpcuaAndBrowsesLikeTheSource) {
    NodesetPeer source(std::string(ZO_NODE_MODULES) + "/node-opcua-nodesets/nodesets/Opc.Ua.Di.NodeSet2.xml");
    ASSERT_TRUE(source.listening());
    auto crawled = crawlServer(source.url);
    ASSERT_TRUE(crawled.hasValue()) << crawled.error().message() << " " << crawled.error().status().name();
    const InformationModel model = std::move(crawled).value();
    auto documents = writeNodeSetFiles(model, DateTime::now());
    std::erase_if(documents, [](const NodeSetDocument &d) { return d.namespaceUri != diUri; });
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0].fileName, "di.NodeSet2.xml");
    for (const auto &w : documents[0].warnings) EXPECT_EQ(w.find("Value left out"), std::string::npos) << w;

    const auto folder = zo::interop::workDir() / ("export-di-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto saved = saveInformationModel(documents, folder.string());
    ASSERT_TRUE(saved.hasValue()) << saved.error().message();
    const std::string file = saved.value().front();
    const std::string schema = std::string(ZO_NODE_MODULES) + "/node-opcua-nodesets/nodesets/UANodeSet.xsd";
    EXPECT_EQ(std::system(("xmllint --noout --schema '" + schema + "' '" + file + "' 2>/dev/null").c_str()), 0);

    NodesetPeer reloaded(file);
    ASSERT_TRUE(reloaded.listening());
    const auto theirs = browseNamespace(source.url);
    const auto mine = browseNamespace(reloaded.url);
    ASSERT_GT(theirs["count"].get<int>(), 50);
    std::size_t missing = 0, differing = 0;
    for (const auto &[id, refs] : theirs["nodes"].items()) {
        if (!mine["nodes"].contains(id)) {
            if (++missing <= 5) ADD_FAILURE() << "missing " << id;
            continue;
        }
        if (mine["nodes"][id] != refs && ++differing <= 5)
            ADD_FAILURE() << "references of " << id << " differ: reloaded " << mine["nodes"][id] << " source " << refs;
    }
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(differing, 0u);
    EXPECT_EQ(mine["count"], theirs["count"]);
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace zenk::orvel::model_export
