// Benchmark (prints figures; not a test): the export of a generated node-opcua server with 100,101 nodes
// (crawl and NodeSet2 writing) beside node-opcua's client crawler reading the same nodes, in one run.
//
//   build/tests/export/zo_export_bench [--folders 100] [--objects 100] [--variables 9] [--rounds 3] [--out DIR]
//                                      [--timeline 1] [--write-rounds 0]
// --out keeps the last export's files in DIR (to compare the output of two builds).
// --timeline 1 crawls once more through timed services and prints, per phase, the requests, the time with
// nothing in flight, the processing time of the answers and the mean number of requests in flight.
// --write-rounds N writes the warm-up export's model N more times and prints the writing phase alone (for
// profiling the writer).
// Rounds alternate which client goes first; medians are printed beside every round, with the CPU the
// server and our process spent per second of each run, so the output says which side limits the figure.
#include "interop_support.hpp"
#include "zenk/orvel/services/ConnectionController.hpp"
#include "zenk/orvel/export/Crawler.hpp"
#include "zenk/orvel/export/NodeSetWriter.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

// Starts the generated server, waits for its port, exports once as a warm-up, then times our crawl
// and writing against the other crawler in alternating rounds and prints medians. runOurs and
// runTheirs each return a record of counts and times, which main turns into rates and CPU shares
// for the closing verdict. The global server object is shared: main fills its pid, the CPU samples
// read it, and die stops it before exiting. The optional timeline crawl goes through
// TimedServices, which fills a Timeline that printTimeline sums per phase. The warm-up has to come
// first because the memory figure is taken around it.
extern char **environ;

namespace {

using namespace zenk;
using namespace zenk::orvel;
using namespace zenk::orvel::model_export;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds serverStartLimit{600};
// Applies to one crawl at a time: the export loop, the timed crawl and the script run of the other
// crawler each get the full 900 s.
constexpr std::chrono::seconds crawlLimit{900};
constexpr int maxRounds = 9;
constexpr int maxWriteRounds = 50;
// Above this share of one core the server, not the client, sets the pace.
constexpr double serverBoundShare = 0.85;

// Ends the generated server however the benchmark ends.
struct ServerProcess {
    // 0 means there is no child to stop. stop() returns to 0 after reaping, so a second call, such
    // as the destructor after main's explicit stop, does nothing.
    pid_t pid = 0;
    ~ServerProcess() { stop(); }
    void stop() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        // Waiting after the signal reaps the child and makes sure it has ended before the caller
        // goes on, for instance to delete the folder it was given.
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = 0;
    }
};
// Has static storage because die, serverCpuSeconds and main all need it, and because std::exit
// still destroys static objects while it skips the locals of main.
ServerProcess server;

[[noreturn]] void die(const std::string &text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    // Stopped explicitly before std::exit; the destructor that runs during exit then finds pid 0.
    server.stop();
    std::exit(1);
}

// Drops every message, so client logging neither mixes with the printed tables nor adds output
// time to the measured crawls.
struct QuietLogger : LoggerBase {
    void log(UA_LogLevel, UA_LogCategory, const char *, va_list) override {}
};

// Probes by opening a plain TCP connection and closing it at once. It shows that the port accepts
// connections, not that an OPC UA session can be opened.
bool listening(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
    ::close(fd);
    return ok;
}

long peakRssKb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // A high-water mark that never falls. A difference between two readings shows growth only if
    // the work in between exceeds every earlier peak, so it suits the first export and not later
    // ones.
    return usage.ru_maxrss;
}

