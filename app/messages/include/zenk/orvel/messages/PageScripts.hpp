// The scripts every window's web view runs before the page: the host shim (five message channels), the native
// art catalogue and the bootstrap (the page's half of the bridge), with the window's handle base.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zenk::orvel {

// Every window numbers its handles from its base + 1 up to below base + 2^32.
inline constexpr std::uint64_t bridgeHandleSpan = 4294967296ull;
// The largest handle base: every handle stays below 2^53 and so exact in JavaScript.
inline constexpr std::uint64_t maxBridgeHandleBase = 0x1FFFFEFFFFFFFFull;

// The next handle base of the process (0, 2^32, 2^33 ...); thread-safe. Throws std::overflow_error
// "Zenk\Orvel bridge handle space exhausted" once the space is used up (and on every later call).
std::uint64_t allocateBridgeHandleBase();

// The text with every find replaced, left to right; inserted replacements are never scanned again. An empty
// find changes nothing.
std::string replaceAll(std::string text, std::string_view find, std::string_view replacement);

// view null: "main"; platform null: "". Both are the program's fixed names, inserted unescaped.
std::string makeBootstrapScript(std::uint64_t handleBase, const char *view, const char *platform);
std::string makeNativeArtScript(const std::string &catalogueJson);
const std::string &hostShimScript();

} // namespace zenk::orvel
