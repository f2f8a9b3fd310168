// The page scripts: handle bases, placeholder substitution, and the scripts run in Node with a fake window.
#include <gtest/gtest.h>

#include "interop_support.hpp"

#include "zenk/orvel/messages/PageScripts.hpp"

#include <filesystem>
#include <fstream>
#include <stdexcept>

using namespace zenk::orvel;

namespace {

// The allocator keeps its count between calls and nothing here resets it, so no other test in the
// process may allocate a base before this one runs.
TEST(PageScripts, HandleBasesAndExhaustion) {
    EXPECT_EQ(allocateBridgeHandleBase(), 0u);
    EXPECT_EQ(allocateBridgeHandleBase(), 4294967296u);
    EXPECT_EQ(allocateBridgeHandleBase(), 8589934592u);
    // Bases are multiples of 2^32. The loop takes numbers 3 to 2097150, so 2097151 calls succeed
    // in total and every base stays below 2^53, where a JavaScript number is still exact.
    for (int i = 3; i < 2097151; ++i) (void)allocateBridgeHandleBase();
    EXPECT_THROW(allocateBridgeHandleBase(), std::overflow_error);
    // A second failure shows that the count does not wrap round and hand out used bases again.
    EXPECT_THROW(allocateBridgeHandleBase(), std::overflow_error);
}

TEST(PageScripts, ReplaceAllNeverRescansInsertedText) {
    // The inserted text contains the search text, so a search that restarted inside it would never
    // end.
    EXPECT_EQ(replaceAll("aXbX", "X", "XX"), "aXXbXX");
    EXPECT_EQ(replaceAll("none", "X", "y"), "none");
    EXPECT_EQ(makeBootstrapScript(7, nullptr, nullptr).find("__ZENK_"), std::string::npos);
}

TEST(PageScripts, RunInAPage) {
    const auto dir = zo::interop::workDir() / "page-scripts";
    std::filesystem::create_directories(dir);
    auto write = [&](const char *name, const std::string &text) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before Node reads it.
        std::ofstream(dir / name) << text;
        return (dir / name).string();
    };
    const auto shim = write("shim.js", hostShimScript());
    const auto boot = write("bootstrap.js", makeBootstrapScript(4294967296u, nullptr, nullptr));
    const auto art = write("art.js", makeNativeArtScript(R"({"icons":{"a":"é"}})"));
    auto result =
        zo::interop::runNodeScript(std::string(ZO_BRIDGE_TEST_DIR) + "/page_scripts_check.mjs", {shim, boot, art});
    // Stops here on failure, so that the output of a failed run is not parsed as JSON.
    ASSERT_EQ(result.exitCode, 0) << result.describe();
    auto page = result.json();
    EXPECT_EQ(page["view"], "main");
    EXPECT_EQ(page["platform"], "");
    EXPECT_EQ(page["handleBase"], 4294967296u);
    EXPECT_EQ(page["errorListeners"], 2); // error reporting installs every run, the bridge once
    EXPECT_TRUE(page["bridgeFrozen"]);
    EXPECT_TRUE(page["artFrozen"]);
    EXPECT_EQ(page["art"]["icons"]["a"], "é");
    ASSERT_EQ(page["posted"].size(), 1u);
    EXPECT_EQ(page["posted"][0]["channel"], "zenkNative");
    // The message is JSON text inside a JSON string, so it needs a second parse.
    EXPECT_EQ(nlohmann::json::parse(page["posted"][0]["message"].get<std::string>())["kind"], "command");
    EXPECT_EQ(page["notifications"]["count"], 128);
    // 129 - 2 + 1 = 128, which fits the count above: an unbroken run with nothing missing in the
    // middle.
    EXPECT_EQ(page["notifications"]["first"], 2);
    EXPECT_EQ(page["notifications"]["last"], 129);
}

} // namespace
