// The supervisor thread's polling cycle, the output log and the simulationState message.
#include <zenk/orvel/simulation/ChildProcessHandles.hpp>
#include <zenk/orvel/simulation/SimulationServerProcess.hpp>

#include <zenk/orvel/json/JsonDocument.hpp>
#include <zenk/orvel/json/Utf8.hpp>

#include <chrono>
#include <cmath>
#include <exception>

namespace zenk::orvel {

namespace {

// Supervises one simulation server process at a time and reports its progress as JSON. start
// launches a thread that runs superviseChild, which reads the child's output, watches for exit and
// time-outs, and closes with finishRun; stop merely raises a request that this thread acts on.
// Status, error, logs and URLs are shared under mutex_, and changed_ is called after each group of
// updates with the mutex released, so that the callback may call stateJson.
constexpr int kMinPort = 1024, kMaxPort = 65535;
constexpr double kMinSpeed = 0.1, kMaxSpeed = 100.0;

// These three states block a new start; after "failed" or "stopped" a run may begin again.
bool isActive(const std::string &status) { return status == "starting" || status == "running" || status == "stopping"; }

std::string jsonStringArray(const auto &items) {
    std::string out = "[";
    bool first = true;
    for (const std::string &item : items) {
        if (!first) out += ',';
        first = false;
        out += json::quote(item);
    }
    return out + "]";
}

// Removes colour sequences (ESC "[" ... "m"); an unterminated one stays.
void stripColour(std::string &line) {
    while (line.size() >= 2) {
        const std::size_t esc = line.find("\x1b[");
        if (esc == std::string::npos) return;
        const std::size_t m = line.find('m', esc);
        if (m == std::string::npos) return;
        // With ESC "[31mfail" the "m" sits at index 4, so five characters go and "fail" remains.
        line.erase(esc, m - esc + 1);
    }
}

} // namespace

SimulationServerProcess::SimulationServerProcess(std::function<void()> changed) : changed_(std::move(changed)) {}

// stop only asks, so the join waits until the child has ended; changed_ can still be called during
// that time and must remain usable.
SimulationServerProcess::~SimulationServerProcess() {
    stop();
    if (thread_.joinable()) thread_.join();
}

bool SimulationServerProcess::start(const SimulationSettings &settings) {
    if (settings.port < kMinPort || settings.port > kMaxPort || !std::isfinite(settings.speed) ||
        settings.speed < kMinSpeed || settings.speed > kMaxSpeed)
        return false;
    {
        std::lock_guard lock(mutex_);
        if (isActive(status_)) return false;
    }
    // The last run sets its final status shortly before its thread returns, so that thread may
    // still be finishing. Joining without the mutex lets its callback take the lock.
    if (thread_.joinable()) thread_.join();
    {
        std::lock_guard lock(mutex_);
        settings_ = settings;
        status_ = "starting";
        error_.clear();
        logs_.clear();
        remoteUrls_.clear();
        stopRequested_.store(false);
    }
    changed_();
    try {
        thread_ = std::thread(&SimulationServerProcess::superviseChild, this, settings);
    } catch (const std::exception &e) {
        {
            std::lock_guard lock(mutex_);
            status_ = "failed";
            error_ = e.what();
        }
        changed_();
        return false;
    }
    return true;
}

// Returns at once, and does nothing unless a run is starting or running, so repeated calls are
// harmless.
void SimulationServerProcess::stop() {
    {
        std::lock_guard lock(mutex_);
        if (status_ != "running" && status_ != "starting") return;
        status_ = "stopping";
        stopRequested_.store(true);
    }
    changed_();
}

std::string SimulationServerProcess::stateJson() const {
    std::lock_guard lock(mutex_);
    const std::string endpoint = "opc.tcp://localhost:" + std::to_string(settings_.port);
    return "{\"type\":\"simulationState\",\"status\":" + json::quote(status_) +
           ",\"port\":" + std::to_string(settings_.port) + ",\"speed\":" + formatSpeed(settings_.speed) +
           ",\"allowRemote\":" + (settings_.allowRemote ? "true" : "false") +
           ",\"endpointUrl\":" + json::quote(endpoint) + ",\"remoteUrls\":" + jsonStringArray(remoteUrls_) +
           ",\"error\":" + json::quote(error_) + ",\"logSequence\":" + std::to_string(logSequence_) +
           ",\"logs\":" + jsonStringArray(logs_) + "}";
}

void SimulationServerProcess::handleOutputLine(std::string line) {
    stripColour(line);
    std::lock_guard lock(mutex_);
    if (line.find(kReadyMarker) != std::string::npos) {
        // Only "starting" moves on, so a ready line arriving after a stop request does not undo
        // "stopping". The marker line itself is not logged.
        if (status_ == "starting") status_ = "running";
        return;
    }
    // The child's bytes become UTF-8 text, cut on a character boundary, so that the state stays valid JSON.
    line = json::repairUtf8(line);
    if (line.size() > kLineLimit) {
        // Bytes of the form 10xxxxxx continue a character, so the cut moves back to where that
        // character starts. A three-byte character beginning one byte before the limit is dropped
        // whole.
        std::size_t cut = kLineLimit;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        line.resize(cut);
    }
    if (line.empty()) return;
    if (line.rfind(kErrorPrefix, 0) == 0) error_ = line.substr(std::char_traits<char>::length(kErrorPrefix));
    logs_.push_back(std::move(line));
    ++logSequence_;
    if (logs_.size() > kLogCapacity) logs_.pop_front();
}

void SimulationServerProcess::superviseChild(SimulationSettings settings) {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    ChildProcessHandles child;
    try {
        child.launch(settings, executable_);
        if (settings.allowRemote) {
            std::vector<std::string> urls = remoteEndpointUrls(settings.port);
            std::lock_guard lock(mutex_);
            remoteUrls_ = std::move(urls);
        }
        std::string pending;
        bool ready = false, timedOut = false, inputClosed = false;
        Clock::time_point inputClosedAt{};
        for (;;) {
            bool received = false;
            // The cap on reads lets the exit, stop and time-out checks below run even when the
            // child writes without pause.
            for (int i = 0; i < kReadsPerCycle; ++i) {
                const std::string chunk = child.readAvailable();
                if (chunk.empty()) break;
                received = true;
                pending += chunk;
                std::size_t lf;
                // A chunk may end in the middle of a line; the remainder waits in pending for the
                // next chunk.
                while ((lf = pending.find('\n')) != std::string::npos) {
                    std::string line = pending.substr(0, lf);
                    pending.erase(0, lf + 1);
                    if (line.find(kReadyMarker) != std::string::npos) ready = true;
                    handleOutputLine(std::move(line));
                }
                // Output without a newline must not grow without bound, so its beginning is logged
                // as one line and the rest is discarded.
                if (pending.size() > kPendingLimit) {
                    handleOutputLine(pending.substr(0, kLineLimit));
                    pending.clear();
                }
            }
            if (received) changed_();

            int exitCode = 0;
            if (child.pollExit(exitCode)) {
                // Output written just before the exit is still in the pipe.
                for (std::string chunk; !(chunk = child.readAvailable()).empty();) {
                    pending += chunk;
                    std::size_t lf;
                    while ((lf = pending.find('\n')) != std::string::npos) {
                        std::string line = pending.substr(0, lf);
                        pending.erase(0, lf + 1);
                        if (line.find(kReadyMarker) != std::string::npos) ready = true;
                        handleOutputLine(std::move(line));
                    }
                }
                if (!pending.empty()) handleOutputLine(pending.substr(0, kLineLimit));
                const bool stopped = stopRequested_.load();
                // After a requested stop any exit code counts as stopped, unless the start had
                // timed out. Without a request, even exit code 0 is a failure if the ready line
                // never came.
                const bool failed = timedOut || (!stopped && (!ready || exitCode != 0));
                if (timedOut)
                    finishRun("failed", "Simulation server did not become ready within 10 seconds", true);
                else if (failed)
                    finishRun("failed", "Simulation server exited with code " + std::to_string(exitCode), false);
                else
                    finishRun("stopped", {}, false);
                child.closeAll();
                return;
            }

            const auto now = Clock::now();
            if (!ready && now - started > kReadyTimeout) timedOut = true;
            // Closing the child's input is the polite request to end, and is done once so that the
            // grace period counts from a fixed moment. A time-out takes the same route as a stop.
            if ((stopRequested_.load() || timedOut) && !inputClosed) {
                child.closeInput();
                inputClosed = true;
                inputClosedAt = now;
            }
            if (inputClosed && now - inputClosedAt > kStopGrace) child.terminate();
            std::this_thread::sleep_for(kCycle);
        }
    } catch (const std::exception &e) {
        finishRun("failed", e.what(), true);
        child.closeAll();
    }
}

// Without replaceError, an error line already taken from the child's output is kept, as it says
// more than a bare exit code. An empty error leaves error_ as it was.
void SimulationServerProcess::finishRun(const std::string &status, const std::string &error, bool replaceError) {
    {
        std::lock_guard lock(mutex_);
        status_ = status;
        if (!error.empty() && (replaceError || error_.empty())) error_ = error;
    }
    changed_();
}

} // namespace zenk::orvel
