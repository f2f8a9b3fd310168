// Graph export from a window: the request, the save dialog, and the output (SVG as it is, PNG and PDF
// rendered in a hidden web view of their own).
#pragma once

#include <functional>
#include <string>

#include <gtk/gtk.h>

namespace zenk::orvel {

class GtkHost;

inline constexpr std::int64_t kGraphExportTimeoutMs = 30'000;
inline constexpr int kGraphFontProbes = 100;
inline constexpr std::int64_t kGraphFontProbeMs = 50;
inline constexpr int kMaxGraphRenderPixels = 16'384;
inline constexpr int kMaxLiveGraphRenders = 2;

/// The completion of an export's output: the bytes, or an error message.
using GraphExportCompletion = std::function<void(std::string bytes, std::string error)>;

/// Copies the embedded font `resourceName` into `bytes`; false when the program has no such resource.
bool loadGraphExportFont(const std::string &resourceName, const std::string &assetPath, std::string &bytes);

/// The PNG drawing scale: at most 2, no side over 16384 pixels, about 32,000,000 pixels in all.
[[nodiscard]] double graphPngScale(double width, double height);

/// One "export-graph:" request of a page, UI thread: every request with a readable id ends in one
/// "zenk-export-result" event script handed to `resultSink`.
void startGraphExport(GtkHost &host, GtkWindow *owner, const std::string &requestJson,
                      std::function<void(const std::string &)> resultSink);

/// The output stage: SVG at once; PNG or PDF in a hidden web view, ending within 30 s.
void beginGraphExport(GtkHost &host, const std::string &preparedSvg, const std::string &format, double width,
                      double height, GraphExportCompletion completion);

} // namespace zenk::orvel
