// The application's supervisor of the simulation child: start, ready line, output log, stop, state message.
#pragma once

#include <zenk/orvel/storage/SettingsStore.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zenk::orvel {

/// One address of a local interface, as the endpoint-URL filter sees it.
struct InterfaceAddress {
    int family = 0;               // AF_INET or AF_INET6
    unsigned char bytes[16] = {}; // 4 or 16 bytes in network order
    bool up = false;
    bool loopback = false;
    bool preferred = true; // false for tentative, deprecated or failed IPv6 addresses
};

/// "opc.tcp://<address>:<port>" for each usable address: IPv4 (not 0/8, 127/8, 224/3 and above, 169.254/16) in
/// text order, then IPv6 in 2000::/3 or fc00::/7 in brackets, text order; each once.
std::vector<std::string> endpointUrlsFor(const std::vector<InterfaceAddress> &addresses, int port);

// Threading: start, stop, stateJson and the destructor run on the UI thread; one supervisor thread per run. One
// mutex guards the state; the change callback runs without it, on either thread.
class SimulationServerProcess {
public:
    static constexpr const char *kReadyMarker = "ZENK_SIMULATION_READY";
    static constexpr const char *kErrorPrefix = "Error: ";
    static constexpr std::chrono::seconds kReadyTimeout{10};
    static constexpr std::chrono::seconds kStopGrace{3};
    static constexpr std::chrono::milliseconds kCycle{25};
    static constexpr int kReadsPerCycle = 32;
    static constexpr std::size_t kPendingLimit = 8192;
    static constexpr std::size_t kLineLimit = 2048;
    static constexpr std::size_t kLogCapacity = 200;

    explicit SimulationServerProcess(std::function<void()> changed);
    ~SimulationServerProcess();
    SimulationServerProcess(const SimulationServerProcess &) = delete;
    SimulationServerProcess &operator=(const SimulationServerProcess &) = delete;

    /// True when a run was started; false for a bad port or speed, an active run, or no thread.
    bool start(const SimulationSettings &settings);
    void stop();
    std::string stateJson() const;

    /// The URLs under which other machines reach the port; empty on any error.
    static std::vector<std::string> remoteEndpointUrls(int port);

    /// The program the child runs (tests point it elsewhere); empty: this program.
    void setExecutable(std::string path) { executable_ = std::move(path); }

private:
    void superviseChild(SimulationSettings settings);
    void handleOutputLine(std::string line);
    void finishRun(const std::string &status, const std::string &error, bool replaceError);

    mutable std::mutex mutex_;
    std::function<void()> changed_;
    std::thread thread_;
    std::atomic<bool> stopRequested_{false};
    SimulationSettings settings_;
    std::string status_ = "stopped";
    std::string error_;
    std::deque<std::string> logs_;
    std::uint64_t logSequence_ = 0;
    std::vector<std::string> remoteUrls_;
    std::string executable_;
};

} // namespace zenk::orvel
