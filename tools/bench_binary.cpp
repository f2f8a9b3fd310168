// Binary codec benchmark: encode and decode throughput of a ReadResponse with 1,000 mixed
// DataValues, beside node-opcua's encoder and decoder on the same bytes in the same run.
//   zo_binary_bench [seconds per side and loop, default 2]
// Both sides do the same work: an encode is a size pass, a fresh buffer of that size and the
// encoding (our channel's path and node-opcua's); a decode builds a fresh message. Both are warmed
// up first, and the time is split into rounds that alternate between the two sides. Prints figures;
// it is not a test. node and tests/interop's node-opcua must be installed.
#include <ua/encoding_binary.h>
#include <ua/types.h>

#include "encoding/binary_common.hpp"
#include "types/blocks.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Loop {
    double iterations = 0;
    double seconds = 0;
    double perSecond() const { return seconds > 0 ? iterations / seconds : 0; }
    void add(const Loop& other)
    {
        iterations += other.iterations;
        seconds += other.seconds;
    }
};

constexpr int kRounds = 10;
constexpr double kWarmUpSeconds = 1.0;
// Client decodes run before each timed slice of the client row, untimed: more responses than a thread's block cache
// has room for the shells of (256 KiB over 168 bytes), so that the row measures a client that has run for a while.
constexpr int kClientSettleResponses = 5000;

