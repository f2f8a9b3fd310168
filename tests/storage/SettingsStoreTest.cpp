// Tests of the settings store.
#include "StorageTestSupport.hpp"

#include "zenk/orvel/storage/SettingsStore.hpp"

#include "zenk/orvel/json/JsonDocument.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <sys/stat.h>

using namespace storage_test;
using namespace zenk::orvel;

namespace {

// Compared byte for byte, so member order and the absence of spaces are part of the format.
// Reading is open to everyone by default, while writing and methods are denied.
const std::string kDefaultMcp =
    R"({"port":8765,"allowRemote":false,"requireToken":false,"access":{"read":{"mode":"everywhere","nodes":[]},)"
    R"("write":{"mode":"deny","nodes":[]},"methods":{"mode":"deny","nodes":[]}}})";
// The speed is written with six decimals even when it is a whole number.
const std::string kDefaultSimulation = R"({"port":4840,"allowRemote":false,"speed":1.000000})";

// The complete document for untouched settings. Its layout has no referenceTable member, because
// that one is written only once a table has been set.
std::string defaultDocument() {
    return R"({"schemaVersion":1,"welcomeCompleted":false,"checkForUpdatesOnStartup":true,"serverTrustMode":"pkiFolder",)"
           R"("appearance":"system","clientDescription":)" +
           defaultClientDescriptionJson() +
           R"(,"historyLimit":5,"layout":{"treeWidth":280,"mcpSettingsRatio":60,"namespaceColors":[]},"mcp":)" +
           kDefaultMcp + R"(,"simulation":)" + kDefaultSimulation +
           R"(,"pki":{"folderPath":"","certificateFile":"","privateKeyFile":""}})";
}

// Parses the text and hands its root to the store. The document stays alive for the whole call,
// which the root may depend on.
bool replaceWith(SettingsStore& store, const std::string& text) {
    json::Document document(text);
    return store.replace(document.root());
}

// Reports just the verdict, starting from fresh settings each time so that one case cannot
// influence the next.
bool mcpAccepts(const std::string& text, bool lenient) {
    json::Document document(text);
    McpSettings settings;
    return McpSettings::fromJson(document.root(), settings, lenient);
}

// Puts the rule under test into read access and keeps the rest valid, so a refusal can only be due
// to that rule.
std::string mcpWithRule(const std::string& rule) {
    return R"({"port":8765,"allowRemote":false,"requireToken":false,"access":{"read":)" + rule +
           R"(,"write":{"mode":"deny","nodes":[]},"methods":{"mode":"deny","nodes":[]}}})";
}

}  // namespace

