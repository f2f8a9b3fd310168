// The response conversions of the attribute machinery and utilities, fed with hand-made responses.
#include <gtest/gtest.h>

#include <zenk/attributes.hpp>
#include <zenk/client.hpp>

#include <cstring>

namespace zenk::detail {
Result<array<String>> convertNamespaceArrayRead(ReadResponse &&response);
Result<OperationLimits> convertOperationLimitsRead(ReadResponse &&response);
Result<void> convertAttributeWrite(WriteResponse &&response);
Result<array<RolePermissionType>> convertRolePermissions(DataValue &&dv);
} // namespace zenk::detail

namespace {

using namespace zenk;

constexpr UA_StatusCode uncertainLastUsable = 0x40900000;

DataValue withStatus(Variant v, bool hasValue, bool hasStatus, UA_StatusCode status) {
    DataValue dv;
    dv.value = std::move(v);
    dv.hasValue = hasValue;
    dv.hasStatus = hasStatus;
    dv.status = status;
    return dv;
}

TEST(ReadValue, OnlyABadStatusIsAnError) {
    struct Case {
        const char *name;
        bool hasStatus;
        UA_StatusCode status;
        bool isError;
    } cases[] = {
        {"no status", false, 0, false},
        {"Good with the flag set", true, 0, false},
        {"Uncertain", true, uncertainLastUsable, false},
        {"Bad", true, UA_STATUSCODE_BADNODEIDUNKNOWN, true},
    };
    NodeId node(2, String("n"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Result<Variant> r =
            detail::valueOfDataValue(withStatus(Variant(UA_Double(2.5)), true, c.hasStatus, c.status), node);
        ASSERT_EQ(r.hasError(), c.isError);
        if (c.isError) {
            EXPECT_EQ(r.error().status(), c.status);
            EXPECT_EQ(r.error().message(), "No value in DataValue");
            EXPECT_EQ(r.error().operation(), "ReadValue");
            EXPECT_EQ(r.error().detail(), "ns=2;s=n");
        } else {
            EXPECT_EQ(r.value().scalar<UA_Double>(), 2.5);
        }
    }
    EXPECT_TRUE(detail::valueOfDataValue(DataValue(), node).value().isEmpty());
}

ReadResponse responseWith(std::vector<DataValue> values, UA_StatusCode serviceResult = 0) {
    ReadResponse r;
    r.responseHeader.serviceResult = serviceResult;
    for (auto &v : values) r.results.append(std::move(v));
    return r;
}

TEST(NamespaceArrayConversion, Rules) {
    std::vector<String> uris{String("http://opcfoundation.org/UA/"), String("urn:x")};
    auto ok =
        detail::convertNamespaceArrayRead(responseWith({withStatus(Variant(uris), true, true, uncertainLastUsable)}));
    ASSERT_TRUE(ok.hasValue());
    EXPECT_EQ(ok.value().size(), 2u);
    auto scalar = detail::convertNamespaceArrayRead(responseWith({withStatus(Variant("x"), true, false, 0)}));
    EXPECT_EQ(scalar.error().status(), detail::badTypeMismatch);
    EXPECT_EQ(scalar.error().message(), "NamespaceArray is not a String array");
    auto two = detail::convertNamespaceArrayRead(responseWith({DataValue(), DataValue()}));
    EXPECT_EQ(two.error().message(), "Read result count does not match the request");
    auto service = detail::convertNamespaceArrayRead(responseWith({}, UA_STATUSCODE_BADTIMEOUT));
    EXPECT_EQ(service.error().message(), "Read service failed");
    EXPECT_EQ(service.error().operation(), "ReadNamespaceArray");
}

TEST(OperationLimitsConversion, OnlyGoodUInt32ScalarsCount) {
    std::vector<DataValue> values;
    values.push_back(withStatus(Variant(UA_UInt32(100)), true, true, uncertainLastUsable));
    values.push_back(withStatus(Variant(UA_Int32(5)), true, false, 0));
    values.push_back(withStatus(Variant(UA_UInt32(7)), true, false, 0));
    auto limits = detail::convertOperationLimitsRead(responseWith(std::move(values)));
    ASSERT_TRUE(limits.hasValue());
    EXPECT_EQ(limits.value().maxNodesPerRead, 0u);
    EXPECT_EQ(limits.value().maxNodesPerHistoryReadData, 0u);
    EXPECT_EQ(limits.value().maxNodesPerHistoryReadEvents, 7u);
    EXPECT_EQ(limits.value().maxMonitoredItemsPerCall, 0u);
    EXPECT_EQ(detail::convertOperationLimitsRead(responseWith({}, UA_STATUSCODE_BADTIMEOUT)).error().operation(),
              "ReadOperationLimits");
}

TEST(WriteConversion, FirstResultDecides) {
    struct Case {
        std::vector<UA_StatusCode> results;
        UA_StatusCode error; // 0: success
    } cases[] = {
        {{0x40A40000}, 0}, // Uncertain counts as success
        {{UA_STATUSCODE_BADNOTWRITABLE, 0}, UA_STATUSCODE_BADNOTWRITABLE},
        {{}, 0x803E0000},
    };
    for (const auto &c : cases) {
        WriteResponse r;
        for (UA_StatusCode s : c.results) r.results.append(StatusCode(s));
        Result<void> out = detail::convertAttributeWrite(std::move(r));
        EXPECT_EQ(out.hasError(), c.error != 0);
        if (c.error) {
            EXPECT_EQ(out.error().status(), c.error);
        }
    }
}

TEST(RolePermissionsConversion, Rules) {
    RolePermissionType rp;
    rp.permissions = 3;
    std::vector<ExtensionObject> good{ExtensionObject(static_cast<const void *>(&rp), RolePermissionType::dataType())};
    auto ok = detail::convertRolePermissions(withStatus(Variant(good), true, false, 0));
    ASSERT_TRUE(ok.hasValue());
    EXPECT_EQ(ok.value()[0].permissions, 3u);
    std::vector<ExtensionObject> encoded{good[0], ExtensionObject(ByteString("x", 1), NodeId(1))};
    EXPECT_EQ(detail::convertRolePermissions(withStatus(Variant(encoded), true, false, 0)).error().status(),
              detail::badTypeMismatch);
    EXPECT_EQ(detail::convertRolePermissions(withStatus(Variant(UA_Int32(1)), true, false, 0)).error().status(),
              detail::badTypeMismatch);
    EXPECT_EQ(detail::convertRolePermissions(DataValue()).error().status(), 0x809B0000u);
    Variant empty(&UA_TYPES[UA_TYPES_EXTENSIONOBJECT], 0);
    EXPECT_EQ(detail::convertRolePermissions(withStatus(std::move(empty), true, false, 0)).value().size(), 0u);
}

} // namespace

namespace {

TEST(ResponseCopy, EmptyArraysHaveNoData) {
    UA_ReadResponse stack;
    std::memset(&stack, 0, sizeof stack);
    stack.results = static_cast<UA_DataValue *>(UA_EMPTY_ARRAY_SENTINEL);
    stack.responseHeader.serviceResult = UA_STATUSCODE_BADTOOMANYOPERATIONS;
    zenk::ReadResponse copy(stack);
    EXPECT_EQ(copy.results.size(), 0u);
    EXPECT_EQ(copy.results.data(), nullptr);
    EXPECT_EQ(copy.responseHeader.serviceResult, UA_STATUSCODE_BADTOOMANYOPERATIONS);
    zenk::ReadResponse moved(std::move(copy));
    EXPECT_EQ(moved.responseHeader.serviceResult, UA_STATUSCODE_BADTOOMANYOPERATIONS);
}

TEST(ResponseCopy, DiagnosticChainMovesOnce) {
    zenk::ResponseHeader header;
    header.serviceDiagnostics.hasInnerDiagnosticInfo = true;
    header.serviceDiagnostics.innerDiagnosticInfo =
        static_cast<UA_DiagnosticInfo *>(UA_new(&UA_TYPES[UA_TYPES_DIAGNOSTICINFO]));
    zenk::ResponseHeader moved(std::move(header));
    EXPECT_EQ(header.serviceDiagnostics.innerDiagnosticInfo, nullptr);
    EXPECT_NE(moved.serviceDiagnostics.innerDiagnosticInfo, nullptr);
}

} // namespace
