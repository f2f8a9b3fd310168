// The logging bridge, security-policy selection and the client configuration's routing and logger handling.
#include <gtest/gtest.h>

#include <zenk/client_config.hpp>
#include <zenk/transport.hpp>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace zenk;

struct Collector : LoggerBase {
    std::vector<std::string> *lines;
    bool *deleted;
    Collector(std::vector<std::string> *l, bool *d) : lines(l), deleted(d) {}
    ~Collector() override {
        if (deleted) *deleted = true;
    }
    void log(UA_LogLevel, UA_LogCategory, const char *format, va_list args) override {
        char buf[512];
        std::vsnprintf(buf, sizeof buf, format, args);
        lines->push_back(buf);
    }
};

TEST(LoggingBridge, TextsAndOwnership) {
    std::vector<std::string> lines;
    bool deleted = false;
    UA_Logger logger = detail::makeUaLogger(std::make_unique<Collector>(&lines, &deleted));
    detail::uaLoggerLog(logger, UA_LOGLEVEL_INFO, UA_LOGCATEGORY_CLIENT, String("100%d done"));
    detail::uaLoggerLog(logger, UA_LOGLEVEL_INFO, UA_LOGCATEGORY_CLIENT, String(""));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "100%d done");
    EXPECT_EQ(lines[1], "");
    detail::clearUaLogger(logger);
    EXPECT_TRUE(deleted);
    detail::clearUaLogger(logger); // second clear finds nothing
    UA_Logger empty = detail::makeUaLogger(nullptr);
    detail::logf(empty, UA_LOGLEVEL_INFO, UA_LOGCATEGORY_CLIENT, "nothing %d", 1);
    detail::clearUaLogger(empty);

    bool firstDeleted = false, secondDeleted = false;
    UA_Logger a = detail::makeUaLogger(std::make_unique<Collector>(&lines, &firstDeleted));
    UA_Logger b = detail::makeUaLogger(std::make_unique<Collector>(&lines, &secondDeleted));
    detail::moveAssignUaLogger(a, b);
    EXPECT_TRUE(firstDeleted);
    EXPECT_FALSE(secondDeleted);
    detail::clearUaLogger(a);
    EXPECT_TRUE(secondDeleted);
}

std::vector<SecurityPolicy> parse(std::vector<std::string> names, std::vector<std::string> *warnings = nullptr) {
    std::vector<String> list;
    for (auto &n : names) list.emplace_back(n);
    std::vector<std::string> lines;
    UA_Logger logger = detail::makeUaLogger(std::make_unique<Collector>(&lines, nullptr));
    auto out = detail::parseSecurityPolicies(span<const String>(list), &logger);
    detail::clearUaLogger(logger);
    if (warnings) *warnings = lines;
    return out;
}

TEST(SecurityPolicySelection, NamesUrisAndGroups) {
    using P = SecurityPolicy;
    const std::string prefix = "http://opcfoundation.org/UA/SecurityPolicy#";
    struct Case {
        std::vector<std::string> names;
        std::vector<P> expected;
    } cases[] = {
        {{"All"}, {P::None, P::Basic256Sha256, P::Aes128Sha256RsaOaep, P::Aes256Sha256RsaPss}},
        {{"AllSecure"}, {P::Basic256Sha256, P::Aes128Sha256RsaOaep, P::Aes256Sha256RsaPss}},
        {{"AllSecure", "None", "Basic256Sha256"},
         {P::Basic256Sha256, P::Aes128Sha256RsaOaep, P::Aes256Sha256RsaPss, P::None}},
        {{prefix + "Basic256Sha256"}, {P::Basic256Sha256}},
        {{prefix + "All"}, {}},
        {{"basic256sha256"}, {}},
        {{""}, {}},
        // The standard URIs of these three spell their fragments with underscores; they must be accepted.
        {{prefix + "Aes128_Sha256_RsaOaep"}, {P::Aes128Sha256RsaOaep}},
        {{prefix + "Aes256_Sha256_RsaPss"}, {P::Aes256Sha256RsaPss}},
        {{prefix + "ECC_nistP256"}, {P::EccNistP256}},
        {{"Aes128_Sha256_RsaOaep"}, {}},
    };
    for (const auto &c : cases) EXPECT_EQ(parse(c.names), c.expected) << c.names[0];
    std::vector<std::string> warnings;
    parse({"", "Nope"}, &warnings);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "Ignoring security policy '': empty value");
    EXPECT_EQ(warnings[1], "Ignoring security policy 'Nope': unknown value");
    std::vector<SecurityPolicy> values{P::All, P::None};
    EXPECT_EQ(detail::expandSecurityPolicies(span<const SecurityPolicy>(values), nullptr).size(), 4u);
}

