// Graph export output: the SVG prepared with its fonts, the page that wraps it, and the file written safely.
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zenk/orvel/graph/GraphExport.hpp"
#include "zenk/orvel/json/Base64.hpp"
#include "zenk/orvel/json/JsonDocument.hpp"

namespace zenk::orvel {

// Turns a graph's SVG into what an export hands on. The SVG is first validated, then gains a style
// element carrying the three fonts as base64 data, so it draws without fetching them. That text
// can be wrapped in an HTML page, finished bytes can be written to disk, and the outcome goes back
// to the requester as a script. The steps share no state and pass only strings; the ones that can
// fail return false and leave the reason in a message.
const GraphExportFont graphExportFonts[3] = {
    {"inter-regular.woff2", "zenk Inter", "normal", "100 900", "inter/InterVariable.woff2"},
    {"inter-italic.woff2", "zenk Inter", "italic", "100 900", "inter/InterVariable-Italic.woff2"},
    {"commit-mono.woff2", "zenk Commit Mono", "normal", "200 700", "commit-mono/CommitMonoVariable.woff2"},
};

bool prepareGraphExportSvg(const std::string &svg, double width, double height, const GraphExportFontLoader &loader,
                           std::string &preparedSvg, std::string &message) {
    // Both bounds are included, so 1 and 32768 pass while 0.5, NaN and infinity fail. The sizes
    // are only checked here and are not written into the SVG.
    auto inRange = [](double v) { return std::isfinite(v) && v >= 1 && v <= 32768; };
    if (svg.size() > 0x100000 || !inRange(width) || !inRange(height)) {
        message = "Invalid or oversized graph export.";
        return false;
    }
    GraphSvgValidator validator;
    validator.svg = &svg;
    GraphSvgRootSpan span;
    // Validation has to come before the fonts are added: the style check refuses "url(", which the
    // font rules below contain. It also supplies the offsets used for the splice.
    if (!validateGraphSvg(validator, span)) return graphSvgError(validator, message);
    std::string style = "<style>";
    for (const GraphExportFont &font : graphExportFonts) {
        std::string bytes;
        if (!loader(font.resourceName, font.assetPath, bytes)) {
            message = "A bundled export font is unavailable.";
            return false;
        }
        style += std::string("@font-face{font-family:'") + font.family + "';font-style:" + font.style +
                 ";font-weight:" + font.weight + ";src:url(data:font/woff2;base64," + base64Encode(bytes) +
                 ") format('woff2');}";
    }
    style += "</style>";
    preparedSvg.clear();
    preparedSvg.reserve(span.rootEnd - span.rootStart + style.size());
    // Copying starts at the root's start tag and ends after its end tag, so a byte order mark, XML
    // declaration or comment outside the root is dropped. The fonts go directly behind the start
    // tag, ahead of the graph's own content.
    preparedSvg.append(svg, span.rootStart, span.contentStart - span.rootStart);
    preparedSvg += style;
    preparedSvg.append(svg, span.contentStart, span.rootEnd - span.contentStart);
    return true;
}

std::string wrapGraphExportPage(const std::string &preparedSvg) {
    // The policy blocks every load except fonts from data URLs and inline styles. Both exceptions
    // are needed, since the fonts sit in an inline style element as data URLs.
    return "<!doctype html><meta http-equiv='Content-Security-Policy' content=\"default-src 'none'; font-src data:; "
           "style-src 'unsafe-inline'\"><style>html,body{margin:0;padding:0;}body>svg{display:block;}</style>" +
           preparedSvg;
}

namespace {

constexpr unsigned kTemporaryNameAttempts = 100;

std::string saveError(int code) {
    return "The graph could not be saved (error " + std::to_string(static_cast<unsigned>(code)) + ").";
}

} // namespace

bool saveGraphExportFile(const std::filesystem::path &target, const std::string &bytes, std::string &message) {
    // The temporary file is always a new one: whatever already has its name (a leftover, or a link
    // planted there) is left alone and the next free name is taken.
    std::filesystem::path temporary;
    int fd = -1;
    for (unsigned attempt = 0; fd < 0 && attempt < kTemporaryNameAttempts; ++attempt) {
        temporary = target.string() + ".zenktmp";
        // For a target "a.svg" the names tried are "a.svg.zenktmp", then "a.svg.zenktmp.1", up to
        // ".99".
        if (attempt > 0) temporary += "." + std::to_string(attempt);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        // Only a taken name is worth another try; a missing folder or a full disk would fail the
        // same way each time.
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        message = saveError(errno);
        return false;
    }
    int error = 0;
    std::size_t done = 0;
    while (done < bytes.size() && error == 0) {
        // Writes at most 16 MiB per call. A short write only moves done forward, and the next
        // round sends the rest.
        std::size_t chunk = std::min<std::size_t>(bytes.size() - done, 0x1000000);
        ssize_t written = ::write(fd, bytes.data() + done, chunk);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0)
            error = written < 0 ? errno : EIO;
        else
            done += static_cast<std::size_t>(written);
    }
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file. The first error is the one kept, and the descriptor is closed in either
    // case.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    // A target the user made read-only is not replaced.
    struct stat st;
    // rename depends on the folder's permissions, not the file's, so the mode is tested by hand:
    // 0444 is refused, 0644 is replaced. lstat does not follow a link, so a link at the target is
    // itself replaced.
    if (error == 0 && ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0)
        error = EACCES;
    if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
    if (error == 0) {
        std::filesystem::path folder = target.parent_path();
        // Syncing the folder makes the rename itself durable. Its failure is ignored because the
        // new file is already in place.
        int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        return true;
    }
    ::unlink(temporary.c_str());
    message = saveError(error);
    return false;
}

std::string dispatchGraphExportResult(const ExportRequest &request, const std::string &message) {
    // Quoting keeps the id and message as string literals inside the script. The error member
    // appears only for a non-empty message, so its absence tells the page that the export
    // succeeded.
    std::string script =
        "window.dispatchEvent(new CustomEvent('zenk-export-result',{detail:{\"id\":" + json::quote(request.id);
    if (!message.empty()) script += ",\"error\":" + json::quote(message);
    script += "}}))";
    return script;
}

void reportGraphExportResult(const ExportRequest &request, const std::string &message) {
    if (request.resultSink) request.resultSink(dispatchGraphExportResult(request, message));
}

} // namespace zenk::orvel
