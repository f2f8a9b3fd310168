// Binary codec benchmark: encode and decode throughput of a ReadResponse with 1,000 mixed
// DataValues, beside node-opcua's encoder and decoder on the same bytes in the same run.
//   zo_binary_bench [seconds per loop, default 2]
// Prints figures; it is not a test. node and tests/interop's node-opcua must be installed.
#include <ua/encoding_binary.h>
#include <ua/types.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Loop {
    double iterations = 0;
    double seconds = 0;
    double perSecond() const { return seconds > 0 ? iterations / seconds : 0; }
};

template <typename F>
Loop timeLoop(double seconds, F&& f)
{
    for (int i = 0; i < 20; ++i) f();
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

struct NodeFigures {
    bool ok = false;
    bool sameBytes = false;
    Loop decode, encode;
};

double field(const std::string& line, const std::string& object, const char* key)
{
    const auto at = line.find("\"" + object + "\"");
    if (at == std::string::npos) return 0;
    const auto k = line.find(std::string("\"") + key + "\":", at);
    if (k == std::string::npos) return 0;
    return std::strtod(line.c_str() + k + std::strlen(key) + 3, nullptr);
}

NodeFigures runNode(const UA_ByteString& bytes, double seconds)
{
    NodeFigures f;
    char path[] = "/tmp/zo_binary_bench_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return f;
    const bool written = write(fd, bytes.data, bytes.length) == static_cast<ssize_t>(bytes.length);
    close(fd);
    if (written) {
        const std::string command = "ZO_INTEROP_DIR='" ZO_INTEROP_DIR "' '" ZO_NODE "' '" ZO_BENCH_SCRIPT "' '" +
                                    std::string(path) + "' " + std::to_string(seconds);
        if (FILE* p = popen(command.c_str(), "r")) {
            std::string line;
            char buf[4096];
            while (std::fgets(buf, sizeof buf, p)) line += buf;
            if (pclose(p) == 0 && line.find("\"results\":1000") != std::string::npos) {
                f.ok = true;
                f.sameBytes = line.find("\"sameBytes\":true") != std::string::npos;
                f.decode = {field(line, "decode", "iterations"), field(line, "decode", "seconds")};
                f.encode = {field(line, "encode", "iterations"), field(line, "encode", "seconds")};
            }
        }
    }
    unlink(path);
    return f;
}

void row(const char* what, const Loop& ours, const Loop& theirs, double bytes, bool haveTheirs)
{
    const double mb = bytes / 1e6;
    if (haveTheirs) {
        std::printf("%-8s %12.0f msg/s %9.1f MB/s  | %10.0f msg/s %8.1f MB/s  | %6.1fx\n", what,
                    ours.perSecond(), ours.perSecond() * mb, theirs.perSecond(), theirs.perSecond() * mb,
                    ours.perSecond() / theirs.perSecond());
    } else {
        std::printf("%-8s %12.0f msg/s %9.1f MB/s  | node-opcua did not run\n", what, ours.perSecond(),
                    ours.perSecond() * mb);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    if (!(seconds > 0)) fail("usage: zo_binary_bench [seconds per loop]");

    UA_ReadResponse response = makeResponse();
    UA_ByteString bytes = UA_BYTESTRING_NULL;
    if (UA_encodeBinary(&response, &UA_TYPES[UA_TYPES_READRESPONSE], &bytes) != UA_STATUSCODE_GOOD)
        fail("cannot encode the message");

    // Encode into a reused buffer (as a channel does); decode into a fresh value each time.
    UA_ByteString out;
    if (UA_ByteString_allocBuffer(&out, bytes.length) != UA_STATUSCODE_GOOD) fail("out of memory");
    const Loop encode = timeLoop(seconds, [&] {
        UA_ByteString target = out;
        if (UA_encodeBinary(&response, &UA_TYPES[UA_TYPES_READRESPONSE], &target) != UA_STATUSCODE_GOOD)
            fail("encoding failed");
    });
    const Loop decode = timeLoop(seconds, [&] {
        UA_ReadResponse r;
        if (UA_decodeBinary(&bytes, &r, &UA_TYPES[UA_TYPES_READRESPONSE], nullptr) != UA_STATUSCODE_GOOD)
            fail("decoding failed");
        UA_ReadResponse_clear(&r);
    });

    const NodeFigures node = runNode(bytes, seconds);
    std::printf("ReadResponse, 1000 mixed DataValues, %zu bytes\n", bytes.length);
    std::printf("%-8s %31s  | %29s  | %s\n", "", "Zenk\\Orvel stack", "node-opcua", "ratio");
    row("encode", encode, node.encode, static_cast<double>(bytes.length), node.ok);
    row("decode", decode, node.decode, static_cast<double>(bytes.length), node.ok);
    if (node.ok && !node.sameBytes) std::printf("note: node-opcua re-encodes the message differently\n");

    UA_ByteString_clear(&out);
    UA_ByteString_clear(&bytes);
    UA_ReadResponse_clear(&response);
    return node.ok ? 0 : 2;
}