TEST(SettingsStore, DefaultsAndTheirExactDocument) {
    // The two lengths pin the expected texts themselves, so an accidental edit of a constant is
    // noticed even if the code changes along with it.
    EXPECT_EQ(kDefaultMcp.size(), 177u);
    EXPECT_EQ(kDefaultSimulation.size(), 50u);
    EXPECT_EQ(McpSettings().toJson(), kDefaultMcp);
    EXPECT_EQ(SimulationSettings().toJson(), kDefaultSimulation);
    // rfind with position 0 looks at the start alone and so works as a prefix test. The doubled
    // backslash in the raw string is the JSON escape for a single one in the name.
    EXPECT_EQ(defaultClientDescriptionJson().rfind(R"({"applicationName":"Zenk\\Orvel Client","applicationNameLocale":"en","productUri":"https://)", 0), 0u);

    TempDir dir;
    // A missing file is a normal start: the store can be written, holds the defaults and creates
    // nothing on disk until the first save.
    SettingsStore store((dir / "settings.json").string());
    EXPECT_TRUE(store.writable);
    EXPECT_FALSE(store.storedInFile);
    EXPECT_EQ(store.toJson(), defaultDocument());
    EXPECT_FALSE(fs::exists(dir / "settings.json"));

    // An empty object changes no value but still saves, and the file then holds the full document
    // with a newline at its end.
    ASSERT_TRUE(replaceWith(store, "{}"));
    EXPECT_EQ(readFile(dir / "settings.json"), defaultDocument() + "\n");
    // Readable and writable by the owner alone.
    EXPECT_EQ(fileMode(dir / "settings.json"), 0600u);

    SettingsStore reloaded((dir / "settings.json").string());
    EXPECT_TRUE(reloaded.writable);
    EXPECT_TRUE(reloaded.storedInFile);
    EXPECT_EQ(reloaded.toJson(), defaultDocument());
}

TEST(SettingsStore, RoundTripsEveryValue) {
    TempDir dir;
    const std::string path = (dir / "settings.json").string();
    SettingsStore store(path);
    // Sets every section away from its defaults, with several values right at their limits: a
    // history of 20, port 65535 and column widths of 40 and 4096.
    const std::string document =
        R"({"schemaVersion":1,"welcomeCompleted":true,"checkForUpdatesOnStartup":false,"serverTrustMode":"acceptAll",)"
        R"("appearance":"dark","clientDescription":{"applicationName":"Gr\u00fc\u00dfe \"A\"","applicationNameLocale":"de-DE",)"
        R"("productUri":"https://x.example/p","applicationUri":"urn:a:b"},"historyLimit":20,"layout":{"treeWidth":520,)"
        R"("mcpSettingsRatio":20,"namespaceColors":[{"uri":"urn:ns","color":"#ABCdef","enabled":true}],)"
        R"("referenceTable":{"columns":[{"field":"name","width":40,"visible":true},{"field":"type","width":4096,)"
        R"("visible":false}],"sort":[{"field":"type","sort":"desc"}]}},"mcp":{"port":65535,"allowRemote":true,)"
        R"("requireToken":true,"access":{"read":{"mode":"whitelist","nodes":[]},"write":{"mode":"everywhere","nodes":[]},)"
        R"("methods":{"mode":"deny","nodes":[]}}},"simulation":{"port":65535,"allowRemote":true,"speed":2.500000},)"
        R"("pki":{"folderPath":"/srv/pki","certificateFile":"a.der","privateKeyFile":"a-key.pem"}})";
    ASSERT_TRUE(replaceWith(store, document));
    // Escapes are decoded on reading and written back as plain UTF-8. The 15 characters replaced
    // are the escaped spelling of the word. The literal is split before the e, which would
    // otherwise be read as part of the hex escape.
    EXPECT_EQ(store.toJson(),
              std::string(document).replace(document.find(R"(Gr\u00fc\u00dfe)"), 15, "Gr\xC3\xBC\xC3\x9F" "e"));
    EXPECT_EQ(store.historyLimit, 20);
    EXPECT_EQ(store.pkiCertificateFile, "a.der");

    // A second store on the same path shows that the values come from the file and not from
    // memory.
    SettingsStore reloaded(path);
    EXPECT_TRUE(reloaded.storedInFile);
    EXPECT_EQ(reloaded.toJson(), store.toJson());

    // A partial document changes only what it names; unknown members are dropped at the next save.
    ASSERT_TRUE(replaceWith(reloaded, R"({"layout":{"mcpSettingsRatio":70},"futureMember":{"x":1}})"));
    // The layout object is merged member by member: the ratio changes, while the tree width, the
    // colours and the reference table next to it keep their values.
    EXPECT_EQ(reloaded.mcpSettingsRatio, 70);
    EXPECT_EQ(reloaded.treeWidth, 520);
    EXPECT_EQ(reloaded.namespaceColorsJson, R"([{"uri":"urn:ns","color":"#ABCdef","enabled":true}])");
    EXPECT_NE(reloaded.referenceTableJson, "");
    EXPECT_EQ(readFile(path).find("futureMember"), std::string::npos);
}

TEST(SettingsStore, RefusesInvalidDocumentsAsAWhole) {
    // Entries come close to a limit where there is one and pair with the accepted list below:
    // speeds 0.1 and 100 pass, 0.05 and 100.5 do not. Certificate and key file must be given
    // together and be plain file names, without separators or a drive prefix. The last entry puts
    // a valid member in front of an invalid one, which must not be applied either.
    const std::vector<std::string> refused = {
        "[]",
        R"({"historyLimit":21})",
        R"({"historyLimit":0})",
        R"({"historyLimit":5.5})",
        R"({"historyLimit":-1})",
        R"({"historyLimit":"5"})",
        R"({"welcomeCompleted":"true"})",
        R"({"serverTrustMode":"pki"})",
        R"({"appearance":"Dark"})",
        R"({"layout":[]})",
        R"({"layout":{"treeWidth":159}})",
        R"({"layout":{"mcpSettingsRatio":81}})",
        R"({"layout":{"namespaceColors":[{"uri":"u","color":"#ABC","enabled":true}]}})",
        R"({"layout":{"namespaceColors":[{"uri":"u","color":"ABCDEF1","enabled":true}]}})",
        R"({"layout":{"namespaceColors":[{"uri":"u","color":"#GGGGGG","enabled":true}]}})",
        R"({"layout":{"namespaceColors":[{"uri":"","color":"#000000","enabled":true}]}})",
        R"({"layout":{"namespaceColors":[{"uri":"u","color":"#000000","enabled":true},{"uri":"u","color":"#111111","enabled":false}]}})",
        R"({"layout":{"referenceTable":{"columns":[],"sort":[]}}})",
        R"({"layout":{"referenceTable":{"columns":[{"field":"a","width":40,"visible":true}],"sort":[{"field":"a","sort":"asc"},{"field":"a","sort":"asc"}]}}})",
        R"({"layout":{"referenceTable":{"columns":[{"field":"a","width":40,"visible":true}],"sort":[{"field":"b","sort":"asc"}]}}})",
        R"({"layout":{"referenceTable":{"columns":[{"field":"a","width":40,"visible":true}],"sort":[{"field":"a","sort":"up"}]}}})",
        R"({"layout":{"referenceTable":{"columns":[{"field":"a","width":39,"visible":true}],"sort":[]}}})",
        R"({"layout":{"referenceTable":{"columns":[{"field":"a","width":4097,"visible":true}],"sort":[]}}})",
        R"({"layout":{"referenceTable":{"columns":[{"field":"a","visible":true}],"sort":[]}}})",
        R"({"clientDescription":{"applicationName":"   ","applicationNameLocale":"en","productUri":"a:b","applicationUri":"c:d"}})",
        R"({"clientDescription":{"applicationName":"n","applicationNameLocale":"en_US","productUri":"a:b","applicationUri":"c:d"}})",
        R"({"clientDescription":{"applicationName":"n","applicationNameLocale":"en","productUri":"a:b","applicationUri":"host"}})",
        R"({"clientDescription":{"applicationName":"n","applicationNameLocale":"en","productUri":"a: b","applicationUri":"c:d"}})",
        R"({"clientDescription":{"applicationName":"n\tx","applicationNameLocale":"en","productUri":"a:b","applicationUri":"c:d"}})",
        R"({"clientDescription":{"applicationName":"n","applicationNameLocale":"en","productUri":"a:b"}})",
        R"({"clientDescription":{"applicationName":"n","applicationNameLocale":")" + std::string(129, 'a') + R"(","productUri":"a:b","applicationUri":"c:d"}})",
        R"({"pki":{"folderPath":"","certificateFile":"a.der","privateKeyFile":""}})",
        R"({"pki":{"folderPath":"","certificateFile":"sub/a.der","privateKeyFile":"k"}})",
        R"({"pki":{"folderPath":"","certificateFile":"a\\b","privateKeyFile":"k"}})",
        R"({"pki":{"folderPath":"","certificateFile":"c:a","privateKeyFile":"k"}})",
        R"({"pki":{"folderPath":"","certificateFile":"..","privateKeyFile":"k"}})",
        R"({"pki":{"folderPath":"a\u0000b","certificateFile":"","privateKeyFile":""}})",
        R"({"pki":{"folderPath":""}})",
        R"({"simulation":{"port":4840,"allowRemote":false,"speed":0.05}})",
        R"({"simulation":{"port":4840,"allowRemote":false,"speed":100.5}})",
        R"({"simulation":{"port":1023,"allowRemote":false,"speed":1}})",
        R"({"simulation":{"port":65536,"allowRemote":false,"speed":1}})",
        R"({"simulation":{"port":4840,"speed":1}})",
        R"({"simulation":{"port":4840,"allowRemote":false,"speed":NaN}})",
        R"({"mcp":{"port":8765,"allowRemote":false,"access":{"read":{"mode":"deny","nodes":[]},"write":{"mode":"deny","nodes":[]},"methods":{"mode":"deny","nodes":[]}}}})",
        R"({"welcomeCompleted":true,"historyLimit":21})",
    };
    // An empty path makes a store that lives in memory and touches no file.
    SettingsStore store("");
    const std::string before = store.toJson();
    for (const std::string& text : refused) {
        EXPECT_FALSE(replaceWith(store, text)) << text;
        // Comparing the whole document after each refusal catches a member that was applied before
        // the bad one was found.
        EXPECT_EQ(store.toJson(), before) << text;
    }
    EXPECT_FALSE(store.storedInFile);

    // These are applied to the same store one after another, so each is merged into the result of
    // those before it.
    const std::vector<std::string> accepted = {
        R"({"historyLimit":20})",
        R"({"layout":{"namespaceColors":[{"uri":"u","color":"#ABCDEF","enabled":true}]}})",
        R"({"clientDescription":{"applicationName":"n","applicationNameLocale":"","productUri":"a:b","applicationUri":"c:d"}})",
        R"({"clientDescription":{"applicationName":"n","applicationNameLocale":"de-AT","productUri":"a:b","applicationUri":"c:d"}})",
        R"({"pki":{"folderPath":"","certificateFile":"","privateKeyFile":""}})",
        R"({"simulation":{"port":65535,"allowRemote":false,"speed":100}})",
        R"({"simulation":{"port":1024,"allowRemote":false,"speed":0.1}})",
    };
    for (const std::string& text : accepted) EXPECT_TRUE(replaceWith(store, text)) << text;
    EXPECT_TRUE(store.storedInFile) << "an in-memory store records a successful replace";
    // Set by the second document and still there after five more that do not mention it.
    EXPECT_EQ(store.namespaceColorsJson, R"([{"uri":"u","color":"#ABCDEF","enabled":true}])");
}

TEST(McpSettings, StrictLenientAndRules) {
    // A complete document apart from the missing requireToken.
    const std::string noToken =
        R"({"port":8765,"allowRemote":true,"access":{"read":{"mode":"deny","nodes":[]},"write":{"mode":"deny","nodes":[]},"methods":{"mode":"deny","nodes":[]}}})";
    EXPECT_FALSE(mcpAccepts(noToken, false));
    json::Document lenientDocument(noToken);
    McpSettings lenient;
    // Set to true beforehand, so the false found afterwards shows that lenient reading resets a
    // missing member instead of leaving the old value.
    lenient.requireToken = true;
    ASSERT_TRUE(McpSettings::fromJson(lenientDocument.root(), lenient, true));
    EXPECT_FALSE(lenient.requireToken);
    EXPECT_TRUE(lenient.allowRemote);

    // Builds 256 entries, ns=1;i=0 to ns=1;i=255, which is the most a rule may hold; the next case
    // adds one more and is refused.
    std::string nodes;
    for (int i = 0; i < 256; ++i) nodes += std::string(i ? "," : "") + R"({"nodeId":"ns=1;i=)" + std::to_string(i) + R"(","recursive":true})";
    EXPECT_TRUE(mcpAccepts(mcpWithRule(R"({"mode":"whitelist","nodes":[)" + nodes + "]}"), false));
    EXPECT_FALSE(mcpAccepts(mcpWithRule(R"({"mode":"whitelist","nodes":[)" + nodes + R"(,{"nodeId":"i=1","recursive":true}]})"), false));
    // A whitelist without nodes is valid, whereas an entry with an empty id is not.
    EXPECT_TRUE(mcpAccepts(mcpWithRule(R"({"mode":"whitelist","nodes":[]})"), false));
    EXPECT_FALSE(mcpAccepts(mcpWithRule(R"({"mode":"whitelist","nodes":[{"nodeId":"","recursive":true}]})"), false));
    // The prefix s= and 1023 letters make an id of 1025 characters, which is too long although its
    // form is right.
    EXPECT_FALSE(mcpAccepts(mcpWithRule(R"({"mode":"whitelist","nodes":[{"nodeId":"s=)" + std::string(1023, 'x') + R"(","recursive":true}]})"), false));
    // The recursive flag has no default and must be given for each node.
    EXPECT_FALSE(mcpAccepts(mcpWithRule(R"({"mode":"whitelist","nodes":[{"nodeId":"i=1"}]})"), false));
    EXPECT_FALSE(mcpAccepts(mcpWithRule(R"({"mode":"Whitelist","nodes":[]})"), false));
    EXPECT_FALSE(mcpAccepts(R"({"port":1023,"allowRemote":false,"requireToken":false,"access":{}})", false));

    // The text is normalised: compact, member order fixed, node ids as written.
    json::Document document(R"({ access: { methods: {nodes: [], mode: 'deny'}, write: {mode:"deny",nodes:[]},
        read: {mode: "whitelist", nodes: [{recursive: false, nodeId: "ns=2;s=Tank 1"}]} },
        requireToken: true, allowRemote: false, port: 8192 })");
    // The input has its members in reverse order, with unquoted names and single quotes, so an
    // output that merely copied the text would not match.
    std::string text = "unchanged";
    ASSERT_TRUE(normalizeMcpSettingsJson(document.root(), text));
    EXPECT_EQ(text,
              R"({"port":8192,"allowRemote":false,"requireToken":true,"access":{"read":{"mode":"whitelist","nodes":)"
              R"([{"nodeId":"ns=2;s=Tank 1","recursive":false}]},"write":{"mode":"deny","nodes":[]},)"
              R"("methods":{"mode":"deny","nodes":[]}}})");
}

TEST(McpSettings, NodeIdsMustParse) {
    // One id for each of the four OPC UA identifier types: numeric, string, GUID and opaque. The
    // namespace prefix may be left out.
    for (const char* id : {"i=85", "ns=1;s=Tank", "g=09087e75-8e5e-499b-954f-f2a9603db28a", "ns=2;b=AQID"}) {
        EXPECT_TRUE(mcpAccepts(mcpWithRule(R"({"mode":"whitelist","nodes":[{"nodeId":")" + std::string(id) + R"(","recursive":false}]})"), false)) << id;
    }
    // An unknown type letter, a namespace with nothing after it, a numeric id that is no number,
    // and text without a type.
    for (const char* id : {"x=1", "ns=1;", "i=abc", "Tank"}) {
        EXPECT_FALSE(mcpAccepts(mcpWithRule(R"({"mode":"whitelist","nodes":[{"nodeId":")" + std::string(id) + R"(","recursive":false}]})"), false)) << id;
    }
}

TEST(SettingsStore, UnusableFilesAreKeptAndNeverOverwritten) {
    TempDir dir;
    // Valid JSON of the right version with an unknown member, which would otherwise be ignored.
    // The text is 26 bytes longer than 4 MiB, so its size is the one reason to refuse it.
    const std::string big = "{\"schemaVersion\":1,\"x\":\"" + std::string(4194304, 'a') + "\"}";
    // The version has to be present and exactly 1. The last entry has a valid appearance beside a
    // limit of 21, and the defaults expected below show that nothing is taken from such a file.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"version 2", R"({"schemaVersion":2})"},
        {"no version", R"({"historyLimit":5})"},
        {"fractional version", R"({"schemaVersion":1.5})"},
        {"empty", ""},
        {"too large", big},
        {"not json", "{\"schemaVersion\":1,"},
        {"array", "[1]"},
        {"invalid value", R"({"schemaVersion":1,"historyLimit":21,"appearance":"dark"})"},
    };
    for (const auto& [name, content] : files) {
        const fs::path path = dir / (name + ".json");
        writeFile(path, content);
        SettingsStore store(path.string());
        // Being unwritable is what protects the file: the store works with defaults in memory, and
        // both ways of saving refuse until a usable file is loaded by a new store.
        EXPECT_FALSE(store.writable) << name;
        EXPECT_FALSE(store.storedInFile) << name;
        EXPECT_EQ(store.toJson(), defaultDocument()) << name;
        EXPECT_FALSE(replaceWith(store, R"({"appearance":"light"})")) << name;
        json::Document legacy(R"({"appearance":"dark"})");
        EXPECT_FALSE(store.mergeLegacySettings(legacy.root())) << name;
        // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both texts on a mismatch,
        // including the one of 4 MiB.
        EXPECT_TRUE(readFile(path) == content) << name;
    }

    // A path that exists but cannot be read as a file must not be mistaken for a missing one,
    // which would make the store writable.
    fs::create_directory(dir / "folder.json");
    EXPECT_FALSE(SettingsStore((dir / "folder.json").string()).writable);
    // The link points at itself, so resolving it fails with an error rather than with "not found".
    fs::create_symlink("loop.json", dir / "loop.json");
    EXPECT_FALSE(SettingsStore((dir / "loop.json").string()).writable);

    const fs::path locked = dir / "locked.json";
    writeFile(locked, R"({"schemaVersion":1,"historyLimit":7})");
    ::chmod(locked.c_str(), 0);
    {
        // Root ignores permission bits, so the block gives up that privilege to make mode 0 count.
        // Its end restores access before the mode is changed back.
        UnprivilegedFileAccess unprivileged;
        SettingsStore store(locked.string());
        EXPECT_FALSE(store.writable);
        // The default, not the 7 in the file that could not be read.
        EXPECT_EQ(store.historyLimit, 5);
    }
    ::chmod(locked.c_str(), 0600);
    // With the mode restored the old value loads, so the failed attempt did not touch the file.
    EXPECT_EQ(SettingsStore(locked.string()).historyLimit, 7);
}

