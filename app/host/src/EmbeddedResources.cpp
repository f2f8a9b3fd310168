// Lookup, inflation and caching of the embedded front end.
#include <zenk/orvel/host/EmbeddedResources.hpp>

#include <zenk/orvel/host/AppUrl.hpp>
#include <zenk/orvel/messages/PageScripts.hpp>

#include <limits>
#include <stdexcept>

#include <zlib.h>

namespace zenk::orvel {
namespace {

// Serves the embedded front end from a table of gzip modules, uncompressed fonts and one page
// document. lookup maps an app URL to a view: the root path builds the page anew for that view,
// and any other path goes to serve by its last segment. serve keeps what it builds in a cache
// guarded by cacheMutex_, so later requests share one body. Damaged data surfaces as an exception
// from inflateResource, which lookup and serve let through to their caller.
constexpr int kGzipWindowBits = 15 + 16; // gzip wrapper only
constexpr std::string_view kResourcePrefix = "zenk-resource://app/";
constexpr std::string_view kHeadEnd = "</head>";
constexpr std::size_t kShortestDocument = 6;
constexpr std::string_view kHtmlType = "text/html; charset=utf-8";
constexpr std::string_view kFontType = "font/woff2";

// Owner of one inflate stream: ended on every path.
class InflateStream {
public:
    // When this throws, the destructor does not run, so inflateEnd only sees a stream that was
    // initialised.
    InflateStream() {
        if (inflateInit2(&stream_, kGzipWindowBits) != Z_OK)
            throw std::runtime_error("Could not initialize embedded resource decompression");
    }
    ~InflateStream() { inflateEnd(&stream_); }
    InflateStream(const InflateStream &) = delete;
    InflateStream &operator=(const InflateStream &) = delete;
    z_stream *get() { return &stream_; }

private:
    z_stream stream_{};
};

} // namespace

std::string inflateResource(std::span<const unsigned char> compressed, std::uint64_t size) {
    constexpr auto kMaxChunk = std::numeric_limits<uInt>::max();
    // zlib counts its buffers in uInt; a larger size would be cut short by the casts below.
    if (compressed.size() > kMaxChunk || size > kMaxChunk)
        throw std::runtime_error("An embedded application resource is invalid");
    std::string out(static_cast<std::size_t>(size), '\0');
    InflateStream inflater;
    z_stream *s = inflater.get();
    s->next_in = const_cast<Bytef *>(compressed.data());
    s->avail_in = static_cast<uInt>(compressed.size());
    // One spare byte of room shows an inflated size above the recorded one.
    std::string spare(1, '\0');
    s->next_out = reinterpret_cast<Bytef *>(out.data());
    s->avail_out = static_cast<uInt>(out.size());
    int rc = inflate(s, Z_FINISH);
    // A full output buffer does not prove the stream has ended. With a recorded size of 10 and
    // data that inflates to 11, the eleventh byte lands in spare, total_out becomes 11 and the
    // check below rejects it; with exactly 10, this call can still reach the end marker and leaves
    // spare unused.
    if ((rc == Z_BUF_ERROR || rc == Z_OK) && s->avail_out == 0) {
        s->next_out = reinterpret_cast<Bytef *>(spare.data());
        s->avail_out = 1;
        rc = inflate(s, Z_FINISH);
    }
    // The stream must end, match the recorded size and leave no input over, so truncated data and
    // trailing bytes both fail.
    if (rc != Z_STREAM_END || s->total_out != size || s->avail_in != 0)
        throw std::runtime_error("An embedded application resource is invalid");
    return out;
}

bool EmbeddedResources::lookup(std::string_view url, AppResource &out) {
    UrlParts parts;
    if (!parseUrl(url, parts) || parts.scheme != kAppScheme) return false;
    const std::string_view view = viewForHost(parts.host);
    if (view.empty()) return false;
    if (parts.path.empty() || parts.path == "/") {
        out.body = std::make_shared<const std::string>(injectBootstrap(view));
        out.contentType = std::string(kHtmlType);
        return true;
    }
    // Directories are ignored: "/assets/a.js" asks for "a.js", and a path ending in '/' has no
    // name. parseUrl gives a non-empty path a leading '/', so rfind finds one here.
    const std::string_view name = std::string_view(parts.path).substr(parts.path.rfind('/') + 1);
    if (name.empty()) return false;
    return serve(name, out);
}

bool EmbeddedResources::serve(std::string_view name, AppResource &out) {
    {
        std::lock_guard lock(cacheMutex_);
        if (auto it = cache_.find(name); it != cache_.end()) {
            out = it->second;
            return true;
        }
    }
    // Built without holding the lock, so inflating one resource does not hold up requests for
    // others.
    AppResource built;
    bool found = false;
    for (const EmbeddedFont &font : table_.fonts) {
        // Fonts come before modules, so a font wins a shared name; one without data is passed over
        // and the name is still tried as a module.
        if (font.data != nullptr && name == font.name) {
            built.body = std::make_shared<const std::string>(reinterpret_cast<const char *>(font.data),
                                                             static_cast<std::size_t>(font.size));
            built.contentType = std::string(kFontType);
            found = true;
            break;
        }
    }
    if (!found) {
        for (const EmbeddedModule &row : table_.modules) {
            if (name == row.name) {
                built.body = std::make_shared<const std::string>(
                    inflateResource({row.data, static_cast<std::size_t>(row.compressedSize)}, row.size));
                built.contentType = row.contentType;
                found = true;
                break;
            }
        }
    }
    if (!found) return false;
    std::lock_guard lock(cacheMutex_);
    // Two threads may build the same name at once; emplace keeps the first entry, and both hand
    // out that one.
    auto [it, inserted] = cache_.emplace(std::string(name), std::move(built));
    out = it->second;
    return true;
}

std::string EmbeddedResources::injectBootstrap(std::string_view view) const {
    const EmbeddedBlob &page = table_.pageDocument;
    std::string document = inflateResource({page.data, static_cast<std::size_t>(page.compressedSize)}, page.size);
    const std::string mainUrl = appUrl("main");
    // Links point at the main view's host whichever view is shown, so the pages of all views name
    // their modules by the same URLs.
    document = replaceAll(std::move(document), kResourcePrefix, mainUrl);
    const std::string_view prefix = bootstrapPrefix(view);
    for (const EmbeddedModule &row : table_.modules) {
        const std::string_view name = row.name;
        if (!name.starts_with(prefix)) continue;
        const std::size_t head = document.find(kHeadEnd);
        // The preload link goes in just before the first "</head>"; a document without one is
        // returned with no link.
        if (document.size() > kShortestDocument && head != std::string::npos) {
            std::string link = "<link rel=\"modulepreload\" href=\"" + mainUrl;
            link += name;
            link += "\">\n";
            document.insert(head, link);
        }
        // Only the first module whose name starts with the view's prefix is considered.
        break;
    }
    return document;
}

EmbeddedResources &appResources() {
    // Built on first use; the language makes this initialisation happen once even when threads
    // race to it.
    static EmbeddedResources resources(embeddedResourceTable());
    return resources;
}

bool lookupAppResource(std::string_view url, AppResource &out) { return appResources().lookup(url, out); }

bool serveEmbeddedResource(std::string_view name, AppResource &out) { return appResources().serve(name, out); }

} // namespace zenk::orvel
