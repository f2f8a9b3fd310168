// Status-code constants and names, checked against the published table when it is at hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <ua/ua.h>

namespace {

// Pins two numeric codes, several names and the severity checks, then compares UA_StatusCode_name
// with the rows of a CSV table. The second test is skipped when that table is not on disk.
TEST(StatusCodes, NamesOfKnownAndUnknownCodes) {
    EXPECT_EQ(UA_STATUSCODE_BADTIMEOUT, 0x800A0000u);
    EXPECT_EQ(UA_STATUSCODE_BADINVALIDSTATE, 0x80AF0000u);
    EXPECT_STREQ(UA_StatusCode_name(UA_STATUSCODE_GOOD), "Good");
    EXPECT_STREQ(UA_StatusCode_name(UA_STATUSCODE_BADTIMEOUT), "BadTimeout");
    EXPECT_STREQ(UA_StatusCode_name(UA_STATUSCODE_UNCERTAIN), "Uncertain");
    EXPECT_STREQ(UA_StatusCode_name(0x800A0480u), "BadTimeout") << "info bits do not change the name";
    EXPECT_STREQ(UA_StatusCode_name(0x8FFF0000u), "Unknown StatusCode");
    EXPECT_TRUE(UA_StatusCode_isBad(UA_STATUSCODE_BADTIMEOUT));
    EXPECT_TRUE(UA_StatusCode_isUncertain(0x40000000u));
    EXPECT_FALSE(UA_StatusCode_isGood(0x40000000u));
    // Severity sits in the top two bits: 00 is good, 01 uncertain, 10 bad. 0x7FFFFFFF still starts
    // with 01, so it is the highest uncertain code.
    EXPECT_FALSE(UA_StatusCode_isBad(0x7FFFFFFFu));
}

TEST(StatusCodes, EveryPublishedCodeHasItsName) {
    std::filesystem::path csv = std::filesystem::path(ZO_SHARED_DATA) / "opcua" / "StatusCode.csv";
    if (!std::filesystem::exists(csv))
        GTEST_SKIP() << "published status-code table not found at " << csv << " (the shared data folder is absent)";
    std::ifstream in(csv);
    std::string line;
    size_t checked = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, value;
        // Rows with fewer than two comma-separated fields hold no code and are passed over.
        if (!std::getline(fields, name, ',') || !std::getline(fields, value, ','))
            continue;
        UA_StatusCode code = static_cast<UA_StatusCode>(std::stoul(value, nullptr, 16));
        EXPECT_STREQ(UA_StatusCode_name(code), name.c_str()) << value;
        ++checked;
    }
    // Without this count an empty or truncated table would pass, because the loop would have
    // compared nothing.
    EXPECT_GT(checked, 200u);
}

} // namespace