template <typename F>
Loop timeLoop(double seconds, F&& f)
{
    Loop loop;
    const auto start = Clock::now();
    while (loop.seconds < seconds) {
        for (int i = 0; i < 10; ++i) f();
        loop.iterations += 10;
        loop.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    return loop;
}

void fail(const char* what)
{
    std::fprintf(stderr, "zo_binary_bench: %s\n", what);
    std::exit(1);
}

// One of eight value shapes, in turn: scalars of common types, a string, a localized text, a
// double array, a bad status without value; timestamps and picoseconds on most.
void fillDataValue(UA_DataValue& dv, std::size_t i)
{
    UA_DataValue_init(&dv);
    const UA_DateTime base = 133600000000000000LL + static_cast<UA_DateTime>(i) * 10000;
    UA_StatusCode rc = UA_STATUSCODE_GOOD;
    switch (i % 8) {
    case 0: {
        UA_Double d = 20.5 + static_cast<double>(i) / 7.0;
        rc = UA_Variant_setScalarCopy(&dv.value, &d, &UA_TYPES[UA_TYPES_DOUBLE]);
        break;
    }
    case 1: {
        UA_Int32 v = static_cast<UA_Int32>(i) * -31;
        rc = UA_Variant_setScalarCopy(&dv.value, &v, &UA_TYPES[UA_TYPES_INT32]);
        break;
    }
    case 2: {
        UA_Boolean b = (i & 16) != 0;
        rc = UA_Variant_setScalarCopy(&dv.value, &b, &UA_TYPES[UA_TYPES_BOOLEAN]);
        break;
    }
    case 3: {
        const std::string text = "Tank " + std::to_string(i) + " level";
        UA_String s = UA_String_fromChars(text.c_str());
        rc = UA_Variant_setScalarCopy(&dv.value, &s, &UA_TYPES[UA_TYPES_STRING]);
        UA_String_clear(&s);
        break;
    }
    case 4: {
        UA_DateTime t = base - 5000;
        rc = UA_Variant_setScalarCopy(&dv.value, &t, &UA_TYPES[UA_TYPES_DATETIME]);
        break;
    }
    case 5: {
        UA_LocalizedText lt;
        lt.locale = UA_String_fromChars("en");
        lt.text = UA_String_fromChars("Running");
        rc = UA_Variant_setScalarCopy(&dv.value, &lt, &UA_TYPES[UA_TYPES_LOCALIZEDTEXT]);
        UA_LocalizedText_clear(&lt);
        break;
    }
    case 6: {
        UA_Double a[16];
        for (int k = 0; k < 16; ++k) a[k] = std::sin(static_cast<double>(i + k));
        rc = UA_Variant_setArrayCopy(&dv.value, a, 16, &UA_TYPES[UA_TYPES_DOUBLE]);
        break;
    }
    default:
        dv.status = UA_STATUSCODE_BADNODEIDUNKNOWN;
        dv.hasStatus = true;
        return;
    }
    if (rc != UA_STATUSCODE_GOOD) fail("cannot build the message");
    dv.hasValue = true;
    if (i % 3 == 0) {
        dv.status = UA_STATUSCODE_UNCERTAINLASTUSABLEVALUE;
        dv.hasStatus = true;
    }
    dv.sourceTimestamp = base;
    dv.hasSourceTimestamp = true;
    dv.serverTimestamp = base + 1200;
    dv.hasServerTimestamp = true;
    if (i % 4 == 0) {
        dv.sourcePicoseconds = static_cast<UA_UInt16>(i % 10000 + 1);
        dv.hasSourcePicoseconds = true;
    }
}

UA_ReadResponse makeResponse()
{
    UA_ReadResponse r;
    UA_ReadResponse_init(&r);
    r.responseHeader.timestamp = 133600000000000000LL;
    r.responseHeader.requestHandle = 42;
    r.results = static_cast<UA_DataValue*>(UA_Array_new(1000, &UA_TYPES[UA_TYPES_DATAVALUE]));
    if (!r.results) fail("out of memory");
    r.resultsSize = 1000;
    for (std::size_t i = 0; i < r.resultsSize; ++i) fillDataValue(r.results[i], i);
    return r;
}

double field(const std::string& line, const char* key)
{
    const auto k = line.find(std::string("\"") + key + "\":");
    if (k == std::string::npos) return 0;
    return std::strtod(line.c_str() + k + std::strlen(key) + 3, nullptr);
}

// node-opcua in its own process, kept running between rounds and driven by one command per line.
class NodePeer {
public:
    explicit NodePeer(const UA_ByteString& bytes)
    {
        char path[] = "/tmp/zo_binary_bench_XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0) return;
        path_ = path;
        const bool written = write(fd, bytes.data, bytes.length) == static_cast<ssize_t>(bytes.length);
        close(fd);
        int toChild[2], fromChild[2];
        if (!written || pipe(toChild) != 0) return;
        if (pipe(fromChild) != 0) {
            close(toChild[0]);
            close(toChild[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            close(toChild[0]);
            close(toChild[1]);
            close(fromChild[0]);
            close(fromChild[1]);
            setenv("ZO_INTEROP_DIR", ZO_INTEROP_DIR, 1);
            execlp(ZO_NODE, ZO_NODE, ZO_BENCH_SCRIPT, path, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        if (pid_ < 0) {
            close(toChild[1]);
            close(fromChild[0]);
            return;
        }
        in_ = fdopen(toChild[1], "w");
        out_ = fdopen(fromChild[0], "r");
        const std::string hello = readLine();
        ok_ = hello.find("\"results\":1000") != std::string::npos;
        sameBytes_ = hello.find("\"sameBytes\":true") != std::string::npos;
    }
    ~NodePeer()
    {
        if (in_) fclose(in_);
        if (out_) fclose(out_);
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (!path_.empty()) unlink(path_.c_str());
    }
    NodePeer(const NodePeer&) = delete;
    NodePeer& operator=(const NodePeer&) = delete;

    bool ok() const { return ok_; }
    bool sameBytes() const { return sameBytes_; }

    // Runs one command; false (and the peer is given up) when it does not answer.
    bool run(const char* command, double seconds, Loop* loop)
    {
        if (!ok_) return false;
        std::fprintf(in_, "%s %.3f\n", command, seconds);
        std::fflush(in_);
        const std::string line = readLine();
        if (line.empty()) {
            ok_ = false;
            return false;
        }
        if (loop) *loop = {field(line, "iterations"), field(line, "seconds")};
        return true;
    }

private:
    // The next answer; node-opcua's own log lines on the same output are passed over.
    std::string readLine()
    {
        if (!out_) return {};
        char buf[4096];
        while (std::fgets(buf, sizeof buf, out_)) {
            if (buf[0] == '{') return buf;
        }
        return {};
    }

    std::string path_;
    pid_t pid_ = -1;
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
    bool ok_ = false;
    bool sameBytes_ = false;
};

void row(const char* what, const Loop& ours, const Loop& theirs, double bytes, bool haveTheirs)
{
    const double mb = bytes / 1e6;
    if (haveTheirs) {
        std::printf("%-16s %12.0f msg/s %9.1f MB/s  | %10.0f msg/s %8.1f MB/s  | %6.1fx\n", what,
                    ours.perSecond(), ours.perSecond() * mb, theirs.perSecond(), theirs.perSecond() * mb,
                    ours.perSecond() / theirs.perSecond());
    } else {
        std::printf("%-16s %12.0f msg/s %9.1f MB/s  | node-opcua did not run\n", what, ours.perSecond(),
                    ours.perSecond() * mb);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    if (!(seconds > 0)) fail("usage: zo_binary_bench [seconds per side and loop]");
    std::signal(SIGPIPE, SIG_IGN);

    UA_ReadResponse response = makeResponse();
    UA_ByteString bytes = UA_BYTESTRING_NULL;
    if (UA_encodeBinary(&response, &UA_TYPES[UA_TYPES_READRESPONSE], &bytes) != UA_STATUSCODE_GOOD)
        fail("cannot encode the message");
    const UA_DataType* type = &UA_TYPES[UA_TYPES_READRESPONSE];

    // Like for like with node-opcua: the size pass, a fresh buffer and the encoding, as our channel
    // encodes a message.
    const auto encodeFresh = [&] {
        UA_ByteString target;
        if (UA_ByteString_allocBuffer(&target, UA_calcSizeBinary(&response, type)) != UA_STATUSCODE_GOOD)
            fail("out of memory");
        if (UA_encodeBinary(&response, type, &target) != UA_STATUSCODE_GOOD) fail("encoding failed");
        UA_ByteString_clear(&target);
    };
    const auto decodeFresh = [&] {
        UA_ReadResponse r;
        if (UA_decodeBinary(&bytes, &r, type, nullptr) != UA_STATUSCODE_GOOD) fail("decoding failed");
        UA_ReadResponse_clear(&r);
    };
    // Ours only: the client's path, a response decoded into a block of its own whose content then goes to its caller
    // (the blocking calls, zenk::Client's calls): the block is freed first, the content after use, in the same thread.
    const auto decodeClient = [&] {
        void* r = UA_new(type);
        if (!r) fail("out of memory");
        if (UA_decodeBinary(&bytes, r, type, nullptr) != UA_STATUSCODE_GOOD) fail("decoding failed");
        UA_ReadResponse owned;
        std::memcpy(&owned, r, sizeof owned);
        std::memset(r, 0, sizeof owned);
        UA_delete(r, type);
        UA_ReadResponse_clear(&owned);
    };
    // Ours only: the same where no freed block is there to be reused (a response freed by another thread).
    const auto decodeNoReuse = [&] {
        decodeClient();
        ua::detail::BlockCache::releaseKept();
    };
    // Ours: the one pass into a fresh buffer that doubles as needed, as our channel now encodes a message.
    const auto encodeOnePass = [&] {
        UA_ByteString target = UA_BYTESTRING_NULL;
        if (UA_encodeBinary(&response, type, &target) != UA_STATUSCODE_GOOD) fail("encoding failed");
        UA_ByteString_clear(&target);
    };
    // Ours only: a fresh message whose blocks all come from one arena, given back at once (how our server
    // decodes a Read request).
    ua::binary_detail::BumpArena arena;
    const auto decodeArena = [&] {
        UA_ReadResponse r;
        if (ua::binary_detail::decodeBinaryInArena(&bytes, &r, type, nullptr, arena) != UA_STATUSCODE_GOOD)
            fail("decoding failed");
        arena.reset();
    };
    // Ours only: into a buffer kept from call to call, without the size pass.
    UA_ByteString reused;
    if (UA_ByteString_allocBuffer(&reused, bytes.length) != UA_STATUSCODE_GOOD) fail("out of memory");
    const auto encodeReused = [&] {
        UA_ByteString target = reused;
        if (UA_encodeBinary(&response, type, &target) != UA_STATUSCODE_GOOD) fail("encoding failed");
    };

    NodePeer node(bytes);
    timeLoop(kWarmUpSeconds, encodeFresh);
    timeLoop(kWarmUpSeconds, decodeFresh);
    timeLoop(kWarmUpSeconds, encodeReused);
    timeLoop(kWarmUpSeconds, decodeArena);
    timeLoop(kWarmUpSeconds, encodeOnePass);
    timeLoop(kWarmUpSeconds, decodeClient);
    timeLoop(kWarmUpSeconds, decodeNoReuse);
    node.run("warmup", kWarmUpSeconds, nullptr);

    // Rounds alternate the sides, so that a slower or busier stretch of the machine hits both.
    const double slice = seconds / kRounds;
    Loop encode, decode, arenaDecode, clientDecode, noReuseDecode, onePassEncode, reusedEncode, nodeEncode, nodeDecode;
    std::vector<double> roundRatios;
    for (int round = 0; round < kRounds; ++round) {
        const Loop ours = timeLoop(slice, encodeFresh);
        encode.add(ours);
        Loop theirs;
        if (node.run("encode", slice, &theirs)) {
            nodeEncode.add(theirs);
            if (theirs.perSecond() > 0) roundRatios.push_back(ours.perSecond() / theirs.perSecond());
        }
        decode.add(timeLoop(slice, decodeFresh));
        if (node.run("decode", slice, &theirs)) nodeDecode.add(theirs);
        reusedEncode.add(timeLoop(slice, encodeReused));
        arenaDecode.add(timeLoop(slice, decodeArena));
        for (int i = 0; i < kClientSettleResponses; ++i) decodeClient();
        clientDecode.add(timeLoop(slice, decodeClient));
        noReuseDecode.add(timeLoop(slice, decodeNoReuse));
        onePassEncode.add(timeLoop(slice, encodeOnePass));
    }

    std::printf("ReadResponse, 1000 mixed DataValues, %zu bytes; %d interleaved rounds, both sides warmed up %.1f s\n",
                bytes.length, kRounds, kWarmUpSeconds);
    std::printf("%-16s %31s  | %29s  | %s\n", "", "Zenk\\Orvel stack", "node-opcua", "ratio");
    const double n = static_cast<double>(bytes.length);
    row("encode", encode, nodeEncode, n, node.ok());
    row("decode", decode, nodeDecode, n, node.ok());
    row("encode, 1 pass", onePassEncode, nodeEncode, n, node.ok());
    row("decode, client", clientDecode, nodeDecode, n, node.ok());
    row("decode, no reuse", noReuseDecode, nodeDecode, n, node.ok());
    row("decode, arena", arenaDecode, nodeDecode, n, node.ok());
    if (!roundRatios.empty()) {
        std::sort(roundRatios.begin(), roundRatios.end());
        std::printf("encode ratio per round: median %.1fx, %.1fx to %.1fx\n", roundRatios[roundRatios.size() / 2],
                    roundRatios.front(), roundRatios.back());
    }
    std::printf("encode: size pass + fresh buffer + encoding on both sides; decode: a fresh message on both sides\n");
    std::printf("encode, 1 pass (ours): one pass into a fresh buffer that doubles as needed, as our channel encodes\n"
                "a message; node-opcua's side is its same size pass + fresh buffer + encoding\n");
    std::printf("decode, client (ours): the client's path, a response decoded into a block of its own with every\n"
                "value in blocks of their own, its content handed to the caller, which frees it after the block, here\n"
                "in the same thread; the blocks freed are reused by the next decode; each slice after %d untimed\n"
                "responses of the thread, the steady state of a client that has run for a while. decode, no reuse: the same with nothing freed to reuse (a response\n"
                "freed by another thread); node-opcua's side is its same fresh-message decode\n",
                kClientSettleResponses);
    std::printf("decode, arena (ours): a fresh message whose blocks come from one arena given back at once, as our\n"
                "server decodes a Read request; node-opcua's side is its same fresh-message decode\n");
    std::printf("ours only, into a reused buffer without the size pass (not comparable): %.0f msg/s\n",
                reusedEncode.perSecond());
    std::printf("limits: one core per side, a shared machine; node-opcua runs in its own process and its\n"
                "garbage collection falls inside its loops, as it would in a server\n");
    if (node.ok() && !node.sameBytes()) std::printf("note: node-opcua re-encodes the message differently\n");

    UA_ByteString_clear(&reused);
    UA_ByteString_clear(&bytes);
    UA_ReadResponse_clear(&response);
    return node.ok() ? 0 : 2;
}