// Result of one export. The crawl and the writing are timed separately, and both CPU fields cover
// the crawl alone, so CPU shares must be divided by crawlSeconds and not by the total.
struct OurRun {
    std::size_t modelNodes = 0;
    std::size_t namespaceNodes = 0;
    double crawlSeconds = 0;
    double writeSeconds = 0;
    double walkSeconds = 0;      // until the attribute reads start
    double cpuSeconds = 0;       // of this process during the crawl
    double serverCpuSeconds = 0; // of the server during the crawl
    std::size_t bytes = 0;
};

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Adds user and system time over all threads of this process. For example 1 s + 500,000 us
    // user and 0 s + 250,000 us system give 1.75.
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds the server process has used so far (/proc/PID/stat utime + stime).
double serverCpuSeconds() {
    std::ifstream in("/proc/" + std::to_string(server.pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may itself contain spaces or parentheses, so the last ')' is the one
    // reliable point from which to count fields.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    // After "pid (comm)": state is field 3, utime 14 and stime 15.
    const char *p = text.c_str() + close + 2;
    unsigned long long utime = 0, stime = 0;
    // The eleven suppressed conversions skip fields 3 to 13, so the two stored values are fields
    // 14 and 15. Text that doesn't match gives 0 instead of an error.
    if (std::sscanf(p, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return 0;
    // The kernel counts in clock ticks. With 100 ticks per second, utime 200 and stime 50 give 2.5
    // s.
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::string loadAverage() {
    double load[3] = {0, 0, 0};
    // getloadavg returns how many samples it filled in, or -1; with fewer than three the text
    // would show zeros that were never measured.
    if (::getloadavg(load, 3) != 3) return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
}

// ---- Timeline ----

enum class Phase { setup, walk, attributes, types, values };
// Indexed by the numeric value of Phase, so the order must match the enum and phaseCount must
// equal the number of entries. phaseCount also serves as the index of the extra end slot in
// Timeline's arrays.
constexpr const char *phaseNames[] = {"setup", "walk", "attributes", "types", "values"};
constexpr std::size_t phaseCount = 5;
constexpr std::size_t longestAnswersShown = 8;

// One call to the server. answered - sent is the round trip, processed - answered is the time the
// crawler's callback ran, and both later times stay 0 until the answer arrives.
struct TimedRequest {
    const char *kind = "";
    Phase phase = Phase::setup;
    std::size_t items = 0;
    double sent = 0, answered = 0, processed = 0; // seconds since the crawl's start
};

double serverCpuSeconds();
double cpuSeconds();

// Record of one timed crawl: the requests in sending order and CPU and wall samples at phase
// borders. start must be set before the first mark or request, since all times are relative to it.
struct Timeline {
    Clock::time_point start = Clock::now();
    std::vector<TimedRequest> requests;
    Phase phase = Phase::setup;
    // CPU seconds of the server and of this process when each phase began (and at the end).
    double serverCpuAt[phaseCount + 1] = {}, ourCpuAt[phaseCount + 1] = {}, wallAt[phaseCount + 1] = {};
    void enter(Phase next) {
        // Entering the current phase again must not call mark, or the sample of the phase's
        // beginning would be overwritten by a later one.
        if (next == phase) return;
        phase = next;
        mark(static_cast<std::size_t>(next));
    }
    // Samples both CPU counters and the clock into one slot. Slot p holds the start of phase p and
    // slot phaseCount the end of the crawl; a phase that was never entered keeps wallAt 0.
    void mark(std::size_t slot) {
        serverCpuAt[slot] = serverCpuSeconds();
        ourCpuAt[slot] = cpuSeconds();
        wallAt[slot] = now();
    }
    std::uint64_t attributesTotal = 0;
    double iterateSeconds = 0; // inside runIterate, answers' processing included
    double now() const { return std::chrono::duration<double>(Clock::now() - start).count(); }
    // Phases follow the progress counters: the attribute total appears, its reads complete, values are added.
    void onProgress(const InformationModelExportProgress &p) {
        // Traced with numbers: a total going from 0 to 500 enters attributes, 500 reads done enter
        // types, and a total growing to 620 enters values. The stored total stays at 500, which is
        // what makes the later growth visible.
        if (attributesTotal == 0 && p.attributesTotal > 0) {
            attributesTotal = p.attributesTotal;
            enter(Phase::attributes);
        }
        if (phase == Phase::attributes && p.attributesRead >= attributesTotal) enter(Phase::types);
        if (attributesTotal > 0 && p.attributesTotal > attributesTotal) enter(Phase::values);
    }
};

// CrawlServices over the client that times every call; the answer's processing is the callback's run.
class TimedServices final : public CrawlServices {
public:
    TimedServices(Client &client, Timeline &timeline) : client_(client), timeline_(timeline) {}
    bool isConnected() override { return true; }
    String namespaceUri(std::uint16_t index) override { return client_.namespaceUri(index); }
    const UA_DataType *findDataType(const NodeId &typeId) override { return client_.findDataType(typeId); }
    const UA_DataTypeArray *customDataTypes() override { return client_.config().customDataTypes(); }
    // Like the other asynchronous calls below, it hands run a function that starts the client
    // call, so that the sending time is stamped before the call is made.
    void readNamespaceArray(Callback<array<String>> callback) override {
        run("namespaces", 1, std::move(callback), [&] { return client_.readNamespaceArrayAsync(); });
    }
    void readOperationLimits(Callback<OperationLimits> callback) override {
        run("limits", 1, std::move(callback), [&] { return client_.readOperationLimitsAsync(); });
    }
    void read(const UA_ReadRequest &request, Callback<ReadResponse> callback) override {
        // The cast relies on the C++ wrapper having the same layout as the C struct, which lets
        // the request be passed on without building a wrapper copy.
        run("read", request.nodesToReadSize, std::move(callback),
            [&] { return client_.readAsync(*reinterpret_cast<const ReadRequest *>(&request)); });
    }
    void browse(const UA_BrowseRequest &request, Callback<BrowseResponse> callback) override {
        // The first browse of exactly the Root folder during setup marks the start of the walk;
        // other browses stay in the phase that is current.
        const Phase phase = timeline_.phase == Phase::setup && request.nodesToBrowseSize == 1 &&
                                    UA_NodeId_equal(&request.nodesToBrowse[0].nodeId, &rootFolder_)
                                ? Phase::walk
                                : timeline_.phase;
        // Must come before run, which stamps the request with timeline_.phase; the other way round
        // the Root browse would be counted under setup.
        timeline_.enter(phase);
        run("browse", request.nodesToBrowseSize, std::move(callback),
            [&] { return client_.browseAsync(*reinterpret_cast<const BrowseRequest *>(&request)); });
    }
    void browseNext(const UA_BrowseNextRequest &request, Callback<BrowseNextResponse> callback) override {
        run("browseNext", request.continuationPointsSize, std::move(callback),
            [&] { return client_.browseNextAsync(*reinterpret_cast<const BrowseNextRequest *>(&request)); });
    }

private:
    template <typename T, typename Start>
    void run(const char *kind, std::size_t items, Callback<T> callback, Start start) {
        // Kept as an index and not a reference: the callback may send more requests, and push_back
        // can then move the vector's elements.
        const std::size_t index = timeline_.requests.size();
        timeline_.requests.push_back({kind, timeline_.phase, items, timeline_.now(), 0, 0});
        // The lambda holds this, so the services object has to outlive every pending answer.
        // Requests sent from within the callback count towards this answer's processing time.
        start().then([this, index, callback = std::move(callback)](Result<T> r) {
            timeline_.requests[index].answered = timeline_.now();
            callback(std::move(r));
            timeline_.requests[index].processed = timeline_.now();
        });
    }
    Client &client_;
    Timeline &timeline_;
    const UA_NodeId rootFolder_ = UA_NODEID_NUMERIC(0, ids::rootFolder);
};

// Per phase: requests and items, wall time, time with nothing in flight (and not processing), the answers'
// processing time, mean requests in flight; then the longest answers.
void printTimeline(const Timeline &t, double total) {
    // Totals of one phase. first starts at -1 because 0 would be a possible sending time;
    // serialSends counts requests sent while nothing else was in flight.
    struct Sum {
        std::size_t requests = 0, items = 0, serialSends = 0;
        double first = -1, last = 0, processing = 0, idle = 0, inFlightTime = 0, roundTrip = 0;
    };
    Sum sums[phaseCount];
    // Sweep over send/answer events: in flight counts sent and not yet answered.
    struct Event {
        double at;
        int delta;
        Phase phase;
    };
    std::vector<Event> events;
    for (const auto &r : t.requests) {
        Sum &s = sums[static_cast<int>(r.phase)];
        ++s.requests;
        s.items += r.items;
        // Requests are stored in sending order, so the first one met is the earliest. Processing
        // may finish in another order, which is why last takes a maximum.
        if (s.first < 0) s.first = r.sent;
        s.last = std::max(s.last, r.processed);
        s.processing += r.processed - r.answered;
        s.roundTrip += r.answered - r.sent;
        events.push_back({r.sent, 1, r.phase});
        events.push_back({r.answered, -1, r.phase});
    }
    std::sort(events.begin(), events.end(), [](const Event &a, const Event &b) { return a.at < b.at; });
    int inFlight = 0;
    double previous = 0;
    Phase phase = Phase::setup;
    for (const auto &e : events) {
        // Adds the number in flight times the interval since the previous event, credited to that
        // event's phase. Requests sent at 0.0 and 0.1 and answered at 0.3 and 0.5 give 1*0.1 +
        // 2*0.2 + 1*0.2 = 0.7, a mean of 1.4 over 0.5 s.
        sums[static_cast<int>(phase)].inFlightTime += inFlight * (e.at - previous);
        // Tested before the counter changes, so a request counts as serial when it had to wait for
        // all earlier answers.
        if (e.delta > 0 && inFlight == 0) ++sums[static_cast<int>(e.phase)].serialSends;
        inFlight += e.delta;
        previous = e.at;
        phase = e.phase;
    }
    // Idle: nothing in flight and no answer being processed.
    std::vector<std::pair<double, const TimedRequest *>> busy;
    for (const auto &r : t.requests) busy.push_back({r.sent, &r});
    std::sort(busy.begin(), busy.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    double end = 0;
    for (const auto &[from, r] : busy) {
        // A gap goes to the phase of the request that ends it. With requests spanning 0.0-0.2,
        // 0.1-0.5 and 0.7-0.9, only the 0.2 s from 0.5 to 0.7 are idle. The time before the first
        // request counts too, since end begins at 0.
        if (from > end) sums[static_cast<int>(r->phase)].idle += from - end;
        end = std::max(end, r->processed);
    }
    std::printf("timeline of one crawl (%.2f s; %.2f s inside runIterate):\n", total, t.iterateSeconds);
    std::printf("%-11s %8s %8s %8s %8s %8s %8s %10s %8s %10s %10s %8s\n", "phase", "requests", "items", "from s",
                "to s", "idle s", "proc s", "mean rtt ms", "serial", "in flight", "server CPU", "our CPU");
    for (std::size_t p = 0; p < phaseCount; ++p) {
        const Sum &s = sums[p];
        if (s.requests == 0) continue;
        const double span = s.last - s.first;
        // CPU per second of the phase, from its start to the next phase's start.
        std::size_t next = p + 1;
        while (next < phaseCount && t.wallAt[next] == 0) ++next;
        // Unentered phases were skipped just above, so without a types phase the attributes
        // interval runs to the start of values. The search stops at phaseCount, a slot runTimeline
        // has filled by then.
        const double wall = t.wallAt[next] - t.wallAt[p];
        std::printf("%-11s %8zu %8zu %8.3f %8.3f %8.3f %8.3f %10.2f %8zu %10.2f %10.2f %8.2f\n", phaseNames[p],
                    s.requests, s.items, s.first, s.last, s.idle, s.processing, 1000 * s.roundTrip / s.requests,
                    s.serialSends, span > 0 ? s.inFlightTime / span : 0,
                    wall > 0 ? (t.serverCpuAt[next] - t.serverCpuAt[p]) / wall : 0,
                    wall > 0 ? (t.ourCpuAt[next] - t.ourCpuAt[p]) / wall : 0);
    }
    std::printf("after the last answer until the model is handed over: %.3f s\n",
                t.requests.empty() ? 0 : total - t.requests.back().processed);
    std::vector<const TimedRequest *> longest;
    for (const auto &r : t.requests) longest.push_back(&r);
    std::sort(longest.begin(), longest.end(), [](const TimedRequest *a, const TimedRequest *b) {
        return a->processed - a->answered > b->processed - b->answered;
    });
    // The min keeps this a pure shortening; with fewer than eight requests a plain resize would
    // append null pointers that the loop below would dereference.
    longest.resize(std::min(longest.size(), longestAnswersShown));
    std::printf("longest answers to process:\n");
    for (const auto *r : longest)
        std::printf("  %-10s %-10s %6zu items, sent %.3f s, %.1f ms\n", phaseNames[static_cast<int>(r->phase)], r->kind,
                    r->items, r->sent, 1000 * (r->processed - r->answered));
}

void runTimeline(const std::string &url) {
    ClientConfig config;
    config.setLogger(detail::makeUaLogger(std::make_unique<QuietLogger>()));
    Client client(url.c_str(), std::move(config));
    client.connect();
    Timeline timeline;
    CrawlOptions options;
    options.includeInstances = true;
    options.progress = [&](const InformationModelExportProgress &p) {
        timeline.onProgress(p);
        return true;
    };
    std::optional<zenk::Result<InformationModel>> result;
    // Reset after connecting, so connection time stays out of the figures; mark(0) then takes the
    // baseline for setup.
    timeline.start = Clock::now();
    timeline.mark(0);
    startCrawl(std::make_unique<TimedServices>(client, timeline), options,
               [&](zenk::Result<InformationModel> r) { result.emplace(std::move(r)); });
    // The result arrives through the callback while runIterate runs, so this loop both drives the
    // crawl and notices its end.
    while (!result && Clock::now() - timeline.start < crawlLimit) {
        const auto before = Clock::now();
        client.runIterate(1);
        timeline.iterateSeconds += std::chrono::duration<double>(Clock::now() - before).count();
    }
    timeline.mark(phaseCount);
    const double total = timeline.wallAt[phaseCount];
    if (!result || result->hasError())
        die("timed crawl failed: " + (result ? result->error().message() : std::string("time-out")));
    printTimeline(timeline, total);
    result.reset();
    client.disconnect();
}

// Takes the vector by value because it sorts; callers keep their order. An even count gives the
// mean of the middle two, so {4, 1, 3, 2} yields 2.5, and an empty one yields 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

// Performs one complete export over a fresh connection: crawl, build documents, save to folder. If
// keep is given, it receives the model at the end.
OurRun runOurs(const std::string &url, const std::string &uri, const std::filesystem::path &folder,
               std::optional<InformationModel> *keep = nullptr) {
    ClientConfig config;
    config.setLogger(detail::makeUaLogger(std::make_unique<QuietLogger>()));
    std::unique_ptr<Client> client = std::make_unique<Client>(url.c_str(), std::move(config));
    client->connect();
    ConnectionPhase phase = ConnectionPhase::Connected;
    auto token = std::make_shared<int>(0);
    // Holds the addresses of the locals client, phase and token, which therefore have to live
    // until the crawl has finished.
    ConnectionAccess access{&client, &phase, &token};
    CrawlOptions options;
    options.includeInstances = true;
    std::optional<zenk::Result<InformationModel>> result;
    const auto start = Clock::now();
    const double cpuStart = cpuSeconds();
    const double serverCpuStart = serverCpuSeconds();
    double walkSeconds = 0;
    options.progress = [&](const InformationModelExportProgress &p) {
        // 0 doubles as "not yet seen", so only the first progress report with an attribute total
        // sets the end of the walk.
        if (walkSeconds == 0 && p.attributesTotal > 0)
            walkSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        return true;
    };
    startConnectionCrawl(access, ExportLease({std::weak_ptr<const void>(token)}), options,
                         [&](zenk::Result<InformationModel> r) { result.emplace(std::move(r)); });
    while (!result && Clock::now() - start < crawlLimit) client->runIterate(1);
    OurRun run;
    // All clocks are read right after the loop, before the result is checked or moved, so that
    // work stays out of the crawl figures.
    run.crawlSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.cpuSeconds = cpuSeconds() - cpuStart;
    run.serverCpuSeconds = serverCpuSeconds() - serverCpuStart;
    run.walkSeconds = walkSeconds;
    if (!result || result->hasError()) {
        die("our crawl failed: " + (result ? result->error().message() : std::string("time-out")));
    }
    InformationModel model = std::move(*result).value();
    const auto writeStart = Clock::now();
    auto documents = writeNodeSetFiles(model, DateTime::now());
    auto saved = saveInformationModel(documents, folder.string());
    // Covers both building the documents and saving them; counting bytes and nodes follows outside
    // the timed span.
    run.writeSeconds = std::chrono::duration<double>(Clock::now() - writeStart).count();
    if (saved.hasError()) {
        die("saving failed: " + saved.error().message());
    }
    for (const auto &d : documents) run.bytes += d.text.size();
    run.modelNodes = model.nodes.size();
    for (const auto &n : model.nodes) run.namespaceNodes += n.id.namespaceUri == uri;
    client->disconnect();
    // Moved only now, because the node counts above still read the model.
    if (keep) keep->emplace(std::move(model));
    return run;
}

struct TheirRun {
    std::size_t nodes = 0;
    std::size_t namespaceNodes = 0;
    double seconds = 0;
    double serverCpuSeconds = 0; // of the server while the crawler ran (its start-up included)
};

// Runs the crawler as a separate script from the given start node. The server's CPU is sampled
// around the whole script, while seconds is the duration the script reports itself.
TheirRun runTheirs(const std::string &url, const std::string &start) {
    zo::interop::NodeRunOptions options;
    options.timeout = crawlLimit;
    const double serverCpuStart = serverCpuSeconds();
    auto r = zo::interop::runNodeScript("crawl-peer.mjs", {"--endpoint", url, "--start", start}, options);
    const double serverCpu = serverCpuSeconds() - serverCpuStart;
    nlohmann::json j;
    try {
        // Output that can't be parsed ends the benchmark with the script's description; output
        // that parses but lacks a true "ok" does the same below.
        j = r.json();
    } catch (const std::exception &) {
        die("node-opcua crawler failed: " + r.describe());
    }
    if (!j.value("ok", false)) die("node-opcua crawler failed: " + r.describe());
    return {j["result"]["nodes"].get<std::size_t>(), j["result"]["namespaceNodes"].get<std::size_t>(),
            j["result"]["ms"].get<double>() / 1000.0, serverCpu};
}

} // namespace

int main(int argc, char **argv) {
    // Kept as text because they are passed straight to the server script. The defaults give 100
    // folders, 100*100 objects and 10,000*9 variables, 100,100 nodes, plus one for the Large
    // folder.
    std::string folders = "100", objects = "100", variables = "9";
    int rounds = 3;
    int writeRounds = 0;
    std::string keep;
    bool timeline = false;
    // Reads key and value in pairs. Unknown keys are skipped with their value, and a last key
    // without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--folders") folders = argv[i + 1];
        if (key == "--objects") objects = argv[i + 1];
        if (key == "--variables") variables = argv[i + 1];
        if (key == "--out") keep = argv[i + 1];
        if (key == "--timeline") timeline = std::string(argv[i + 1]) != "0";
        // atoi turns text that isn't a number into 0, which the clamp raises to 1; 20 becomes 9.
        if (key == "--rounds") rounds = std::clamp(std::atoi(argv[i + 1]), 1, maxRounds);
        if (key == "--write-rounds") writeRounds = std::clamp(std::atoi(argv[i + 1]), 0, maxWriteRounds);
    }
    const std::uint16_t port = zo::interop::freeLoopbackTcpPort();
    const auto work = zo::interop::workDir() / ("export-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(work / "out");
    std::string node = zo::interop::nodeExecutable().string();
    std::string script = (zo::interop::interopDir() / "large-server.mjs").string();
    std::string portText = std::to_string(port), pki = (work / "pki").string();
    // The entries point into the strings above, which must stay alive and unchanged until the
    // spawn; the closing nullptr ends the list.
    std::vector<char *> args{node.data(),
                             script.data(),
                             const_cast<char *>("--port"),
                             portText.data(),
                             const_cast<char *>("--pki"),
                             pki.data(),
                             const_cast<char *>("--folders"),
                             folders.data(),
                             const_cast<char *>("--objects"),
                             objects.data(),
                             const_cast<char *>("--variables"),
                             variables.data(),
                             nullptr};
    if (posix_spawn(&server.pid, node.c_str(), nullptr, nullptr, args.data(), environ) != 0) return 1;
    const auto end = Clock::now() + serverStartLimit;
    while (Clock::now() < end && !listening(port)) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (!listening(port)) die("the generated server did not start");
    const std::string url = "opc.tcp://127.0.0.1:" + portText;
    const std::string uri = "urn:zenk-orvel:large";
    const std::string start = "ns=2;s=Large";

    // Warm-up: one full export of ours (also fills the server's caches), node-opcua's crawler on one folder.
    const long rssBefore = peakRssKb();
    std::optional<InformationModel> warmModel;
    const OurRun warm = runOurs(url, uri, work / "out", &warmModel);
    // Read before the extra writing rounds, so their memory use doesn't count towards the first
    // export.
    const long rssAfter = peakRssKb();
    if (writeRounds > 0) {
        std::vector<double> seconds;
        for (int round = 0; round < writeRounds; ++round) {
            const auto writeStart = Clock::now();
            auto documents = writeNodeSetFiles(*warmModel, DateTime::now());
            const double writeOnly = std::chrono::duration<double>(Clock::now() - writeStart).count();
            if (saveInformationModel(documents, (work / "out").string()).hasError()) die("saving failed");
            seconds.push_back(std::chrono::duration<double>(Clock::now() - writeStart).count());
            std::printf("writing round %d: %.3f s (%.3f s building the documents)\n", round + 1, seconds.back(),
                        writeOnly);
        }
        std::printf("writing phase alone: median %.3f s over %d rounds, %zu nodes; load average %s\n", median(seconds),
                    writeRounds, warmModel->nodes.size(), loadAverage().c_str());
    }
    // Frees the large model before the measured rounds, so that it isn't held beside the models
    // they build.
    warmModel.reset();
    runTheirs(url, "ns=2;s=F0");

    std::printf("server: node-opcua, %s folders x %s objects x %s variables in %s\n", folders.c_str(), objects.c_str(),
                variables.c_str(), uri.c_str());
    std::printf("load average before: %s\n", loadAverage().c_str());
    std::printf("%-28s %10s %10s %10s %12s %12s %12s\n", "run", "nodes", "ns nodes", "seconds", "ns nodes/s",
                "server CPU/s", "client CPU/s");
    std::vector<double> oursRates, theirsRates, ratios, oursServerShare, oursClientShare, theirsServerShare;
    auto printOurs = [&](const OurRun &o) {
        const double seconds = o.crawlSeconds + o.writeSeconds;
        // The rate counts only nodes of the generated namespace and includes writing: 100,101
        // nodes in 8 s of crawling and 2 s of writing give about 10,010 per second.
        const double rate = o.namespaceNodes / seconds;
        oursRates.push_back(rate);
        oursServerShare.push_back(o.serverCpuSeconds / o.crawlSeconds);
        oursClientShare.push_back(o.cpuSeconds / o.crawlSeconds);
        std::printf("%-28s %10zu %10zu %10.2f %12.0f %12.2f %12.2f\n", "zenk export (crawl+write)", o.modelNodes,
                    o.namespaceNodes, seconds, rate, oursServerShare.back(), oursClientShare.back());
        std::printf("%-28s %10s %10s %10.2f\n", "  of which browse walk", "", "", o.walkSeconds);
        std::printf("%-28s %10s %10s %10.2f\n", "  of which writing", "", "", o.writeSeconds);
    };
    auto printTheirs = [&](const TheirRun &t) {
        const double rate = t.namespaceNodes / t.seconds;
        theirsRates.push_back(rate);
        theirsServerShare.push_back(t.serverCpuSeconds / t.seconds);
        std::printf("%-28s %10zu %10zu %10.2f %12.0f %12.2f %12s\n", "node-opcua-client-crawler", t.nodes,
                    t.namespaceNodes, t.seconds, rate, theirsServerShare.back(), "");
    };
    for (int round = 0; round < rounds; ++round) {
        std::printf("round %d\n", round + 1);
        // Even rounds start with our export and odd ones with the other crawler, so neither always
        // profits from what the previous run left warm.
        if (round % 2 == 0) {
            printOurs(runOurs(url, uri, work / "out"));
            printTheirs(runTheirs(url, start));
        } else {
            printTheirs(runTheirs(url, start));
            printOurs(runOurs(url, uri, work / "out"));
        }
        // Both lists have just gained this round's entry, so back() pairs the two runs of the same
        // round. 20,000 against 5,000 nodes/s gives 4.00.
        ratios.push_back(oursRates.back() / theirsRates.back());
        std::printf("  ratio this round: %.2f\n", ratios.back());
    }
    std::printf("load average after: %s\n", loadAverage().c_str());
    if (timeline) runTimeline(url);
    std::printf("median ns nodes/s: ours %.0f, node-opcua crawler %.0f\n", median(oursRates), median(theirsRates));
    std::printf("ratio (ns nodes/s, ours / node-opcua crawler): median %.2f of %d rounds\n", median(ratios), rounds);
    const double serverShare = median(oursServerShare);
    std::printf("during our crawl: server CPU %.2f s/s, our CPU %.2f s/s (median); during node-opcua's crawl: server "
                "CPU %.2f s/s\n",
                serverShare, median(oursClientShare), median(theirsServerShare));
    // The server is tested first, so it is named even if our share is also over the threshold. 9 s
    // of server CPU in a 10 s crawl is 0.90, above 0.85.
    if (serverShare >= serverBoundShare)
        std::printf("limit: our crawl is bound by the single-threaded node-opcua server (busy %.0f %% of the crawl)\n",
                    serverShare * 100);
    else if (median(oursClientShare) >= serverBoundShare)
        std::printf("limit: our crawl is bound by our own CPU (%.0f %% of a core)\n", median(oursClientShare) * 100);
    else {
        double load[1] = {0};
        const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
        // Compares the one-minute load with the online cores: a load of 9 on 8 cores counts as
        // crowded. If the load can't be read, round trips are named instead.
        const bool crowded = ::getloadavg(load, 1) == 1 && load[0] > static_cast<double>(cores);
        std::printf("limit: neither side is saturated (server %.0f %%, ours %.0f %% of a core): %s\n",
                    serverShare * 100, median(oursClientShare) * 100,
                    crowded ? "the machine is oversubscribed (load above its cores), both sides wait for a CPU"
                            : "round trips between our requests and the server's answers");
    }
    // Peak growth is in kB, hence the factor 1024: 200,000 kB over 102,400 nodes is 2,000 bytes
    // each. The max avoids dividing by zero for an empty model.
    std::printf("peak memory of the first export: %.0f bytes per exported node (%ld kB peak RSS growth, %zu nodes, "
                "%zu bytes of NodeSet2)\n",
                (rssAfter - rssBefore) * 1024.0 / std::max<std::size_t>(warm.modelNodes, 1), rssAfter - rssBefore,
                warm.modelNodes, warm.bytes);
    std::printf("limits: both clients and the single-threaded node-opcua server share this machine; ours also "
                "crawls the standard type trees from Root, reads every value and writes the file; node-opcua's "
                "crawler starts at the Large folder and follows every reference.\n");
    // Comes before the work folder is removed, because the server was given the pki folder inside
    // it.
    server.stop();
    if (!keep.empty()) {
        std::filesystem::create_directories(keep);
        // Must precede remove_all, which deletes the originals. Files of the same name in the
        // target are replaced; others there stay.
        std::filesystem::copy(work / "out", keep,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
    }
    std::filesystem::remove_all(work);
    return 0;
}
