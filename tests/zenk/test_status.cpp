// Status codes, errors, results and the exception's text.
#include <gtest/gtest.h>

#include <zenk/status.hpp>

#include <string>

namespace {

using zenk::Error;
using zenk::Result;
using zenk::StatusCode;
using zenk::StatusCodeException;

constexpr UA_StatusCode badTimeout = 0x800A0000;
constexpr UA_StatusCode badInvalidState = 0x80AF0000;
constexpr UA_StatusCode badInvalidArgument = 0x80AB0000;
// The top two bits give the severity: 00 is Good, 01 Uncertain and 10 Bad. This value starts with
// 0x4, which is 01.
constexpr UA_StatusCode uncertainLastUsable = 0x40900000;

// Returns a copy of the caught exception so that a test can inspect it later. Other exception
// types pass through, and if nothing is thrown the failure is recorded and a Good status with an
// empty message comes back.
template <typename F>
StatusCodeException thrown(F &&f) {
    try {
        f();
    } catch (const StatusCodeException &e) {
        return e;
    }
    ADD_FAILURE() << "nothing thrown";
    return StatusCodeException(0, "");
}

TEST(StatusCode, SeverityAndName) {
    struct Case {
        UA_StatusCode code;
        bool good, bad, uncertain;
        std::string name;
    } cases[] = {
        {0x00000000, true, false, false, "Good"},
        {uncertainLastUsable, false, false, true, "UncertainLastUsableValue"},
        {badTimeout, false, true, false, "BadTimeout"},
        {0x7FFFFFFF, false, false, true, "Unknown StatusCode"},
    };
    for (const auto &c : cases) {
        StatusCode s(c.code);
        EXPECT_EQ(s.isGood(), c.good) << c.name;
        EXPECT_EQ(s.isBad(), c.bad) << c.name;
        EXPECT_EQ(s.isUncertain(), c.uncertain) << c.name;
        EXPECT_EQ(std::string(s.name()), c.name);
    }
    // The codes differ only in their low 16 bits, 0001 against 0000, which hold extra information.
    // The inequality below compares the full value.
    EXPECT_TRUE(StatusCode(0x80AB0001).isSameCode(StatusCode(badInvalidArgument)));
    EXPECT_TRUE(StatusCode(1) != StatusCode(2));
}

// The full text is operation [detail]: message: status name. Empty parts vanish with their
// separators, a detail without an operation loses its brackets, and a bare status gets the class
// name in front.
TEST(StatusCodeException, DescriptionTable) {
    struct Case {
        Error error;
        std::string text;
    } cases[] = {
        {Error(badTimeout, "Failed to connect to endpoint", "Connect"),
         "Connect: Failed to connect to endpoint: BadTimeout"},
        {Error(0x801F0000, "Username connection failed", "ConnectUsername", "engineer"),
         "ConnectUsername [engineer]: Username connection failed: BadUserAccessDenied"},
        {Error(badInvalidState), "zenk::StatusCodeException: BadInvalidState"},
        {Error(badTimeout, "", "", "ns=2;s=X"), "ns=2;s=X: BadTimeout"},
        {Error(badTimeout, "only message"), "only message: BadTimeout"},
    };
    for (const auto &c : cases) {
        StatusCodeException e(c.error);
        EXPECT_EQ(std::string(e.what()), c.text);
        // Comparing const char pointers compares addresses, so both calls have to return the same
        // buffer.
        EXPECT_EQ(e.what(), e.what()); // cached
        StatusCodeException copy(e);
        EXPECT_EQ(std::string(copy.what()), c.text);
    }
}

TEST(Result, ValueErrorAndEmpty) {
    Result<int> r(5);
    EXPECT_TRUE(r.hasValue());
    // Taking the value from an rvalue empties the result. It then holds neither a value nor an
    // error, and both accessors throw.
    EXPECT_EQ(std::move(r).value(), 5);
    EXPECT_FALSE(r.hasValue());
    EXPECT_FALSE(r.hasError());
    auto e = thrown([&] { (void)std::move(r).value(); });
    EXPECT_EQ(e.statusCode(), badInvalidState);
    EXPECT_EQ(e.message(), "Result has no value");
    EXPECT_EQ(thrown([&] { (void)r.error(); }).message(), "Result has no error");

    Result<int> failed(Error(badTimeout, "Failed to connect to endpoint", "Connect"));
    // Asking a failed result for its value throws the stored error, with its own status and
    // operation, and not the BadInvalidState of an empty one.
    auto fe = thrown([&] { (void)failed.value(); });
    EXPECT_EQ(fe.statusCode(), badTimeout);
    EXPECT_TRUE(std::string(fe.what()).ends_with(": BadTimeout"));
    EXPECT_EQ(fe.operation(), "Connect");

    Result<int> moved(std::move(failed));
    EXPECT_TRUE(moved.hasError());
    // Moving empties the source, so the error is found only in the target.
    EXPECT_FALSE(failed.hasError());
    EXPECT_EQ(thrown([&] { (void)failed.error(); }).message(), "Result has no error");

    Result<int> holdsValue(1);
    EXPECT_EQ(thrown([&] { (void)holdsValue.error(); }).message(), "Result has no error");
    // Assignment replaces the held value 1 with the error, and reset then leaves neither.
    holdsValue = std::move(moved);
    EXPECT_TRUE(holdsValue.hasError());
    holdsValue.reset();
    EXPECT_FALSE(holdsValue.hasError());
}

TEST(Result, StatusConstructionRefusesGood) {
    auto e = thrown([] { Result<void> r(StatusCode(0)); });
    EXPECT_EQ(e.statusCode(), badInvalidArgument);
    EXPECT_EQ(e.message(), "Result error requires a non-Good status code");
    // The braces matter: with parentheses this line would declare a function with a parameter
    // named uncertainLastUsable.
    Result<void> uncertain{StatusCode(uncertainLastUsable)};
    EXPECT_TRUE(uncertain.hasError());
    EXPECT_EQ(uncertain.error().status(), uncertainLastUsable);
    Result<void> ok;
    EXPECT_TRUE(ok.hasValue());
    // A void result is used up as well, although there is nothing to return.
    std::move(ok).value();
    EXPECT_FALSE(ok.hasValue());
    auto fromException = Result<std::string>::fromException(StatusCodeException(Error(badTimeout, "m", "op", "d")));
    EXPECT_EQ(fromException.error().detail(), "d");
    EXPECT_EQ(fromException.error().operation(), "op");
}

TEST(ThrowHelpers, Rules) {
    // Uncertain is not Bad, so the helper returns false and does not throw.
    EXPECT_FALSE(zenk::throwIfBad(uncertainLastUsable, "x"));
    EXPECT_EQ(thrown([] { zenk::throwIfBad(badTimeout, "runIterate failed"); }).message(), "runIterate failed");
    // This helper throws whatever the status is, even for Good.
    EXPECT_EQ(thrown([] { zenk::throwStatus(0, "always"); }).statusCode(), 0u);
    UA_StatusCode actual = uncertainLastUsable;
    // The comparison is exact: Uncertain differs from the expected 0, so it throws and carries the
    // actual status. In the last call both are equal, and an exception there would fail the test.
    EXPECT_EQ(thrown([&] { zenk::throwIfStatusDiffers(actual, 0, "RelativePath parsing failed"); }).statusCode(),
              uncertainLastUsable);
    zenk::throwIfStatusDiffers(actual, uncertainLastUsable, "same");
}

} // namespace
