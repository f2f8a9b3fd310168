// Runs one libFuzzer target of tests/fuzz without libFuzzer: over seeds of every text form and a
// fixed series of mutations of them (byte changes, insertions, deletions, splices). The target
// aborts on a broken property; this program then fails. Used as a quick regression test in the
// normal build; the clang build runs the targets with coverage guidance.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

const char *const kSeeds[] = {
    // JSON (the first byte selects the type in the decoder targets)
    "\x00{\"UaType\":6,\"Value\":[1,2,3,4],\"Dimensions\":[2,2]}",
    "\x00{\"UaType\":22,\"Value\":{\"UaTypeId\":\"i=626\",\"NodeId\":\"ns=2;s=A\",\"AttributeId\":13}}",
    "\x01{\"UaType\":21,\"Value\":{\"Locale\":\"en\",\"Text\":\"x\"},\"Status\":{\"Code\":2148139008},"
    "\"SourceTimestamp\":\"2024-01-01T00:00:00Z\",\"ServerPicoseconds\":3}",
    "\x02{\"UaTypeId\":\"i=631\",\"UaEncoding\":1,\"UaBody\":\"AQI=\"}",
    "\x04{\"SymbolicId\":1,\"InnerDiagnosticInfo\":{\"AdditionalInfo\":\"a\"}}",
    "\x00{\"UaType\":24,\"Value\":{\"UaType\":11,\"Value\":\"NaN\"}}",
    // XML
    "\x00<Variant><Value><ListOfInt32><Int32>1</Int32><Int32>2</Int32></ListOfInt32></Value></Variant>",
    "\x00<Variant><Value><Matrix><Dimensions><Int32>1</Int32><Int32>2</Int32></Dimensions><Elements>"
    "<String>a</String><String>b&amp;</String></Elements></Matrix></Value></Variant>",
    "\x02<ExtensionObject><TypeId><Identifier>ns=3;i=9</Identifier></TypeId><Body><P><X>1</X></P></Body>"
    "</ExtensionObject>",
    "\x03<ReadValueId><NodeId><Identifier>i=85</Identifier></NodeId><AttributeId>13</AttributeId></ReadValueId>",
    "\x01<DataValue><Value><Value><Guid><String>72962b91-fa75-4ae6-8d28-b404dc7daf63</String></Guid></Value></Value>"
    "</DataValue>",
    // Paths and operands
    "/2:Plant/2:Motor.Temperature<#!HasChild>1:X&/Y",
    "ns=2;s=Line%201/2:Pump<HasComponent>3:A#DisplayName[1:2]",
    "i=2041/Severity",
    // Queries
    "SELECT /EventId, /Severity WHERE ((/Severity GREATERTHANOREQUAL {\"UaType\":5,\"Value\":500}) AND "
    "(/Message LIKE {\"UaType\":12,\"Value\":\"x%\"}))",
    "SELECT /A WHERE $e0 FOR $e0 := ($e1 AND $e2), $e1 := (NOT $e2), $e2 := (ISNULL /X)",
    "SELECT /A WHERE (/S BETWEEN [{\"UaType\":5,\"Value\":1}, {\"UaType\":5,\"Value\":9}]) OR (OFTYPE "
    "{\"UaType\":17,\"Value\":\"i=2041\"})",
};

} // namespace

int main() {
    std::vector<std::string> seeds;
    for (const char *s : kSeeds)
        seeds.emplace_back(s[0] == '\0' ? std::string(1, '\0') + std::string(s + 1) : std::string(s));
    for (const std::string &s : seeds)
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(s.data()), s.size());
    std::mt19937 rng(20240517);
    const char alphabet[] = "{}[]()<>/\\\"'&%:;#!.,$=0123456789 aAzZ\x01\xff";
    for (int round = 0; round < 20000; ++round) {
        std::string s = seeds[rng() % seeds.size()];
        int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits && !s.empty(); ++e) {
            size_t at = rng() % s.size();
            switch (rng() % 4) {
            case 0: s[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
            case 1: s.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
            case 2: s.erase(at, 1 + rng() % 8); break;
            default: {
                const std::string &other = seeds[rng() % seeds.size()];
                size_t from = rng() % other.size();
                s.insert(at, other.substr(from, rng() % 24));
            }
            }
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(s.data()), s.size());
    }
    std::printf("replayed %zu seeds and 20000 mutations\n", seeds.size());
    return 0;
}