TEST(SecurityPolicySelection, InstallKeepsOldListOnFailure) {
    ClientConfig config;
    ASSERT_EQ(config.securityPolicies().size(), 1u); // the default None policy
    std::vector<String> secure{String("None"), String("Basic256Sha256")};
    // Basic256Sha256 needs a certificate and key: the install fails and the None list stays.
    EXPECT_THROW(config.setSecurityPolicies(secure), StatusCodeException);
    ASSERT_EQ(config.securityPolicies().size(), 1u);
    std::vector<String> nothing{String("")};
    config.setSecurityPolicies(nothing);
    EXPECT_EQ(config.securityPolicies().size(), 0u);
}

TEST(ClientConfig, StateCallbackRouting) {
    ClientConfig config;
    EXPECT_EQ(config.handle()->stateCallback, nullptr);
    int calls = 0;
    config.setStateCallback([&](SecureChannelState, SessionState, StatusCode) { ++calls; });
    EXPECT_EQ(config.handle()->stateCallback, &detail::routeClientStateCallback);
    auto taken = config.takeStateCallback();
    EXPECT_TRUE(taken);
    EXPECT_EQ(config.handle()->stateCallback, nullptr);
    EXPECT_FALSE(config.stateCallback());

    config.setStateCallback([&](SecureChannelState, SessionState, StatusCode) { ++calls; });
    ClientConfig moved(std::move(config));
    EXPECT_EQ(moved.handle()->stateCallback, &detail::routeClientStateCallback);
    EXPECT_TRUE(moved.stateCallback());
    EXPECT_FALSE(config.stateCallback());
}

TEST(ClientConfig, LoggerReplacementRepointsHolders) {
    std::vector<std::string> lines;
    bool deleted = false;
    {
        ClientConfig config;
        const UA_Logger *old = config.logger();
        config.setLogger(detail::makeUaLogger(std::make_unique<Collector>(&lines, &deleted)));
        EXPECT_NE(config.logger(), old);
        EXPECT_EQ(config.eventLoop()->logger, config.logger());
        for (auto &p : config.securityPolicies()) EXPECT_EQ(p.logger, config.logger());
        std::vector<String> bad{String("Nope")};
        config.setSecurityPolicies(bad);
        EXPECT_EQ(lines.back(), "Ignoring security policy 'Nope': unknown value");
        EXPECT_FALSE(deleted);
    }
    EXPECT_TRUE(deleted);
}

TEST(ClientConfig, LoggerRefusedWhileLoopRuns) {
    ClientConfig config;
    UA_EventLoop *el = config.eventLoop();
    ASSERT_EQ(el->start(el), UA_STATUSCODE_GOOD);
    const UA_Logger *old = config.logger();
    bool deleted = false;
    std::vector<std::string> lines;
    EXPECT_THROW(config.setLogger(detail::makeUaLogger(std::make_unique<Collector>(&lines, &deleted))),
                 std::logic_error);
    EXPECT_TRUE(deleted); // the refused logger is cleared
    EXPECT_EQ(config.logger(), old);
    el->stop(el);
    while (el->state != UA_EVENTLOOPSTATE_STOPPED) el->run(el, 10);
    config.setLogger(detail::makeUaLogger(std::make_unique<Collector>(&lines, nullptr)));
    EXPECT_NE(config.logger(), old);
}

} // namespace

