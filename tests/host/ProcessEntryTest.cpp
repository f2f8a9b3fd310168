// The process entry's mode choice and the process locale.
#include <zenk/orvel/host/Application.hpp>

#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace zenk::orvel {
namespace {

// The distillery main sees "--port" without its value: its own error, exit code 1, nothing started.
TEST(ProcessEntry, SimulationServerFlagAsFirstArgumentRunsTheSimulationEntry) {
    std::array<std::string, 3> args{"zenk-orvel", "--simulation-server", "--port"};
    std::array<char *, 3> argv{args[0].data(), args[1].data(), args[2].data()};
    testing::internal::CaptureStderr();
    EXPECT_EQ(runMain(3, argv.data()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "--port requires a value\n");
}

// A German locale built into a private folder: its LC_NUMERIC writes a decimal comma.
std::string buildCommaLocale() {
    const auto dir = std::filesystem::temp_directory_path() / "zo-host-locale";
    std::filesystem::create_directories(dir);
    const std::string command = "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) > 1) return {}; // 1 means warnings only
    return dir.string();
}

TEST(ProcessEntry, NumbersUseTheDecimalPointUnderACommaLocale) {
    const std::string localeDir = buildCommaLocale();
    if (localeDir.empty()) GTEST_SKIP() << "localedef could not build de_DE.UTF-8";
    setenv("LOCPATH", localeDir.c_str(), 1);
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    char text[32];
    if (!std::setlocale(LC_ALL, "")) GTEST_SKIP() << "the built locale does not load";
    std::snprintf(text, sizeof text, "%.1f", 1.5);
    ASSERT_STREQ(text, "1,5") << "the locale should write a decimal comma without the fix";

    prepareProcessLocale();
    std::snprintf(text, sizeof text, "%.1f", 1.5);
    EXPECT_STREQ(text, "1.5");
    EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "de_DE.UTF-8"); // text keeps the user's locale
    std::setlocale(LC_ALL, "C");
}

TEST(ProcessEntry, TheScriptEngineRunsWithoutItsOptimisingTierUnlessTheEnvironmentDecides) {
    struct Case {
        const char *before; // nullptr: unset
        const char *after;
    };
    for (const Case &c : std::array<Case, 3>{{{nullptr, "false"}, {"true", "true"}, {"", ""}}}) {
        if (c.before) setenv("JSC_useDFGJIT", c.before, 1);
        else unsetenv("JSC_useDFGJIT");
        prepareScriptEngine();
        const char *now = std::getenv("JSC_useDFGJIT");
        ASSERT_NE(now, nullptr) << (c.before ? c.before : "unset");
        EXPECT_STREQ(now, c.after) << (c.before ? c.before : "unset");
    }
    unsetenv("JSC_useDFGJIT");
}

} // namespace
} // namespace zenk::orvel