// Takes write permission from the folder, not from the file: no entry can then be created or
// renamed inside it, and the save fails.
TEST(SettingsStore, AFailedWriteKeepsTheOldValues) {
    TempDir dir;
    const fs::path folder = dir / "config";
    fs::create_directory(folder);
    SettingsStore store((folder / "settings.json").string());
    ASSERT_TRUE(replaceWith(store, R"({"historyLimit":7})"));
    ::chmod(folder.c_str(), 0500);
    {
        UnprivilegedFileAccess unprivileged;
        EXPECT_FALSE(replaceWith(store, R"({"historyLimit":9})"));
    }
    // The new value must not stay in memory when it did not reach the disk, or the two would
    // disagree.
    EXPECT_EQ(store.historyLimit, 7);
    ::chmod(folder.c_str(), 0700);
    EXPECT_TRUE(readFile(folder / "settings.json").find("\"historyLimit\":7") != std::string::npos);
    // A failed save does not make the store unwritable; the same change succeeds once the folder
    // allows it.
    EXPECT_TRUE(replaceWith(store, R"({"historyLimit":9})"));
    EXPECT_EQ(SettingsStore((folder / "settings.json").string()).historyLimit, 9);
}

TEST(SettingsStore, ASettingsFileThatIsALinkStaysALink) {
    TempDir dir;
    fs::create_directories(dir / "dotfiles");
    writeFile(dir / "dotfiles/settings.json", R"({"schemaVersion":1,"historyLimit":7})");
    // The relative target is resolved from the folder of the link, not from the working directory.
    fs::create_symlink("dotfiles/settings.json", dir / "settings.json");
    SettingsStore store((dir / "settings.json").string());
    ASSERT_TRUE(store.writable);
    EXPECT_EQ(store.historyLimit, 7);
    ASSERT_TRUE(replaceWith(store, R"({"historyLimit":9})"));
    // Renaming a new file over the path would replace the link itself, so the save has to go to
    // the file behind it. Both are checked, the link here and the new value in its target below.
    EXPECT_TRUE(fs::is_symlink(dir / "settings.json"));
    EXPECT_EQ(SettingsStore((dir / "dotfiles/settings.json").string()).historyLimit, 9);
}

