// A node-opcua server with namespace 0 and NodeSet2 files (tests/interop/nodeset-server.mjs) for the length of
// a test, its PKI in a folder of its own in the build tree.
#pragma once

#include "interop_support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// Runs a Node.js server script as a child process on a loopback port and ties its life to one C++
// object. Construction builds the command line, spawns the child and blocks until the port accepts
// a connection. Destruction ends and reaps the child, then deletes its folder and log. All steps
// share pid, where 0 means there is no child. The child inherits this process's environment
// through environ.
extern char **environ;

namespace zo_export_test {

class NodesetPeer {
public:
    // extra: further arguments of nodeset-server.mjs ("--undecodable").
    explicit NodesetPeer(const std::vector<std::string> &nodesets, const std::vector<std::string> &extra = {}) {
        port = zo::interop::freeLoopbackTcpPort();
        // Process id and port together keep the folders of test processes running side by side
        // apart.
        pki = zo::interop::workDir() / ("export-peer-pki-" + std::to_string(::getpid()) + "-" + std::to_string(port));
        std::vector<std::string> args{zo::interop::nodeExecutable().string(),
                                      (zo::interop::interopDir() / "nodeset-server.mjs").string(),
                                      "--port",
                                      std::to_string(port),
                                      "--pki",
                                      pki.string()};
        for (const auto &file : nodesets) {
            args.push_back("--nodeset");
            args.push_back(file);
        }
        args.insert(args.end(), extra.begin(), extra.end());
        // These pointers lead into the strings of args, so args must not grow or change from here
        // until the spawn. posix_spawn needs the closing null.
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The server's output goes to a log beside its PKI.
        log = pki.string() + ".log";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Must follow the open of descriptor 1, so that errors land in the same log.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // After a failed spawn the content of pid is unspecified, hence the reset to 0.
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (pid > 0 && std::chrono::steady_clock::now() < end && !listening())
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        url = "opc.tcp://127.0.0.1:" + std::to_string(port);
    }
    ~NodesetPeer() {
        // kill with pid 0 would signal the test's own process group.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(pki, ec);
        std::filesystem::remove(log, ec);
    }
    // A copy would signal and reap the same child twice.
    NodesetPeer(const NodesetPeer &) = delete;
    NodesetPeer &operator=(const NodesetPeer &) = delete;

    // Proves only that TCP connects, not that an OPC UA session would succeed.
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
    std::string log;
    std::string url;
};

} // namespace zo_export_test
