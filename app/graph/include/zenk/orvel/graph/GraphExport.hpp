// Graph export: reading an export request, checking the page's SVG against the small subset the
// graph view draws, embedding the export fonts, saving the output and reporting the result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zenk::orvel {

struct ExportRequest {
    std::string id;
    std::string format;
    std::string svg;
    double width = 0;
    double height = 0;
    std::string preparedSvg;
    std::function<void(const std::string &)> resultSink;
};

// 0: unusable (nothing can be reported); 1: id read, request incomplete or wrong; 2: complete.
int parseGraphExportRequest(const std::string &text, ExportRequest &request);

struct GraphSvgValidator {
    const std::string *svg = nullptr;
    std::string error;
    std::vector<std::string> openElements;
    std::string styleText;
    int styleDepth = 0;
    bool rootSeen = false;
};

struct GraphSvgRootSpan {
    std::size_t rootStart = 0;
    std::size_t contentStart = 0;
    std::size_t rootEnd = 0;
};

extern const char *const graphSvgElements[12];

bool validateGraphSvg(GraphSvgValidator &validator, GraphSvgRootSpan &span);
// Sets message to the validator's error, or "Invalid graph SVG." when it has none; returns false.
bool graphSvgError(const GraphSvgValidator &validator, std::string &message);
bool decodeGraphSvgText(const std::string &raw, std::string &decoded);
bool hasOnlyLocalUrlReferences(const std::string &text);

struct GraphExportFont {
    const char *resourceName;
    const char *family;
    const char *style;
    const char *weight;
    const char *assetPath;
};
extern const GraphExportFont graphExportFonts[3];

using GraphExportFontLoader =
    std::function<bool(const std::string &resourceName, const std::string &assetPath, std::string &bytes)>;

bool prepareGraphExportSvg(const std::string &svg, double width, double height, const GraphExportFontLoader &loader,
                           std::string &preparedSvg, std::string &message);
std::string wrapGraphExportPage(const std::string &preparedSvg);

// Writes bytes to target through a temporary file beside it (flushed to disk, then renamed over
// the target); on failure the message is set and no temporary file is left.
bool saveGraphExportFile(const std::filesystem::path &target, const std::string &bytes, std::string &message);
std::string dispatchGraphExportResult(const ExportRequest &request, const std::string &message);
void reportGraphExportResult(const ExportRequest &request, const std::string &message);

} // namespace zenk::orvel
