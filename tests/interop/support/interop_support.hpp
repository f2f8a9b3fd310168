// Support for tests that talk to node-opcua: the shared server's info file, private servers that a
// test starts, kills and restarts, and node scripts run from tests/interop.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

#include <nlohmann/json.hpp>

namespace zo::interop {

// Thrown for every failure of the support code itself (missing files, processes that do not start).
class InteropError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where things are, resolved when the build was configured.
std::filesystem::path nodeExecutable();
std::filesystem::path interopDir();   // tests/interop in the source tree
std::filesystem::path nodeModulesDir(); // tests/interop/node_modules
std::filesystem::path workDir();      // tests/interop in the build tree

// A TCP port on 127.0.0.1 that is free now, below the ephemeral range (another test may still take it before it
// is used).
std::uint16_t freeLoopbackTcpPort();

struct Account {
    std::string userName;
    std::string password;
};

// What a node-opcua fixture server wrote into its info file once it listened.
struct ServerInfo {
    std::filesystem::path file;
    std::string endpointUrl;
    std::string host;
    std::uint16_t port = 0;
    pid_t pid = 0;
    std::string namespaceUri;
    int namespaceIndex = 0;
    std::string applicationUri;
    std::filesystem::path pkiFolder;
    std::filesystem::path serverCertificate;
    std::filesystem::path x509UserCertificate;
    std::filesystem::path x509UserPrivateKey;
    std::vector<Account> users;
    std::vector<std::string> securityPolicies; // short names: None, Basic256Sha256, ...
    nlohmann::json document;                   // the whole file

    static ServerInfo load(const std::filesystem::path& file);
    // The shared server of the opcua_server CTest fixture (path in ZO_OPCUA_SERVER_INFO).
    static ServerInfo shared();

    // NodeId text of a fixture node by its name in "nodes" ("BigFolder", "Methods.Add", ...).
    std::string nodeId(std::string_view name) const;
    // Entry of "variables" ("Scalar.Int32", "Matrix.Int32", ...): nodeId, dataType, valueRank,
    // arrayDimensions and the initial value in the JSON form of README.md.
    const nlohmann::json& variable(std::string_view name) const;
    const Account& account(std::string_view userName) const;
};

struct ProcessResult {
    int exitCode = -1; // -1 when killed by a signal
    bool timedOut = false;
    std::string out;
    std::string err;

    // stdout parsed as JSON; throws InteropError (with stderr) when it is not.
    nlohmann::json json() const;
    std::string describe() const; // exit code and both streams, for failure messages
};

struct NodeRunOptions {
    std::chrono::milliseconds timeout{60000};
    // Run with --security-revert=CVE-2023-46809 (RSA PKCS#1 v1.5 for Basic128Rsa15 and Basic256).
    // Node's warning about it is taken out of stdout, so stdout stays the script's own.
    bool legacyRsa = false;
    std::string input; // written to the script's stdin, which is then closed
    // Environment variables set (or, without a value, removed) for the script after the harness's own.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
};

// Runs `node <script> <args...>` with the script taken relative to tests/interop. ZO_FIXTURE_PKI names a folder
// for the script's PKI (tests/interop/lib/fixture-pki.mjs) in the build tree that no other run holds at the same
// time; later runs of the same script in this process reuse it (and the certificate made there), and it is
// removed when the process exits.
ProcessResult runNodeScript(const std::string& script, const std::vector<std::string>& args,
                            const NodeRunOptions& options = {});

struct ClientOptions {
    std::string mode = "None";   // None, Sign, SignAndEncrypt
    std::string policy = "None"; // None, Basic128Rsa15, Basic256, Basic256Sha256, ...
    std::optional<Account> user;
    // X.509 user identity: certificate and private key (PEM files).
    std::optional<std::pair<std::filesystem::path, std::filesystem::path>> x509User;
    // Client PKI; empty: a folder per test case under workDir()/client-pki.
    std::filesystem::path pki;
    std::chrono::milliseconds timeout{60000};
};

// Runs opcua-client.mjs against endpointUrl with a JSON array of actions (see README.md).
ProcessResult runOpcuaClient(const std::string& endpointUrl, const nlohmann::json& actions,
                             const ClientOptions& options = {});

// A node-opcua fixture server of a test's own: own loopback port and own PKI in a temporary folder
// (removed by the destructor). The first start takes a free port; later starts use the same one.
class PrivateServer {
public:
    struct Options {
        std::chrono::milliseconds startTimeout{60000};
        int eventIntervalMs = 500;
        std::string host = "127.0.0.1";
        std::uint16_t port = 0; // 0: a free port, taken by the first start
        bool logRequests = false; // every request that reaches the server goes to log() as "request: <Type> <ids>"
    };

    PrivateServer();
    explicit PrivateServer(Options options);
    ~PrivateServer();
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    const ServerInfo& start();   // waits until the server listens; throws InteropError with its log
    void stop();                 // SIGTERM, then SIGKILL after 10 s; a no-op when not running
    void kill();                 // SIGKILL, as a crash would
    const ServerInfo& restart(); // stop (if running), then start on the same port

    bool running();
    pid_t pid() const { return pid_; }
    std::uint16_t port() const { return port_; }
    const ServerInfo& info() const;
    const std::filesystem::path& directory() const { return dir_; }
    std::string log() const;

private:
    void reap(std::chrono::milliseconds grace);

    Options options_;
    std::filesystem::path dir_;
    pid_t pid_ = 0;
    std::uint16_t port_ = 0;
    std::optional<ServerInfo> info_;
};

// A node script of a test's own in its own process, started as `node SCRIPT ARGS...` in a folder of its own
// in the build tree (workDir()/fixtures/...), which ZO_FIXTURE_PKI names to the script for its PKI. Its
// standard output and error go to files there; it is ready once a line of its standard output is a JSON
// object, which may come after other lines. The constructor waits for that line and throws InteropError, with
// the script's last lines of both streams, when the script exits or the time runs out first. The destructor
// ends it with SIGTERM and reaps it.
class ReadyLineProcess {
public:
    struct Options {
        std::chrono::milliseconds startTimeout{60000};
    };

    ReadyLineProcess(const std::filesystem::path& script, const std::vector<std::string>& args);
    ReadyLineProcess(const std::filesystem::path& script, const std::vector<std::string>& args, Options options);
    ~ReadyLineProcess();
    ReadyLineProcess(const ReadyLineProcess&) = delete;
    ReadyLineProcess& operator=(const ReadyLineProcess&) = delete;

    const nlohmann::json& ready() const { return ready_; }
    pid_t pid() const { return pid_; }
    const std::filesystem::path& directory() const { return dir_; }
    std::string log() const; // the last lines of standard output and error, for failure messages

private:
    std::filesystem::path dir_;
    pid_t pid_ = 0;
    nlohmann::json ready_;
};

// fault-relay.mjs on a free loopback port in front of a server without security at serverPort (see its header).
// command() sends one of its commands and returns once it is in force; InteropError when the relay refuses it.
class FaultRelay {
public:
    explicit FaultRelay(std::uint16_t serverPort);
    std::string endpointUrl() const;
    void command(const std::string& line) const;
    std::string log() const { return process_.log(); }

private:
    ReadyLineProcess process_;
};

} // namespace zo::interop
