// The front end compiled into the program: its module table, the lookup behind the "zenk-orvel" scheme,
// the inflation of gzip members on first request and the per-view page document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace zenk::orvel {

/// One row of the module table: a complete gzip member and its inflated size.
struct EmbeddedModule {
    const char *name;
    const unsigned char *data;
    std::uint64_t compressedSize;
    std::uint64_t size;
    const char *contentType;
};

/// One font, stored uncompressed (WOFF2 is compressed already).
struct EmbeddedFont {
    const char *name;
    const unsigned char *data;
    std::uint64_t size;
};

/// A gzip member outside the table: the HTML page document.
struct EmbeddedBlob {
    const unsigned char *data;
    std::uint64_t compressedSize;
    std::uint64_t size;
};

/// Everything the build packed: the modules ("app.js" first), the fonts and the page document.
struct ResourceTable {
    std::span<const EmbeddedModule> modules;
    std::span<const EmbeddedFont> fonts;
    EmbeddedBlob pageDocument;
};

/// The table generated from web/ at build time (tools/pack_web.py).
const ResourceTable &embeddedResourceTable();

/// What a lookup yields: shared immutable bytes and the Content-Type text.
struct AppResource {
    std::shared_ptr<const std::string> body;
    std::string contentType;
};

/// Inflates one complete gzip member of `compressed` to exactly `size` bytes.
/// Throws std::runtime_error when zlib cannot start, or the member is damaged, has another inflated size
/// or is followed by more bytes.
[[nodiscard]] std::string inflateResource(std::span<const unsigned char> compressed, std::uint64_t size);

/// Serves one resource table with a cache of inflated modules.
///
/// Thread safety: every member may be called from any thread. The cache is guarded by one mutex that is
/// never held while inflating; two callers that race on a new name may both inflate it, the first insert
/// wins. Bodies are immutable once built. The table's bytes must outlive the object.
class EmbeddedResources {
public:
    explicit EmbeddedResources(const ResourceTable &table) : table_(table) {}

    /// Resolves a request URL of the scheme: the view's page document at "" or "/", otherwise the module
    /// or font named by the last path segment. False when not found; throws what inflation throws.
    [[nodiscard]] bool lookup(std::string_view url, AppResource &out);

    /// The module or font called `name` (exact, case-sensitive); false for no such name.
    [[nodiscard]] bool serve(std::string_view name, AppResource &out);

    /// The page document of `view`: resource URLs rewritten to the scheme and, before "</head>", a
    /// modulepreload link to the view's bootstrap module. Rebuilt on every call.
    [[nodiscard]] std::string injectBootstrap(std::string_view view) const;

private:
    const ResourceTable &table_;
    std::mutex cacheMutex_;
    std::map<std::string, AppResource, std::less<>> cache_;
};

/// The process-wide resources over embeddedResourceTable(); safe from any thread.
EmbeddedResources &appResources();

/// Shortcuts to appResources().
[[nodiscard]] bool lookupAppResource(std::string_view url, AppResource &out);
[[nodiscard]] bool serveEmbeddedResource(std::string_view name, AppResource &out);

} // namespace zenk::orvel