namespace {

TEST(ClientConfig, EventLoopReplacement) {
    ClientConfig config;
    UA_EventLoop *first = config.eventLoop();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->start(first), UA_STATUSCODE_GOOD);
    UA_EventLoop *second = UA_EventLoop_new_POSIX(config.logger());
    config.setEventLoop(second); // the running default loop is stopped and freed
    EXPECT_EQ(config.eventLoop(), second);
    EXPECT_FALSE(config.externalEventLoop());

    UA_EventLoop *external = UA_EventLoop_new_POSIX(nullptr);
    config.setEventLoop(external);
    config.setExternalEventLoop(true);
    UA_EventLoop *third = UA_EventLoop_new_POSIX(nullptr);
    config.setEventLoop(third); // an external loop is left alone
    EXPECT_EQ(external->state, UA_EVENTLOOPSTATE_FRESH);
    EXPECT_EQ(external->free(external), UA_STATUSCODE_GOOD);
}

TEST(TransportTlsConfig, SettingsAndRefusal) {
    detail::TransportTlsConfig tls;
    tls.setCertificate(ByteString("cert", 4), ByteString("key", 3));
    tls.useCertificateGroup(CertificateGroupConfig(), nullptr);
    EXPECT_EQ(tls.mode(), detail::TransportTlsConfig::OwnedGroup);
    detail::TransportTlsConfig moved(std::move(tls));
    EXPECT_EQ(tls.mode(), detail::TransportTlsConfig::NoVerification);
    EXPECT_EQ(moved.mode(), detail::TransportTlsConfig::OwnedGroup);
    ASSERT_NE(moved.group(), nullptr);
    UA_CertificateGroup borrowed{};
    moved.useCertificateVerification(borrowed);
    EXPECT_EQ(moved.group(), &borrowed);
    try {
        detail::addHttpTransport(nullptr, std::move(moved));
        ADD_FAILURE() << "no exception";
    } catch (const StatusCodeException &e) {
        EXPECT_EQ(e.statusCode(), UA_STATUSCODE_BADNOTSUPPORTED);
        EXPECT_EQ(e.message(), "HTTP and WebSocket transports are not enabled");
    }
    EXPECT_EQ(moved.mode(), detail::TransportTlsConfig::NoVerification);
}

// Back ends this build does not have: each constructor names its build option.
TEST(ClientConfig, UnavailableEventLoopBackEndsNameTheirBuildOption) {
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[] { ClientConfig c(static_cast<::dispatch_queue_s *>(nullptr)); },
         "zenk-cpp was built without ZENK_ENABLE_DISPATCH_EVENT_LOOP"},
        {[] { ClientConfig c(static_cast<::_GMainContext *>(nullptr)); },
         "zenk-cpp was built without ZENK_ENABLE_GTK_EVENT_LOOP"},
        {[] { ClientConfig c(static_cast<::uv_loop_s *>(nullptr)); },
         "zenk-cpp was built without ZENK_ENABLE_LIBUV_EVENT_LOOP"},
        {[] { ClientConfig c(static_cast<::QEventLoop *>(nullptr)); },
         "zenk-cpp was built without ZENK_ENABLE_QT_EVENT_LOOP"},
        {[] { ClientConfig c(static_cast<::wxEventLoopBase *>(nullptr)); },
         "zenk-cpp was built without ZENK_ENABLE_WX_EVENT_LOOP"},
    };
    for (const auto &[construct, text] : cases) {
        try {
            construct();
            ADD_FAILURE() << text;
        } catch (const std::logic_error &e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
    }
}

} // namespace