// Switches LC_NUMERIC to a decimal-comma locale compiled for the test from a definition of that category alone
// (glibc reads LOCPATH at each setlocale), and back to "C" at the end.
class DecimalCommaLocale {
public:
    // path_ is set in the initialiser list, so LOCPATH already points at the folder when the body
    // calls setlocale. The compiled locale lands in a subfolder named comma, the name setlocale
    // then looks for.
    explicit DecimalCommaLocale(const fs::path& folder) : path_("LOCPATH", folder.string()) {
        writeFile(folder / "comma.def", "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\n"
                                        "grouping 3;3\nEND LC_NUMERIC\n");
        // A failed command is not decisive here. Whether the locale can be used is judged by
        // setlocale below, which returns null if it cannot load it.
        try {
            // -c: the other categories are left undefined on purpose, which localedef reports with status 1.
            runCommand("localedef -c -i '" + (folder / "comma.def").string() + "' '" + (folder / "comma").string() +
                       "' 2>&1");
        } catch (const std::exception&) {
        }
        active_ = std::setlocale(LC_NUMERIC, "comma") != nullptr;
    }
    // The locale belongs to the whole process, so leaving it set would change number formatting in
    // later tests. The body runs before path_ is destroyed, so the switch back comes first.
    ~DecimalCommaLocale() { std::setlocale(LC_NUMERIC, "C"); }
    bool active() const { return active_; }

private:
    ScopedEnv path_;
    bool active_ = false;
};

