// Tests of graph export: SVG checks, requests, the page and saving the file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <unistd.h>
#include <fstream>
#include <sys/stat.h>

#include "zenk/orvel/graph/GraphExport.hpp"

using namespace zenk::orvel;

namespace {

// Turns the validator's verdict into one string: empty when the document is accepted, otherwise
// the text graphSvgError gives for the state the validator stopped in. The validator keeps a
// pointer to the caller's string, so that string has to stay alive until the message has been
// produced.
std::string scan(const std::string& svg) {
    GraphSvgValidator v;
    v.svg = &svg;
    GraphSvgRootSpan span;
    if (validateGraphSvg(v, span)) return "";
    std::string message;
    graphSvgError(v, message);
    return message;
}

// The depth counts the root itself, which is why both loops start at 1: nested(1) is a bare svg
// pair and nested(3) is the root around two g elements.
std::string nested(int depth) {
    std::string s = "<svg>";
    for (int i = 1; i < depth; ++i) s += "<g>";
    for (int i = 1; i < depth; ++i) s += "</g>";
    return s + "</svg>";
}

TEST(GraphSvgChecks, AcceptedDocuments) {
    // These sit just inside the rules. A byte order mark, an XML declaration and comments may
    // surround the root, and a child may carry the svg: prefix. &#55295; is U+D7FF, the last code
    // point before the surrogates, and &#x10FFFF; is the highest there is. A bare > is fine in
    // text and in attribute values, and 512 levels is the deepest nesting accepted.
    const std::string accepted[] = {
        "<svg></svg>",
        "<svg> <!-- c --> </svg>",
        "\xEF\xBB\xBF<?xml version='1.0'?>\n<!-- before --><svg xmlns='http://www.w3.org/2000/svg'><g/></svg> <!-- after -->\n",
        "<svg><svg:g></svg:g><clipPath id='c'><rect/></clipPath><path fill='url(#a)' d='M0 0'/></svg>",
        "<svg><style/><style>.a{fill:red}</style><text>a &lt; b &#x10FFFF; &#55295; > &amp;</text></svg>",
        "<svg><title a = \"&lt;\" b='>' ></title><marker/><defs/><ellipse/><polygon/></svg>",
        "<svg><style><![CDATA[.a{}]]></style></svg>",
        nested(512),
    };
    for (const std::string& svg : accepted) EXPECT_EQ(scan(svg), "") << svg;
}

TEST(GraphSvgChecks, RefusedDocuments) {
    // The messages tell the kinds of refusal apart, so a document refused for the wrong reason
    // fails the test too. The first one covers everything that is malformed or stands where it may
    // not.
    const std::string invalid = "Invalid graph SVG.", unsupported = "Unsupported graph SVG element.",
                      external = "External or executable SVG content is not allowed.",
                      styles = "External styles are not allowed in graph exports.";
    // Many entries are near twins of accepted ones. Element names are case-sensitive, so G and
    // clippath are refused, while attribute names and url( are caught in either case. A url(#a)
    // reference passes in a fill attribute but not inside a style element. &#64; decodes to @, so
    // style text has to be checked after its references are resolved. In the 512-level document,
    // offset 5 + 3 * 511 = 1538 lies just past the innermost opening g, so the self-closing g put
    // there becomes level 513 and shows that such elements count as well.
    const std::pair<std::string, std::string> refused[] = {
        {"", invalid},
        {" <!-- only --> ", invalid},
        {"<svg/>", "The graph is empty."},
        {"x<svg></svg>", invalid},
        {"<svg></svg>x", invalid},
        {"<!DOCTYPE svg><svg></svg>", invalid},
        {"<?xml-stylesheet href='a'?><svg></svg>", invalid},
        {"<?xml?><svg></svg>", invalid},
        {"<svg></svg><svg></svg>", invalid},
        {"<svg:svg></svg:svg>", invalid},
        {"<svg><G/></svg>", unsupported},
        {"<svg><clippath/></svg>", unsupported},
        {"<svg><image/></svg>", unsupported},
        {"<svg><script/></svg>", unsupported},
        {"<svg><foreignObject/></svg>", unsupported},
        {"<svg><use/></svg>", unsupported},
        {"<svg><a/></svg>", unsupported},
        {nested(513), "The graph SVG is nested too deeply."},
        {nested(512).insert(5 + 3 * 511, "<g/>"), "The graph SVG is nested too deeply."},
        {"<svg onload='x'></svg>", external},
        {"<svg><g ONCLICK='x'/></svg>", external},
        {"<svg><g xlink:href='#a'/></svg>", external},
        {"<svg><g href='#a'/></svg>", external},
        {"<svg><g src='a'/></svg>", external},
        {"<svg><g xml:base='a'/></svg>", external},
        {"<svg><g fill='url(a)'/></svg>", external},
        {"<svg><g fill='URL( #a)'/></svg>", external},
        {"<svg><g fill=\"url('#a')\"/></svg>", external},
        {"<svg><g fill='url('/></svg>", external},
        {"<svg><style>@import 'a';</style></svg>", styles},
        {"<svg><style>.a{fill:url(#a)}</style></svg>", styles},
        {"<svg><style><![CDATA[.a{background:URL(x)}]]></style></svg>", styles},
        {"<svg><style>&#64;import 'a';</style></svg>", styles},
        {"<svg><style>.a\\b{}</style></svg>", styles},
        {"<svg><text>&#0;</text></svg>", invalid},
        {"<svg><text>&#xD800;</text></svg>", invalid},
        {"<svg><text>&#X41;</text></svg>", invalid},
        {"<svg><text>&nbsp;</text></svg>", invalid},
        {"<svg><text>a & b</text></svg>", invalid},
        {"<svg><text>&#000000000065;</text></svg>", invalid},
        {"<svg><g a='<'/></svg>", invalid},
        {"<svg><g a='1'b='2'/></svg>", invalid},
        {"<svg><g a='1' a='2'/></svg>", invalid},
        {"<svg><g></svg>", invalid},
        {"<svg><g></h></svg>", invalid},
        {"<svg><!-- open </svg>", invalid},
        {"<![CDATA[x]]><svg></svg>", invalid},
    };
    for (const auto& [svg, message] : refused) EXPECT_EQ(scan(svg), message) << svg;
}

TEST(GraphExportRequest, Reading) {
    ExportRequest r;
    // Outcome 2 means that every field was usable and the request is filled in.
    EXPECT_EQ(parseGraphExportRequest(R"({"id":"a","format":"png","svg":"<svg/>","width":10,"height":20.5})", r), 2);
    EXPECT_EQ(r.id, "a");
    EXPECT_EQ(r.format, "png");
    EXPECT_EQ(r.height, 20.5);
    // Outcome 0 means no acceptable id was found, whether the text is broken, is not an object, or
    // has an id over 80 characters. Outcome 1 means the id was accepted but another field is
    // missing or wrong, and an empty id still counts as accepted.
    const std::pair<std::string, int> cases[] = {
        {R"({"format":"png"})", 0},
        {R"([1])", 0},
        {"{", 0},
        {R"({"id":")" + std::string(81, 'x') + R"("})", 0},
        {R"({"id":")" + std::string(80, 'x') + R"("})", 1},
        {R"({"id":"","format":"PNG","svg":"","width":1,"height":1})", 1},
        {R"({"id":"a","format":"svg","svg":5,"width":1,"height":1})", 1},
        {R"({"id":"a","format":"svg","svg":"","width":1})", 1},
    };
    for (const auto& [text, outcome] : cases) {
        // A fresh request for each case keeps fields read from an earlier text from influencing
        // the next outcome.
        ExportRequest request;
        EXPECT_EQ(parseGraphExportRequest(text, request), outcome) << text;
    }
}

TEST(GraphExportPage, PreparesTheRootWithTheFonts) {
    std::vector<std::string> asked;
    // Records the order of the requests and answers the italic font with two bytes instead of
    // three. Its base64 then ends in padding, YWI= against YWJj, so a face given the wrong font's
    // bytes would show up in the comparison.
    GraphExportFontLoader loader = [&](const std::string& name, const std::string&, std::string& bytes) {
        asked.push_back(name);
        bytes = name == "inter-italic.woff2" ? "ab" : "abc";
        return true;
    };
    std::string prepared, message;
    const std::string svg = "\xEF\xBB\xBF<?xml version='1.0'?><svg  a='&amp;'><g/></svg><!-- tail -->";
    // 1 and 32768 are the smallest and largest sizes accepted; the loop below tries values just
    // outside them.
    ASSERT_TRUE(prepareGraphExportSvg(svg, 1, 32768, loader, prepared, message)) << message;
    const std::string style =
        "<style>@font-face{font-family:'zenk Inter';font-style:normal;font-weight:100 900;src:url(data:font/woff2;base64,YWJj) format('woff2');}"
        "@font-face{font-family:'zenk Inter';font-style:italic;font-weight:100 900;src:url(data:font/woff2;base64,YWI=) format('woff2');}"
        "@font-face{font-family:'zenk Commit Mono';font-style:normal;font-weight:200 700;src:url(data:font/woff2;base64,YWJj) format('woff2');}</style>";
    // Everything outside the root is dropped, the start tag is kept character for character,
    // including its double space and the entity, and the style goes in directly after it, ahead of
    // the first child.
    EXPECT_EQ(prepared, "<svg  a='&amp;'>" + style + "<g/></svg>");
    EXPECT_EQ(asked, (std::vector<std::string>{"inter-regular.woff2", "inter-italic.woff2", "commit-mono.woff2"}));
    // The policy blocks all loading except fonts from data: URLs, which is how the prepared style
    // embeds them, and inline styles, which both the page and the graph rely on.
    EXPECT_EQ(wrapGraphExportPage("<svg></svg>"),
              "<!doctype html><meta http-equiv='Content-Security-Policy' content=\"default-src 'none'; font-src data:; "
              "style-src 'unsafe-inline'\"><style>html,body{margin:0;padding:0;}body>svg{display:block;}</style><svg></svg>");

    // Size first, then the scan, then the fonts; the loader is not asked before the checks pass.
    asked.clear();
    // The document used here is an empty graph, so getting the size message proves that the size
    // is checked first. NaN compares false with everything, so a check that only looked for values
    // too small or too large would let it through.
    for (double bad : {0.5, 0.0, -1.0, 32768.5, HUGE_VAL, double(NAN)}) {
        EXPECT_FALSE(prepareGraphExportSvg("<svg/>", bad, 10, loader, prepared, message));
        EXPECT_EQ(message, "Invalid or oversized graph export.");
    }
    // The two tags take 5 + 6 = 11 bytes, so the padding makes the document exactly 0x100000 bytes
    // long, the largest accepted. One more space is refused.
    std::string big = "<svg>" + std::string(0x100000 - 11, ' ') + "</svg>";
    EXPECT_TRUE(prepareGraphExportSvg(big, 10, 10, loader, prepared, message));
    EXPECT_FALSE(prepareGraphExportSvg(big + " ", 10, 10, loader, prepared, message));
    EXPECT_EQ(message, "Invalid or oversized graph export.");
    // The accepted document above did ask for fonts, so the record is emptied again before
    // checking that a refused one does not.
    asked.clear();
    EXPECT_FALSE(prepareGraphExportSvg("<svg/>", 10, 10, loader, prepared, message));
    EXPECT_EQ(message, "The graph is empty.");
    EXPECT_TRUE(asked.empty());
    // The loader fails on the second font, after the first has been delivered. The output must
    // still hold its old value, so it may be assigned only once everything has succeeded.
    std::string untouched = "keep";
    GraphExportFontLoader failing = [](const std::string& name, const std::string&, std::string&) { return name != "inter-italic.woff2"; };
    EXPECT_FALSE(prepareGraphExportSvg("<svg></svg>", 10, 10, failing, untouched, message));
    EXPECT_EQ(message, "A bundled export font is unavailable.");
    EXPECT_EQ(untouched, "keep");
}

// Gives each test an empty directory of its own and removes it afterwards. The process id in the
// name keeps test processes running at the same time apart.
class GraphExportSave : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("zo-graph-export-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        // One test leaves old.svg read-only, so its permissions are restored before the removal.
        // Other tests never create that file, and passing an error code keeps its absence from
        // throwing.
        std::filesystem::permissions(dir / "old.svg", std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
        std::filesystem::remove_all(dir);
    }
    // Reads in binary so that the comparison is byte for byte. A file that cannot be opened reads
    // as an empty string.
    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::path dir;
    std::error_code ignored;
};

TEST_F(GraphExportSave, ReplacesTheTargetThroughATemporaryFile) {
    std::string message;
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the save begins.
    std::ofstream(dir / "old.svg") << "old";
    ASSERT_TRUE(saveGraphExportFile(dir / "old.svg", "new bytes", message)) << message;
    EXPECT_EQ(read(dir / "old.svg"), "new bytes");
    EXPECT_FALSE(std::filesystem::exists(dir / "old.svg.zenktmp"));

    // On POSIX, renaming over a file needs write permission on the directory, not on the file, so
    // a rename alone would replace this read-only target. The save has to respect the file's own
    // permissions and report EACCES, which is 13.
    std::filesystem::permissions(dir / "old.svg", std::filesystem::perms::owner_read, std::filesystem::perm_options::replace);
    EXPECT_FALSE(saveGraphExportFile(dir / "old.svg", "x", message));
    EXPECT_EQ(message, "The graph could not be saved (error 13).");
    EXPECT_EQ(read(dir / "old.svg"), "new bytes");
    EXPECT_FALSE(std::filesystem::exists(dir / "old.svg.zenktmp"));

    // A missing parent directory is reported as ENOENT, which is 2, rather than being created.
    EXPECT_FALSE(saveGraphExportFile(dir / "missing" / "a.svg", "x", message));
    EXPECT_EQ(message, "The graph could not be saved (error 2).");

}

// Whatever already has a temporary file's name is left as it is: a leftover, a symbolic link
// (dangling or to a file) or a hard link; the save goes through a fresh name.
TEST_F(GraphExportSave, LeavesWhatHasTheTemporaryNameAlone) {
    std::string message;
    // This file is the target of one symbolic link and shares its contents with two hard links, so
    // writing through any of them would change it.
    std::ofstream(dir / "precious") << "precious";
    std::ofstream(dir / "a.svg.zenktmp") << "leftover";
    std::filesystem::create_symlink(dir / "elsewhere", dir / "b.svg.zenktmp");
    std::filesystem::create_symlink(dir / "precious", dir / "c.svg.zenktmp");
    std::filesystem::create_hard_link(dir / "precious", dir / "d.svg.zenktmp");
    // With both the plain temporary name and the .1 name taken, the save for d.svg has to try
    // beyond its second choice.
    std::filesystem::create_hard_link(dir / "precious", dir / "d.svg.zenktmp.1");
    for (const char* name : {"a.svg", "b.svg", "c.svg", "d.svg"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(saveGraphExportFile(dir / name, std::string("saved ") + name, message)) << message;
        EXPECT_EQ(read(dir / name), std::string("saved ") + name);
        // Moving a planted link into place would leave the target as a symbolic link, even though
        // reading through it could give the right bytes.
        EXPECT_FALSE(std::filesystem::is_symlink(dir / name));
    }
    EXPECT_EQ(read(dir / "precious"), "precious");
    EXPECT_EQ(read(dir / "a.svg.zenktmp"), "leftover");
    // Opening the dangling link for writing without refusing links would have created this file.
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "b.svg.zenktmp"));
    // Counting entries catches a forgotten temporary file whatever fresh name it was given. The
    // iterator lists links as entries of their own, including the dangling one.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++files;
    EXPECT_EQ(files, 10u);  // the four saved files beside the six planted names: nothing else left
}

TEST(GraphExportResult, ScriptsAndTextConversions) {
    ExportRequest r;
    // The quote, the backslash and the newline each need escaping inside the generated script. The
    // expected texts are raw strings, so \n there is a backslash followed by the letter n.
    r.id = "a\"b\\c\n";
    std::vector<std::string> scripts;
    r.resultSink = [&](const std::string& s) { scripts.push_back(s); };
    // An empty error text stands for success, and the event detail then carries only the id, with
    // no error key.
    reportGraphExportResult(r, "");
    reportGraphExportResult(r, "bad \"thing\"");
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0], R"(window.dispatchEvent(new CustomEvent('zenk-export-result',{detail:{"id":"a\"b\\c\n"}})))");
    EXPECT_EQ(scripts[1], R"(window.dispatchEvent(new CustomEvent('zenk-export-result',{detail:{"id":"a\"b\\c\n","error":"bad \"thing\""}})))");
}

}  // namespace
