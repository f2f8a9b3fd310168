// The scripts every window's web view runs before the page: the host shim (five message channels), the native
// art catalogue and the bootstrap (the page's half of the bridge), with the window's handle base.
#pragma once

#include <cstdint>
#include <string>

namespace zenk::orvel {

// Every window numbers its handles from its base + 1 up to below base + 2^32.
inline constexpr std::uint64_t bridgeHandleSpan = 4294967296ull;
// The largest handle base: every handle stays below 2^53 and so exact in JavaScript.
inline constexpr std::uint64_t maxBridgeHandleBase = 0x1FFFFEFFFFFFFFull;

// The next handle base of the process (0, 2^32, 2^33 ...); thread-safe. Throws std::overflow_error
// "Zenk\Orvel bridge handle space exhausted" once the space is used up (and on every later call).
std::uint64_t allocateBridgeHandleBase();

// Replaces every occurrence, left to right; inserted values are never scanned again.
std::string replaceAll(std::string text, const std::string &placeholder, const std::string &value);

// view null: "main"; platform null: "". Both are the program's fixed names, inserted unescaped.
std::string makeBootstrapScript(std::uint64_t handleBase, const char *view, const char *platform);
std::string makeNativeArtScript(const std::string &catalogueJson);
const std::string &hostShimScript();

} // namespace zenk::orvel