TEST(SettingsStore, NumbersAreWrittenWithAPointUnderAnyLocale) {
    TempDir dir;
    // Declared after dir, so it is destroyed first and the folder exists for as long as the locale
    // is in use.
    DecimalCommaLocale locale(dir.path());
    ASSERT_TRUE(locale.active()) << "could not build a decimal-comma locale with localedef";
    char probe[16];
    // Confirms that printf-style output really uses a comma now. Without this check the test could
    // pass under a locale that changes nothing.
    std::snprintf(probe, sizeof probe, "%.1f", 2.5);
    ASSERT_STREQ(probe, "2,5") << "the locale in effect has a decimal comma";

    const std::string path = (dir / "settings.json").string();
    SettingsStore store(path);
    ASSERT_TRUE(replaceWith(store, R"({"simulation":{"port":4841,"allowRemote":true,"speed":2.5}})"));
    // Formatting with %f would give 2,500000 here, and the comma would split the number in the
    // JSON text.
    EXPECT_EQ(store.simulationSettingsJson, R"({"port":4841,"allowRemote":true,"speed":2.500000})");
    EXPECT_NE(readFile(path).find(R"("speed":2.500000})"), std::string::npos);

    // Reading is tested under the same locale, where a conversion that follows the locale would
    // stop at the point and turn 2.500000 into 2.
    SettingsStore reloaded(path);
    EXPECT_TRUE(reloaded.writable) << "the file stays valid JSON";
    EXPECT_EQ(reloaded.simulationSettingsJson, store.simulationSettingsJson);
    // 0.1 is the lowest speed a settings document may hold.
    const SimulationSettings slowest{4840, false, 0.1};
    EXPECT_EQ(slowest.toJson(), R"({"port":4840,"allowRemote":false,"speed":0.100000})");
}

