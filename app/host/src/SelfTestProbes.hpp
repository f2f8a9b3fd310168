// The page scripts of the default and "windows" self-test modes; each answers a short text the runner acts on.
#pragma once

namespace zenk::orvel::probes {

/// Staged walk of the main window (fonts, Tools menu, tabs, Settings, AI/MCP, a benign error, Graph tab):
/// "waiting", "passed" or "ERROR: ...".
extern const char *const kTools;
/// "graph-loaded" once the Graph pane (or an empty pane) is in the page.
extern const char *const kGraph;
/// Installs the recorder of the primary's fixed commands and connection states in a main page.
extern const char *const kWindowsObserver;
/// "retrying" once the primary's page saw its retry and shows the "Automatic Retry" button in shape; "waiting",
/// or the name of the button's fault.
extern const char *const kRetry;
/// "independent" when the other workbench saw nothing of the primary's commands and keeps its layout; else the
/// name of what differs.
extern const char *const kIsolation;

} // namespace zenk::orvel::probes
