// The test server as a program: serves until standard input ends or a SIGINT/SIGTERM arrives.
//   zo_mcp_test_server [--host H] [--port P] [--session-timeout S] [--max-sessions N]
// Once listening it prints {"port": P} on one line of standard output.
#include "test_server.hpp"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include <poll.h>
#include <unistd.h>

int main(int argc, char** argv) {
    mcp::server_config config;
    config.host = "127.0.0.1";
    config.port = 0;
    config.threads = 4;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--host") {
            config.host = value;
        } else if (name == "--port") {
            config.port = std::atoi(value.c_str());
        } else if (name == "--session-timeout") {
            config.session_timeout = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (name == "--max-sessions") {
            config.max_sessions = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        } else {
            std::cerr << "unknown option " << name << "\n";
            return 2;
        }
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    auto server = mcp_test::make_test_server(config);
    if (!server->start(false)) {
        return 1;
    }
    std::cout << "{\"port\": " << server->port() << "}" << std::endl;

    // Standard input reaching its end also stops the server, so a parent that dies takes it along.
    std::thread input_watch([] {
        char buffer[256];
        while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
        ::kill(::getpid(), SIGTERM);
    });
    input_watch.detach();
    int received = 0;
    sigwait(&signals, &received);
    server->stop();
    return 0;
}