TEST(SettingsStore, LegacyPreferencesAreMergedOnce) {
    TempDir dir;
    const fs::path path = dir / "settings.json";
    SettingsStore store(path.string());
    json::Document legacy(R"({"appearance":"dark","historyLimit":10})");
    // Nothing has been saved yet, so the old preferences are taken over and written at once.
    ASSERT_TRUE(store.mergeLegacySettings(legacy.root()));
    EXPECT_EQ(store.appearance, "dark");
    EXPECT_EQ(store.historyLimit, 10);
    const std::string written = readFile(path);
    EXPECT_NE(written.find(R"("appearance":"dark")"), std::string::npos);

    json::Document other(R"({"appearance":"light","historyLimit":3})");
    // Now that a file exists, the merge reports success but ignores what it is given, so values
    // chosen since are not overwritten. The bytes on disk stay the same too.
    EXPECT_TRUE(store.mergeLegacySettings(other.root()));
    EXPECT_EQ(store.appearance, "dark");
    EXPECT_EQ(readFile(path), written);

    struct Case {
        std::string legacy;
        bool result;
    };
    // Old values go through the same checks as new ones, and a single bad one refuses the merge.
    // storedInFile then stays false, so the merge is not counted as done; an empty object is valid
    // and does count.
    for (const Case& c : std::vector<Case>{{R"({"appearance":"blue"})", false},
                                          {R"({"historyLimit":"10"})", false},
                                          {R"({"historyLimit":21})", false},
                                          {R"({"appearance":5})", false},
                                          {R"([])", false},
                                          {R"({})", true}}) {
        SettingsStore fresh("");
        json::Document document(c.legacy);
        EXPECT_EQ(fresh.mergeLegacySettings(document.root()), c.result) << c.legacy;
        EXPECT_EQ(fresh.storedInFile, c.result) << c.legacy;
    }
    // An empty legacy object still writes the file the first time.
    TempDir other2;
    SettingsStore empty((other2 / "settings.json").string());
    json::Document none("{}");
    EXPECT_TRUE(empty.mergeLegacySettings(none.root()));
    // The file written holds the whole default document, not just the members that were merged.
    EXPECT_EQ(readFile(other2 / "settings.json"), defaultDocument() + "\n");
}
