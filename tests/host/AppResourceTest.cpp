// URL vocabulary, the embedded front end and the scheme's answers, without a window.
#include <zenk/orvel/host/AppUrl.hpp>
#include <zenk/orvel/host/EmbeddedResources.hpp>
#include <zenk/orvel/host/SchemeResponse.hpp>
#include <zenk/orvel/messages/PageScripts.hpp>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include <zlib.h>

namespace zenk::orvel {
namespace {

// Exercises URL parsing, the resource table and the scheme answers as plain function calls, mostly
// by running tables of inputs through them and naming the failing URL in the message. Resources
// come from two sources. The built table is reached through appResources() and
// embeddedResourceTable(), while CraftedTable gzips texts on the spot so that a test can pick the
// page, the modules and the damage. An EmbeddedResources built on a crafted table reads memory
// that the CraftedTable owns, so the table is declared first and is destroyed last.
struct ParseCase {
    const char *url;
    bool ok;
    const char *scheme, *host, *port, *path;
};

TEST(AppUrl, ParseUrl) {
    const ParseCase cases[] = {
        {"zenk-orvel://app/", true, "zenk-orvel", "app", "", "/"},
        {"ZENK-ORVEL://APP", true, "zenk-orvel", "app", "", ""},
        {"a+b-c.d://h:/x?q#f", true, "a+b-c.d", "h", "", "/x"},
        {"http://[::1]:8080/p", true, "http", "[::1]", "8080", "/p"},
        {"http://[::1]/p", true, "http", "[::1]", "", "/p"},
        {"http://h?q/x", true, "http", "h", "", ""},
        {"1abc://h/", false, "", "", "", ""},
        {"a,b://h/", false, "", "", "", ""},
        {"://h/", false, "", "", "", ""},
        {"http://:80/", false, "", "", "", ""},
        {"http://h:8a/", false, "", "", "", ""},
        {"http://u@h/", false, "", "", "", ""},
        {"https://", false, "", "", "", ""},
        {"no-scheme", false, "", "", "", ""},
        {"ab", false, "", "", "", ""},
    };
    for (const ParseCase &c : cases) {
        UrlParts parts;
        ASSERT_EQ(parseUrl(c.url, parts), c.ok) << c.url;
        // After a refused URL the contents of parts are left unchecked; the return value is the
        // whole answer.
        if (!c.ok) continue;
        EXPECT_EQ(parts.scheme, c.scheme) << c.url;
        EXPECT_EQ(parts.host, c.host) << c.url;
        EXPECT_EQ(parts.port, c.port) << c.url;
        EXPECT_EQ(parts.path, c.path) << c.url;
    }
}

// A web URL needs http or https, in either case, and a host. An app URL needs a host from the view
// table and neither port nor user; "main" is refused because it is a view name, whose host is
// "app".
TEST(AppUrl, WebAndAppUrls) {
    const std::pair<const char *, bool> web[] = {{"HTTP://example.org", true}, {"https://x/y", true},
                                                 {"https://", false},          {"example.org", false},
                                                 {"ftp://x/", false},          {"file:///etc/passwd", false}};
    for (auto [url, expected] : web) EXPECT_EQ(isWebUrl(url), expected) << url;
    const std::pair<const char *, bool> app[] = {{"zenk-orvel://app/", true},       {"zenk-orvel://log/x.js", true},
                                                 {"zenk-orvel://simulation", true}, {"zenk-orvel://app:8080/", false},
                                                 {"zenk-orvel://other/", false},    {"https://app/", false},
                                                 {"zenk-orvel://main/", false},     {"zenk-orvel://user@app/", false}};
    for (auto [url, expected] : app) EXPECT_EQ(isAppUrl(url), expected) << url;
    // With a second URL the test is for the same origin: scheme, host and port must agree
    // regardless of case, while the paths /a and /b may differ.
    EXPECT_TRUE(isAppUrl("http://h:1/a", "HTTP://H:1/b"));
    EXPECT_FALSE(isAppUrl("http://h:1/a", "http://h:2/a"));
}

// The main view is the one whose host differs from its name, so both directions are checked. The
// fallbacks differ too: an unknown view gets the main page's URL, an unknown host gets an empty
// view name.
TEST(AppUrl, ViewTable) {
    EXPECT_EQ(appUrl("main"), "zenk-orvel://app/");
    EXPECT_EQ(appUrl("log"), "zenk-orvel://log/");
    EXPECT_EQ(appUrl("nonsense"), "zenk-orvel://app/");
    EXPECT_EQ(viewForHost("app"), "main");
    EXPECT_EQ(viewForHost("event-history"), "event-history");
    EXPECT_EQ(viewForHost("main"), "");
    EXPECT_EQ(viewTitle("datachange"), "Data Changes \u2014 Zenk\\Orvel");
    EXPECT_EQ(viewTitle("other"), "Zenk\\Orvel");
}

// Each "a" of "aaa" becomes "aa", giving six letters. Searching the inserted text again would find
// a new "a" each time and not end. The second text shows that a partial match, "zenk-resource:y",
// is left alone.
TEST(EmbeddedResources, ReplaceAllScansOnBehindEachReplacement) {
    std::string text = "aaa";
    text = replaceAll(std::move(text), "a", "aa");
    EXPECT_EQ(text, "aaaaaa");
    text = "x zenk-resource://app/f zenk-resource:y";
    text = replaceAll(std::move(text), "zenk-resource://app/", "zenk-orvel://app/");
    EXPECT_EQ(text, "x zenk-orvel://app/f zenk-resource:y");
}

struct SchemeCase {
    const char *url;
    int status;
    const char *contentType;
    const char *bodyHas; // a text the body contains, or null
};

// The table the build packed from web/.
TEST(SchemeHandler, BuiltTableAnswers) {
    // Directories in front of a file name do not matter, so /a/b/app.js and /assets/app.js both
    // yield app.js, but a path that ends in a slash is a page only when it is the root. File names
    // are compared exactly: APP.JS and the escaped %61pp.js are not found, although the scheme and
    // host ignore case. A port is accepted here, unlike in isAppUrl.
    const SchemeCase cases[] = {
        {"zenk-orvel://app/", 200, "text/html; charset=utf-8", "href=\"zenk-orvel://app/bootstrap-main-"},
        {"zenk-orvel://app", 200, "text/html; charset=utf-8", "zenk-orvel://app/fonts/inter-regular.woff2"},
        {"ZENK-ORVEL://APP/", 200, "text/html; charset=utf-8", "bootstrap-main-"},
        {"zenk-orvel://log/", 200, "text/html; charset=utf-8",
         "<link rel=\"modulepreload\" href=\"zenk-orvel://app/bootstrap-log-"},
        {"zenk-orvel://simulation/", 200, "text/html; charset=utf-8", "zenk-orvel://app/bootstrap-simulation-"},
        {"zenk-orvel://datachange/a/b/app.js?x=1#y", 200, "text/javascript", "bootstrap-main-"},
        {"zenk-orvel://app/assets/app.js", 200, "text/javascript", "bootstrap-log-"},
        {"zenk-orvel://app:8080/app.js", 200, "text/javascript", nullptr},
        {"zenk-orvel://app/index.html", 404, "", nullptr},
        {"zenk-orvel://app/a/", 404, "", nullptr},
        {"zenk-orvel://app//", 404, "", nullptr},
        {"zenk-orvel://nowhere/app.js", 404, "", nullptr},
        {"zenk-orvel://user@app/app.js", 404, "", nullptr},
        {"zenk-orvel://app/APP.JS", 404, "", nullptr},
        {"zenk-orvel://app/../../etc/passwd", 404, "", nullptr},
        {"zenk-orvel://app/..%2F..%2Fetc%2Fpasswd", 404, "", nullptr},
        {"zenk-orvel://app/assets/..", 404, "", nullptr},
        {"zenk-orvel://app/%61pp.js", 404, "", nullptr},
        {"http://app/app.js", 404, "", nullptr},
        {"zenk-orvel:app/app.js", 404, "", nullptr},
    };
    for (const SchemeCase &c : cases) {
        const SchemeResponse r = answerSchemeRequest(appResources(), c.url);
        EXPECT_EQ(r.status, c.status) << c.url;
        EXPECT_EQ(r.contentType, c.contentType) << c.url;
        EXPECT_EQ(r.reason, c.status == 200 ? "OK" : "Not Found") << c.url;
        if (c.status != 200) {
            EXPECT_EQ(r.body, nullptr) << c.url;
            continue;
        }
        ASSERT_NE(r.body, nullptr) << c.url;
        // A null bodyHas still requires a body, as the assertion before it shows; it merely leaves
        // the text open.
        if (c.bodyHas) {
            EXPECT_NE(r.body->find(c.bodyHas), std::string::npos) << c.url << "\n" << *r.body;
        }
        // A page must have had its resource prefix rewritten to the live scheme. The first and
        // last position of "modulepreload" agree when the word occurs no more than once, so a
        // second preload link would fail here.
        if (r.contentType.starts_with("text/html")) {
            EXPECT_EQ(r.body->find("zenk-resource://app/"), std::string::npos) << c.url;
            EXPECT_EQ(r.body->find("modulepreload"), r.body->rfind("modulepreload")) << c.url;
        }
    }
}

TEST(SchemeHandler, BuiltTableKeepsTheFrontEndContracts) {
    const ResourceTable &table = embeddedResourceTable();
    // Fatal, because the next line reads the first row.
    ASSERT_FALSE(table.modules.empty());
    EXPECT_STREQ(table.modules[0].name, "app.js");
    // app.js holds row 0 outside the sort order, so the first pair compared is rows 1 and 2. The
    // strict comparison also rules out duplicate names.
    for (std::size_t i = 2; i < table.modules.size(); ++i)
        EXPECT_LT(std::string_view(table.modules[i - 1].name), std::string_view(table.modules[i].name));
    for (std::string_view view : {"main", "datachange", "log", "event-history", "node-shortcuts", "simulation"}) {
        // Exactly one module may carry a view's bootstrap prefix: with none the page would get no
        // preload link, and with two the choice would be ambiguous.
        int matches = 0;
        for (const EmbeddedModule &row : table.modules)
            matches += std::string_view(row.name).starts_with(bootstrapPrefix(view));
        EXPECT_EQ(matches, 1) << view;
    }
    const std::string page = appResources().injectBootstrap("main");
    // The link is inserted in front of "</head>", so a second occurrence would make the insertion
    // point ambiguous.
    EXPECT_EQ(page.find("</head>"), page.rfind("</head>"));
}

// A gzip member of `text`.
std::vector<unsigned char> gzipped(std::string_view text) {
    // Adding 16 to the 15 window bits makes zlib write a gzip header and trailer instead of its
    // own. The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The output must hold the complete stream, since deflate is called once with Z_FINISH and
    // reports Z_STREAM_END only if everything fitted.
    std::vector<unsigned char> out(deflateBound(&s, text.size()) + 32);
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    s.avail_in = static_cast<uInt>(text.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    // The buffer was sized for the worst case; cutting it to total_out keeps unused bytes from
    // counting as trailing data.
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// A hand-made table: the page document and modules chosen per test.
struct CraftedTable {
    // Owns the bytes and names that the rows point to. A copy would still point into the original
    // object.
    std::vector<std::vector<unsigned char>> blobs;
    std::vector<std::string> names;
    std::vector<EmbeddedModule> rows;
    std::vector<unsigned char> page;
    std::vector<unsigned char> font{'w', 'O', 'F', '2', 0, 1};
    EmbeddedFont fontRow{"inter-italic.woff2", nullptr, 0};
    ResourceTable table;

    // sizeSkew is added to the declared size of each module and trailing is appended behind its
    // gzip data; the page stays intact in either case.
    CraftedTable(std::string_view document, std::vector<std::pair<std::string, std::string>> modules,
                 std::int64_t sizeSkew = 0, std::string_view trailing = {}) {
        page = gzipped(document);
        for (auto &[name, text] : modules) {
            blobs.push_back(gzipped(text));
            blobs.back().insert(blobs.back().end(), trailing.begin(), trailing.end());
            names.push_back(name);
        }
        // Rows are built in a second pass, once names has stopped growing. A short string keeps
        // its characters inside itself, so growth of the vector would move them and leave earlier
        // c_str() pointers dangling.
        for (std::size_t i = 0; i < blobs.size(); ++i)
            rows.push_back({names[i].c_str(), blobs[i].data(), blobs[i].size(),
                            static_cast<std::uint64_t>(static_cast<std::int64_t>(modules[i].second.size()) + sizeSkew),
                            "text/javascript"});
        fontRow.data = font.data();
        fontRow.size = font.size();
        table = {rows, {&fontRow, 1}, {page.data(), page.size(), document.size()}};
    }
};

TEST(EmbeddedResources, DocumentRewriteEdgeCases) {
    const std::vector<std::pair<std::string, std::string>> modules{{"app.js", "a"}, {"bootstrap-main-x.js", "b"}};
    {
        // Without "</head>" there is no place for the link, but the resource prefix is still
        // rewritten.
        CraftedTable t("<html>zenk-resource://app/fonts/f.woff2</html>", modules);
        EmbeddedResources r(t.table);
        EXPECT_EQ(r.injectBootstrap("main"), "<html>zenk-orvel://app/fonts/f.woff2</html>") << "no </head>";
    }
    {
        CraftedTable t("<head></head>", modules);
        EmbeddedResources r(t.table);
        EXPECT_EQ(r.injectBootstrap("log"), "<head></head>") << "no module with the log prefix";
        EXPECT_EQ(r.injectBootstrap("main"),
                  "<head><link rel=\"modulepreload\" href=\"zenk-orvel://app/bootstrap-main-x.js\">\n</head>");
    }
}

TEST(EmbeddedResources, DamagedModulesFailOnEveryRequestAndAnswer500) {
    struct Damage {
        const char *what;
        std::int64_t sizeSkew;
        std::string_view trailing;
    };
    // The module text has 19 characters, so a skew of -1 declares 18 and a skew of 1 declares 20.
    // The third case keeps the right size and adds two bytes behind the gzip member.
    const Damage damages[] = {{"inflates to more", -1, {}}, {"inflates to fewer", 1, {}}, {"trailing bytes", 0, "xx"}};
    for (const Damage &d : damages) {
        CraftedTable t("<head></head>", {{"app.js", "export const a = 1;"}}, d.sizeSkew, d.trailing);
        EmbeddedResources r(t.table);
        // The second attempt shows that a failed inflate leaves nothing in the cache that a later
        // request would be served from.
        for (int attempt = 0; attempt < 2; ++attempt) {
            AppResource out;
            try {
                (void)r.serve("app.js", out);
                ADD_FAILURE() << d.what << ": no exception";
            } catch (const std::runtime_error &e) {
                EXPECT_STREQ(e.what(), "An embedded application resource is invalid") << d.what;
            }
        }
        // The same exception must not leave the scheme handler; it becomes a 500 without a body.
        const SchemeResponse answer = answerSchemeRequest(r, "zenk-orvel://app/app.js");
        EXPECT_EQ(answer.status, SchemeResponse::kServerError) << d.what;
        EXPECT_EQ(answer.body, nullptr) << d.what;
    }
}

TEST(EmbeddedResources, FontsAndModulesAreCachedAndSharedAcrossThreads) {
    CraftedTable t("<head></head>", {{"app.js", std::string(100'000, 'x')}});
    EmbeddedResources r(t.table);
    AppResource font;
    ASSERT_TRUE(r.lookup("zenk-orvel://app/fonts/inter-italic.woff2", font));
    EXPECT_EQ(font.contentType, "font/woff2");
    // The length is given because the font bytes contain a zero, at which a string built from the
    // literal alone would end.
    EXPECT_EQ(*font.body, std::string("wOF2\0\1", 6));

    constexpr int kThreads = 8;
    // Sized before the threads start, so each thread writes its own element and the vector never
    // moves beneath them.
    std::vector<AppResource> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { EXPECT_TRUE(r.serve("app.js", seen[i])); });
    for (auto &thread : threads) thread.join();
    for (const AppResource &res : seen) {
        ASSERT_NE(res.body, nullptr);
        // This compares the body pointers, not the texts, so a second inflated copy would fail
        // even with equal content.
        EXPECT_EQ(res.body, seen[0].body) << "every caller gets the cached entry";
        EXPECT_EQ(res.body->size(), 100'000u);
    }
    AppResource missing;
    // The crafted table holds the italic font and app.js, so this name is unknown and serve
    // returns false instead of throwing.
    EXPECT_FALSE(r.serve("inter-regular.woff2", missing));
}

} // namespace
} // namespace zenk::orvel
