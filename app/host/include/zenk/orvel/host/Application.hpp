// Process entry pieces: the two modes, the application main and the process locale.
#pragma once

namespace zenk::orvel {

/// Picks the mode: "--simulation-server" exactly as the first argument runs the simulation child,
/// anything else the application.
int runMain(int argc, char **argv);

/// The application mode: GTK, the host, the controller and the main loop; returns the loop's exit code,
/// 1 when no display can be opened. Arguments are not looked at.
int runApplication(int argc, char **argv);

/// Whether the machine has a GPU render node (/dev/dri/renderD*); looked up once.
[[nodiscard]] bool hasGpuRenderNode();

/// Without a GPU, WebKit's GL paths run on a software rasteriser and only cost start-up time: its DMA-BUF
/// renderer is turned off (unless the environment already decides). Call before any thread starts.
void prepareRendering();

/// The web processes' script engine runs without its optimising tier (the DFG JIT, and so the FTL above it):
/// 30 to 65 MiB less memory per web process for a few percent more script time. An environment that already
/// sets JSC_useDFGJIT decides instead. Call before any thread starts.
void prepareScriptEngine();

/// The user's locale for text, the C locale for numbers (so "%f" never writes a decimal comma), and GTK
/// told not to set the locale again.
void prepareProcessLocale();

} // namespace zenk::orvel
