// The distillery server's main routine: options, banner, server set-up and the run loop.
#include <zenk/orvel/simulation/DistilleryBinding.hpp>
#include <zenk/orvel/simulation/DistilleryServer.hpp>

#include <zenk/server_config.hpp>

#include <ua/log_stdout.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

namespace zenk::orvel {

namespace {

// Written by the signal handler, read by the run loop.
volatile std::sig_atomic_t gSignalled = 0;

// Only sets a flag, since little else is allowed inside a signal handler; the run loop does the
// actual shutdown.
extern "C" void onStopSignal(int) { gSignalled = 1; }

// Remote access needs --allow-remote without --localhost-only; when both are given, localhost
// wins.
bool localhostOnly(const DistilleryOptions &options) { return options.localhostOnly || !options.allowRemote; }

} // namespace

// A null program name is printed as an empty string, because passing null to %s is undefined.
void printDistilleryUsage(const char *programName) {
    std::printf("Usage: %s [options]\n"
                "\n"
                "  --port <n>        OPC UA TCP port (default 4840)\n"
                "  --sim             run the simulation on a background thread\n"
                "  --sim-speed <f>   sim speed factor (only with --sim, default 1.0)\n"
                "  --localhost-only  listen on localhost (IPv4 and IPv6 loopback)\n"
                "  --allow-remote    listen on every interface (default: localhost only)\n"
                "  --quiet           suppress the banner and per-event output\n"
                "  -h, --help        show this message\n",
                programName ? programName : "");
    std::fflush(stdout);
}

void printDistilleryBanner(const DistilleryOptions &options) {
    std::printf("Server running at opc.tcp://localhost:%u\n"
                "Address space:\n"
                "  Objects/DistillingSystem/\n"
                "    Identification/  Name, Manufacturer, ModelNumber\n"
                "    Status/          State, Cycle, Operating, Setpoint, ManualControl\n"
                "    Kettle/          Level, Temperature, WashStart\n"
                "    Distillate/      Level\n"
                "    Actuators/       FillValve, DrainValve, Heater\n"
                "    Events/          EventCount, LastEventTime,\n"
                "                     LastEventMessage, LastEventState\n"
                "    Methods/         Start, Shutdown\n"
                "\n"
                "Press Ctrl+C to stop.\n"
                "\n",
                static_cast<unsigned>(options.port));
    std::fflush(stdout);
}

// Returns false whenever the program should end at once, with exitCode 0 after the help text and 1
// after a bad argument. Options read before that point stay set, and a repeated option takes its
// last value.
bool parseDistilleryOptions(int argc, char **argv, DistilleryOptions &options, int &exitCode) {
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        const bool isPort = std::strcmp(arg, "--port") == 0, isSpeed = std::strcmp(arg, "--sim-speed") == 0;
        if (std::strcmp(arg, "--sim") == 0) {
            options.sim = true;
        } else if (std::strcmp(arg, "--localhost-only") == 0) {
            options.localhostOnly = true;
        } else if (std::strcmp(arg, "--allow-remote") == 0) {
            options.allowRemote = true;
        } else if (std::strcmp(arg, "--quiet") == 0) {
            options.quiet = true;
        } else if (isPort || isSpeed) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s requires a value\n", arg);
                exitCode = 1;
                return false;
            }
            // Advancing the index here consumes the value, so the loop does not examine it again
            // as an option of its own.
            const char *text = argv[++i];
            if (isPort) {
                const long value = std::strtol(text, nullptr, 10);
                // Text without a leading number converts to 0 and fails this range test too, as
                // does a number too large for long, which strtol clamps.
                if (value < 1 || value > 65535) {
                    std::fprintf(stderr, "--port must be in 1..65535, got %s\n", text);
                    exitCode = 1;
                    return false;
                }
                options.port = static_cast<std::uint16_t>(value);
            } else {
                const double value = std::strtod(text, nullptr);
                // Rejects zero, negative numbers, NaN and infinity; text that is no number
                // converts to 0 and fails as well. The narrower range of the model is checked only
                // when the simulation thread starts, so a speed of 500 passes here but ends the
                // run with an error if --sim is given.
                if (!std::isfinite(value) || !(value > 0)) {
                    std::fprintf(stderr, "--sim-speed must be > 0, got %s\n", text);
                    exitCode = 1;
                    return false;
                }
                options.simSpeed = value;
            }
        } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
            printDistilleryUsage(argv[0]);
            exitCode = 0;
            return false;
        } else {
            std::fprintf(stderr, "Unknown argument: %s\n\n", arg);
            std::fflush(stderr);
            printDistilleryUsage(argv[0]);
            exitCode = 1;
            return false;
        }
    }
    return true;
}

// Runs the whole life of the server in the calling thread: options, optional simulation thread,
// address space, loop and teardown. The ready, stop, loader and instruments callbacks may each be
// empty.
int runDistilleryServer(int argc, char **argv, DistilleryReady ready, DistilleryStopPredicate stop,
                        CompanionModelLoader loader, InstrumentBuilder instruments) {
    // A signal left over from an earlier run in the same process would otherwise end this one
    // before its first iteration.
    gSignalled = 0;
    DistilleryOptions options;
    int exitCode = 0;
    if (!parseDistilleryOptions(argc, argv, options, exitCode)) return exitCode;

    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);

    // The address space receives a pointer to this flag, so it is declared ahead of the server and
    // outlives it.
    bool shutdownRequested = false;
    DistilleryModel model;
    try {
        if (options.sim) startSimulationThread(model, options.simSpeed, !options.quiet);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
        std::fflush(stderr);
        return 1;
    }

    std::unique_ptr<zenk::ServerConfig> config;
    std::unique_ptr<zenk::Server> server;
    std::unique_ptr<DistilleryTypeMap> types;
    std::unique_ptr<DistilleryBinding> binding;
    int code = 0;
    try {
        config = std::make_unique<zenk::ServerConfig>(options.port);
        // SO_REUSEADDR on Linux never lets a second server listen on the port; it only lets a restarted server
        // bind while the last run's closed connections linger in TIME_WAIT (without it, Stop then Start on the
        // same port fails for a minute, or serves on IPv6 only).
        config->setTcpReuseAddr(true);
        // The server's own log lines (listening, warnings) go to standard output with the console lines, which
        // is where the supervisor collects the child's log.
        config->setLogger(UA_Log_Stdout_withLevel(UA_LOGLEVEL_INFO));
        // The configuration owns this string: the old value is released before it is replaced, and
        // the new one is allocated so that it can be released in the same way.
        UA_String_clear(&config->applicationDescription().applicationUri);
        config->applicationDescription().applicationUri = UA_STRING_ALLOC(distillery::kApplicationUri);
        // Naming a localhost URL confines the listener to loopback; without it the server keeps
        // its default of listening on every interface.
        if (localhostOnly(options)) {
            const std::string url = "opc.tcp://localhost:" + std::to_string(options.port);
            std::vector<zenk::String> urls{zenk::String(url)};
            config->setServerUrls(zenk::array<zenk::String>(zenk::span<const zenk::String>(urls)));
        }
        server = std::make_unique<zenk::Server>(std::move(*config));
        // Without a loader the address space is built with an empty type map.
        types = std::make_unique<DistilleryTypeMap>(loader ? loader(*server) : DistilleryTypeMap{});
        buildDistilleryAddressSpace(*server, &shutdownRequested, options.simSpeed, *types);
        if (instruments) instruments(*server);
        server->startup();
        // Called only after startup has returned, so whoever waits for this signal does not
        // connect too early. An exception before this point means it is never given.
        if (ready) ready();
        if (!options.quiet) printDistilleryBanner(options);

        binding = std::make_unique<DistilleryBinding>(*server, model, options.quiet);
        DistilleryBinding *pass = binding.get();
        const UA_UInt64 syncId = server->addRepeatedCallback(
            [pass, &model] {
                // While the model is not running there is nothing new to publish, so the callback
                // skips the synchronization.
                if (model.isRunning()) pass->synchronize();
            },
            distillery::kSyncIntervalMs);

        // The signal flag, the shutdown flag and the stop predicate are looked at between
        // iterations only, so a stop takes effect once the current iteration returns.
        while (gSignalled == 0 && !shutdownRequested) {
            if (stop && stop()) break;
            server->runIterate(true);
        }
        // Removed before shutdown so that the binding is not called while the server closes down.
        server->removeCallback(syncId);
        if (gSignalled != 0) std::printf("\nShutting down...\n");
        server->shutdown();
        std::printf("Server stopped.\n");
        std::fflush(stdout);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
        std::fflush(stderr);
        code = 1;
    }
    // Reached after an error as well as after a normal stop. The server goes before the binding
    // because its repeated callback holds a plain pointer to the binding and may still be
    // registered after an exception. The model is stopped last, since the binding was built on it;
    // stopping a model that never ran does nothing.
    types.reset();
    server.reset();
    config.reset();
    binding.reset();
    model.stop();
    return code;
}

} // namespace zenk::orvel
