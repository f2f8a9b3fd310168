// Tests of operation request decoding against the operation schema.
#include "zenk/orvel/services/OperationRequest.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace zenk::orvel;
using Json = nlohmann::ordered_json;

namespace {

// A valid message for every operation, in index order, with every optional field present.
const char *const kExamples[] = {
    R"({"legacy":{"appearance":"dark","historyLimit":500}})",
    R"({})",
    R"({"profileId":"p1"})",
    R"({})",
    R"({"endpointUrl":"opc.tcp://h:4840","trustMode":"pkiFolder","pkiFolderPath":"/pki","localeIds":["en"],"profileUris":[]})",
    R"({"endpointUrl":"opc.tcp://h:4840","serverUris":["urn:a"],"localeIds":[]})",
    R"({"endpointUrl":"opc.tcp://h:4840","startingRecordId":0,"maxRecordsToReturn":10,"serverCapabilityFilter":["LDS"]})",
    R"({"endpointUrl":"opc.tcp://lds:4840","server":{"serverUri":"urn:s","productUri":"urn:p","serverNames":[{"locale":"en","text":"S"}],"serverType":"Server","gatewayServerUri":"","discoveryUrls":["opc.tcp://s:4840"],"semaphoreFilePath":"","isOnline":true}})",
    R"({"endpointUrl":"opc.tcp://lds:4840","server":{"serverUri":"urn:s","productUri":"urn:p","serverNames":[],"serverType":"Server","gatewayServerUri":"","discoveryUrls":[],"semaphoreFilePath":"","isOnline":false},"mdnsConfiguration":{"mdnsServerName":"s","serverCapabilities":["DA"]}})",
    R"({"nodeClass":1,"browseName":"Obj"})",
    R"({"parentNodeId":"i=85","referenceTypeId":"i=35","requestedNewNodeId":"ns=1;s=N","browseName":"1:N","nodeClass":1,"nodeAttributesJson":"{}","typeDefinition":"i=58"})",
    R"({"sourceNodeId":"i=85","referenceTypeId":"i=35","isForward":true,"targetServerUri":"","targetNodeId":"ns=1;s=N","targetNodeClass":1})",
    R"({"nodeId":"ns=1;s=N","deleteTargetReferences":true})",
    R"({"sourceNodeId":"i=85","referenceTypeId":"i=35","isForward":true,"targetNodeId":"ns=1;s=N","deleteBidirectional":false})",
    R"({"collectAll":true,"pageSize":100,"offset":0,"view":{"viewId":"i=0","timestamp":"2024-01-01T00:00:00Z","viewVersion":0},"requestedMaxReferencesPerNode":0,"nodeToBrowse":{"nodeId":"i=85","browseDirection":0,"referenceTypeId":"i=33","includeSubtypes":true,"nodeClassMask":0,"resultMask":63}})",
    R"({"maxAge":0,"timestampsToReturn":2,"nodeToRead":{"nodeId":"i=2258","attributeId":13,"indexRange":"","dataEncoding":null}})",
    R"({"nodeId":"i=2258","attributeId":13})",
    R"({"nodeId":"ns=1;s=V","attributeId":13,"dataTypeId":"i=11","valueJson":"1.5"})",
    R"({"dataTypeId":"i=11"})",
    R"({"valueJson":"1","format":"json","dataTypeId":"i=6","currentValueJson":"0"})",
    R"({"text":"Severity","operandJson":"{}"})",
    R"({"query":"Severity > 100","model":{"kind":"group"}})",
    R"({"nodeId":"ns=1;s=V","startTime":"2024-01-01T00:00:00Z","endTime":"2024-01-02T00:00:00Z","maxValues":100,"returnBounds":false,"timestampsToReturn":0,"indexRange":"","continuationPoint":"","releaseContinuationPoint":false})",
    R"({"methodId":"ns=1;s=M"})",
    R"({"objectId":"ns=1;s=O","methodId":"ns=1;s=M","inputArguments":["1","\"x\""]})",
    R"({"path":"/Objects/Server"})",
    R"({"subscription":1,"requestedPublishingInterval":500.5,"requestedLifetimeCount":60,"requestedMaxKeepAliveCount":10,"maxNotificationsPerPublish":0,"publishingEnabled":true,"priority":0})",
    R"({"subscription":1,"requestedPublishingInterval":1000,"requestedLifetimeCount":60,"requestedMaxKeepAliveCount":10,"maxNotificationsPerPublish":0,"priority":3})",
    R"({"publishingEnabled":false,"subscription":1})",
    R"({"subscription":1})",
    R"({"subscription":1,"monitoredItem":2,"nodeId":"i=2253","filterJson":"{}","fieldPaths":["EventId","Message"],"eventType":"i=2041","minimumSeverity":100,"whereClause":"","whereFilterJson":"{}","queueSize":10,"discardOldest":true,"monitoringMode":2})",
    R"({"subscription":1,"monitoredItem":2,"nodeId":"i=2253","filterJson":"{}","fieldPaths":[],"eventType":"i=2041","minimumSeverity":0,"whereClause":"Severity > 1","whereFilterJson":"{}","queueSize":10,"discardOldest":false,"monitoringMode":1})",
    R"({"subscription":1,"monitoredItem":2})",
    R"({"subscription":1,"monitoredItem":2,"monitoringMode":0})",
    R"({"subscription":1,"timestampsToReturn":2,"monitoredItem":3,"itemToMonitor":{"nodeId":"i=2258","attributeId":13},"monitoringMode":2,"requestedParameters":{"samplingInterval":250,"filter":{"trigger":1,"deadbandType":1,"deadbandValue":0.5},"queueSize":1,"discardOldest":true}})",
    R"({"subscription":1,"timestampsToReturn":2,"monitoredItem":3,"requestedParameters":{"samplingInterval":-1,"queueSize":0,"discardOldest":false}})",
    R"({"subscription":1,"monitoringMode":1,"monitoredItem":3})",
    R"({"subscription":1,"monitoredItem":3})",
    R"({"pkiFolderPath":"/pki"})",
    R"({"pkiFolderPath":"/pki","sha256":"00ff"})",
    R"({})",
    R"({"pkiFolderPath":"/pki","options":{"keySize":2048}})",
    R"({"pkiFolderPath":"/pki","certificateFile":"own/certs/a.der"})",
    R"({"direction":"toJson","encoding":"xml","format":"json","value":"<x/>","dataTypeId":"i=6","currentValueJson":"0","standalone":true})",
    R"({})",
    R"({"pkiFolderPath":"/pki","certificateFile":"a.der","privateKeyFile":"a.pem"})",
    R"({})",
};
static_assert(std::size(kExamples) == requests::operationCount);

// Top-level number fields that hold finite numbers; every other number field is unsigned.
const std::set<std::string> kFiniteNumberFields = {"maxAge", "requestedPublishingInterval"};

// For object fields: the first required member of the nested record, or "" when it has none.
const std::map<std::string, std::string> kNestedFirstRequired = {
    {"legacy", ""},
    {"server", "serverUri"},
    {"mdnsConfiguration", "mdnsServerName"},
    {"view", ""},
    {"nodeToBrowse", "nodeId"},
    {"nodeToRead", "nodeId"},
    {"itemToMonitor", "nodeId"},
    {"requestedParameters", "samplingInterval"},
    {"model", ""},
};

Json message(std::size_t index, const Json &arguments) {
    Json m = Json::object();
    m["operation"] = requests::operationName(index);
    m["handle"] = 7;
    for (const auto &[k, v] : arguments.items()) m[k] = v;
    return m;
}

// The error text of fromJson, or "" when it succeeds.
std::string failure(const Json &m) {
    try {
        (void)OperationRequest::fromJson(m);
        return "";
    } catch (const std::exception &e) {
        return e.what();
    }
}

std::string missingKey(const std::string &key) {
    return "[json.exception.out_of_range.403] key '" + key + "' not found";
}

const Json &schema() {
    static const Json parsed = Json::parse(requests::operationSchemaText());
    return parsed;
}

} // namespace

TEST(OperationCatalogue, SchemaTextAndOrder) {
    EXPECT_EQ(requests::operationSchemaText().size(), 9267u);
    ASSERT_EQ(schema().size(), requests::operationCount);
    std::size_t fields = 0;
    std::size_t index = 0;
    for (const auto &[name, entry] : schema().items()) {
        EXPECT_EQ(name, requests::operationName(index));
        EXPECT_EQ(requests::operationIndex(name), index);
        for (const auto &[field, rule] : entry.items()) {
            ++fields;
            ASSERT_EQ(rule.size(), 2u) << name << "." << field;
            EXPECT_TRUE(rule.at("required").is_boolean());
            EXPECT_TRUE(rule.at("types").is_array());
            const std::size_t types = rule.at("types").size();
            EXPECT_EQ(types, field == "model" ? 2u : 1u) << name << "." << field;
        }
        ++index;
    }
    EXPECT_EQ(fields, 156u);
    EXPECT_EQ(schema().at("CreateEventMonitoredItem"), schema().at("ModifyEventMonitoredItem"));
    EXPECT_EQ(schema().at("CreateEventMonitoredItem").size(), 12u);
    EXPECT_EQ(schema().dump(), requests::operationSchemaText()); // compact, no white space
}

TEST(OperationCatalogue, EveryOperationDecodesItsExample) {
    for (std::size_t i = 0; i < requests::operationCount; ++i) {
        const Json arguments = Json::parse(kExamples[i]);
        const OperationRequest full = OperationRequest::fromJson(message(i, arguments));
        EXPECT_EQ(full.index(), i);
        EXPECT_STREQ(full.name(), requests::operationName(i));
        const OperationRequest copy = full;
        EXPECT_EQ(&copy.variant(), &full.variant()); // copies share the record

        // Only the required fields.
        Json minimal = Json::object();
        for (const auto &[field, rule] : schema().at(requests::operationName(i)).items()) {
            if (rule.at("required").get<bool>()) minimal[field] = arguments.at(field);
        }
        EXPECT_EQ(failure(message(i, minimal)), "") << requests::operationName(i);
    }
}

TEST(OperationCatalogue, EveryBadFieldIsRefusedWithItsText) {
    const std::map<std::string, Json> wrongType = {
        {"string", 5}, {"number", "5"}, {"boolean", 1}, {"array", Json::object()}, {"object", Json::array()}};
    for (std::size_t i = 0; i < requests::operationCount; ++i) {
        const std::string op = requests::operationName(i);
        const Json example = Json::parse(kExamples[i]);
        for (const auto &[field, rule] : schema().at(op).items()) {
            SCOPED_TRACE(op + "." + field);
            const std::string type = rule.at("types").at(0).get<std::string>();
            Json m = message(i, example);

            Json without = m;
            without.erase(field);
            EXPECT_EQ(failure(without), rule.at("required").get<bool>() ? "Missing operation field " + field : "");

            if (type != "any") {
                Json bad = m;
                bad[field] = wrongType.at(type);
                EXPECT_EQ(failure(bad), "Invalid operation field " + field);
                bad[field] = nullptr;
                EXPECT_EQ(failure(bad), field == "model" ? "" : "Invalid operation field " + field);
            }
            if (type == "number") {
                const bool finite = kFiniteNumberFields.count(field) > 0;
                for (const Json &number : {Json(-1), Json(1.5), Json(-1.0)}) {
                    Json bad = m;
                    bad[field] = number;
                    EXPECT_EQ(failure(bad), finite ? "" : "Invalid unsigned integer") << number.dump();
                }
                Json whole = m;
                whole[field] = 5.0;
                EXPECT_EQ(failure(whole), "");
            }
            if (type == "array") {
                Json bad = m;
                bad[field] = Json::array({"a", 5});
                EXPECT_EQ(failure(bad), "Invalid string");
                bad[field] = Json::array({"a", nullptr});
                EXPECT_EQ(failure(bad), "Invalid string");
                bad[field] = Json::array();
                EXPECT_EQ(failure(bad), "");
            }
            if (type == "object") {
                Json empty = m;
                empty[field] = Json::object();
                const std::string &first = kNestedFirstRequired.at(field);
                EXPECT_EQ(failure(empty), first.empty() ? "" : missingKey(first));
            }
        }
        Json unknown = message(i, example);
        unknown["bogus"] = 1;
        EXPECT_EQ(failure(unknown), "Unknown operation field bogus") << op;
    }
}

TEST(OperationCatalogue, MessageEnvelope) {
    EXPECT_EQ(failure(Json::array()), "[json.exception.type_error.304] cannot use at() with array");
    EXPECT_EQ(failure(Json::parse(R"({"handle":1})")), missingKey("operation"));
    EXPECT_EQ(failure(Json::parse(R"({"operation":5})")),
              "[json.exception.type_error.302] type must be string, but is number");
    EXPECT_EQ(failure(Json::parse(R"({"operation":"read"})")), "Unsupported operation read");
    EXPECT_EQ(failure(Json::parse(R"({"operation":"Read "})")), "Unsupported operation Read ");
    // "handle" of any type, or none, is never looked at; "Handle" is just an unknown member.
    for (const char *handle : {R"(,"handle":"x")", R"(,"handle":-1.5)", R"(,"handle":null)", ""}) {
        EXPECT_EQ(failure(Json::parse(std::string(R"({"operation":"ListConnectionProfiles")") + handle + "}")), "");
    }
    EXPECT_EQ(failure(Json::parse(R"({"operation":"ListConnectionProfiles","Handle":1})")),
              "Unknown operation field Handle");
    // The missing field is reported before an unknown member; faults in schema order; unknown
    // members in message order.
    EXPECT_EQ(failure(Json::parse(R"({"operation":"DeleteNode","zz":1,"nodeId":"i=1"})")),
              "Missing operation field deleteTargetReferences");
    EXPECT_EQ(failure(Json::parse(R"({"operation":"DeleteNode","deleteTargetReferences":1,"nodeId":2})")),
              "Invalid operation field nodeId");
    EXPECT_EQ(failure(Json::parse(R"({"operation":"ListConnectionProfiles","b":1,"a":2})")),
              "Unknown operation field b");
}

TEST(OperationCatalogue, IndexAndDecodeBounds) {
    EXPECT_THROW(requests::operationName(47), std::invalid_argument);
    try {
        requests::operationName(47);
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "Invalid operation kind");
    }
    try {
        requests::decode(47, Json::object());
        FAIL();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "Unknown operation");
    }
    try {
        requests::validateOperationArguments(1, Json::array());
        FAIL();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "Operation arguments must be an object");
    }
    try {
        requests::decode(1, Json::array());
        FAIL();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "Expected ListConnectionProfiles object");
    }
    try {
        requests::decode(31, Json(5));
        FAIL();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "Expected CreateEventMonitoredItem object");
    }
}

TEST(OperationCatalogue, DecodedRecords) {
    const auto modify = OperationRequest::fromJson(message(31, Json::parse(kExamples[31])));
    EXPECT_EQ(modify.index(), 31u);
    const requests::CreateEventMonitoredItem &event = modify.get<31>();
    EXPECT_EQ(*event.whereClause, "Severity > 1");
    EXPECT_TRUE(event.fieldPaths->empty());

    const auto browse = OperationRequest::fromJson(message(14, Json::parse(kExamples[14])));
    const auto &b = browse.get<14>();
    EXPECT_EQ(*b.pageSize, 100u);
    EXPECT_EQ(*b.nodeToBrowse->resultMask, 63u);
    EXPECT_EQ(*b.view->timestamp, "2024-01-01T00:00:00Z");

    const auto read = OperationRequest::fromJson(message(15, Json::parse(kExamples[15])));
    const auto &r = read.get<15>();
    EXPECT_EQ(*r.maxAge, 0.0);
    ASSERT_TRUE(r.nodeToRead->dataEncoding.has_value());
    EXPECT_TRUE(r.nodeToRead->dataEncoding->is_null()); // a present null
    EXPECT_FALSE(r.nodeToRead->indexRange->size());

    const auto reg = OperationRequest::fromJson(message(7, Json::parse(kExamples[7])));
    const auto &server = *reg.get<7>().server;
    ASSERT_EQ(server.serverNames->size(), 1u);
    EXPECT_EQ(*(*server.serverNames)[0]->text, "S");
    EXPECT_TRUE(*server.isOnline);

    const auto create = OperationRequest::fromJson(message(34, Json::parse(kExamples[34])));
    const auto &params = *create.get<34>().requestedParameters;
    EXPECT_EQ(*params.samplingInterval, 250.0);
    EXPECT_EQ(*params.filter->deadbandValue, 0.5);

    // Optional keys: absent stays empty, present null (model) is set.
    const auto where = OperationRequest::fromJson(Json::parse(R"({"operation":"NormalizeEventWhere","model":null})"));
    EXPECT_FALSE(where.get<21>().query.has_value());
    ASSERT_TRUE(where.get<21>().model.has_value());
    EXPECT_TRUE(where.get<21>().model->is_null());
    const auto bare = OperationRequest::fromJson(Json::parse(R"({"operation":"NormalizeEventWhere"})"));
    EXPECT_FALSE(bare.get<21>().model.has_value());
    const auto typed = OperationRequest::fromJson(Json::parse(R"({"operation":"ReadTypedValue","nodeId":"i=1"})"));
    EXPECT_FALSE(typed.get<16>().attributeId.has_value());
    for (const char *options : {"null", "5", "\"x\"", "[1]", "{}"}) {
        const auto pki = OperationRequest::fromJson(Json::parse(
            std::string(R"({"operation":"CreatePkiCertificate","pkiFolderPath":"","options":)") + options + "}"));
        EXPECT_EQ(pki.get<41>().options->dump(), options);
    }
}

TEST(OperationCatalogue, NestedRecordFailures) {
    struct Case {
        const char *text;
        std::string error;
    };
    const Case cases[] = {
        {R"({"operation":"Read","maxAge":0,"timestampsToReturn":0,"nodeToRead":{"nodeId":"i=1"}})",
         missingKey("attributeId")},
        {R"({"operation":"Read","maxAge":0,"timestampsToReturn":0,"nodeToRead":{"nodeId":5,"attributeId":-1}})",
         "Invalid string"},
        {R"({"operation":"Read","maxAge":0,"timestampsToReturn":0,"nodeToRead":{"nodeId":"i=1","attributeId":13,"extra":[]}})",
         ""},
        {R"({"operation":"Read","maxAge":"0","timestampsToReturn":0,"nodeToRead":{}})",
         "Invalid operation field maxAge"},
        {R"({"operation":"CreateMonitoredItems","subscription":1,"timestampsToReturn":0,"monitoredItem":1,"itemToMonitor":{"nodeId":"i=1","attributeId":13},"monitoringMode":0,"requestedParameters":{"samplingInterval":1,"filter":"x","queueSize":1,"discardOldest":true}})",
         "Expected MonitoringParametersInputFilter object"},
        {R"({"operation":"CreateMonitoredItems","subscription":1,"timestampsToReturn":0,"monitoredItem":1,"itemToMonitor":{"nodeId":"i=1","attributeId":13},"monitoringMode":0,"requestedParameters":{"samplingInterval":"1","queueSize":1,"discardOldest":true}})",
         "Invalid finite number"},
        {R"({"operation":"Browse","view":{},"requestedMaxReferencesPerNode":0,"nodeToBrowse":{"nodeId":"i=85","includeSubtypes":1}})",
         "Invalid boolean"},
        {R"({"operation":"RegisterServer","endpointUrl":"","server":{"serverUri":"","productUri":"","serverNames":[5],"serverType":"","gatewayServerUri":"","discoveryUrls":[],"semaphoreFilePath":"","isOnline":true}})",
         "Expected RegisteredServerInputServerNamesItem object"},
        {R"({"operation":"RegisterServer","endpointUrl":"","server":{"serverUri":"","productUri":"","serverNames":[{"locale":"en"}],"serverType":"","gatewayServerUri":"","discoveryUrls":[],"semaphoreFilePath":"","isOnline":true}})",
         missingKey("text")},
        {R"({"operation":"RegisterServer","endpointUrl":"","server":{"serverUri":"","productUri":"","serverNames":[],"serverType":"","gatewayServerUri":"","discoveryUrls":[5],"semaphoreFilePath":"","isOnline":true}})",
         "Invalid string"},
        {R"({"operation":"RegisterServer","endpointUrl":"","server":{"serverUri":"","productUri":"","serverNames":[],"serverType":"","gatewayServerUri":"","discoveryUrls":[],"semaphoreFilePath":""}})",
         missingKey("isOnline")},
        {R"({"operation":"RegisterServer","endpointUrl":"","server":{"serverUri":"","productUri":"","serverNames":"x","serverType":"","gatewayServerUri":"","discoveryUrls":[],"semaphoreFilePath":"","isOnline":true}})",
         "[json.exception.type_error.302] type must be array, but is string"},
        {R"({"operation":"RegisterServer2","endpointUrl":"","server":{"serverUri":"","productUri":"","serverNames":[],"serverType":"","gatewayServerUri":"","discoveryUrls":[],"semaphoreFilePath":"","isOnline":true},"mdnsConfiguration":{"mdnsServerName":"","serverCapabilities":"DA"}})",
         "[json.exception.type_error.302] type must be array, but is string"},
        {R"({"operation":"GetApplicationSettings","legacy":{"historyLimit":"x"}})", "Invalid finite number"},
        {R"({"operation":"GetApplicationSettings","legacy":null})", "Invalid operation field legacy"},
    };
    for (const Case &c : cases) EXPECT_EQ(failure(Json::parse(c.text)), c.error) << c.text;
}

TEST(RequestFieldReaders, Unsigned) {
    struct Case {
        const char *json;
        bool ok;
        std::uint64_t value;
    };
    const Case cases[] = {
        {"5", true, 5},
        {"5.0", true, 5},
        {"5e0", true, 5},
        {"-0.0", true, 0},
        {"-0", true, 0},
        {"18446744073709551615", true, 18446744073709551615u},
        {"18446744073709549568.0", true, 18446744073709549568u},
        {"9223372036854775808.0", true, 9223372036854775808u},
        {"18446744073709551616", false, 0},
        {"1e20", false, 0},
        {"5.5", false, 0},
        {"-1", false, 0},
        {"-1.0", false, 0},
        {"\"5\"", false, 0},
        {"true", false, 0},
        {"null", false, 0},
        {"[5]", false, 0},
    };
    for (const Case &c : cases) {
        const Json value = Json::parse(c.json);
        if (c.ok) {
            EXPECT_EQ(*requests::readUnsigned(&value), c.value) << c.json;
        } else {
            try {
                (void)requests::readUnsigned(&value);
                ADD_FAILURE() << c.json;
            } catch (const std::invalid_argument &e) {
                EXPECT_STREQ(e.what(), "Invalid unsigned integer") << c.json;
            }
        }
    }
    EXPECT_THROW((void)requests::readUnsigned(nullptr), std::invalid_argument);
}

TEST(RequestFieldReaders, NumberStringBoolean) {
    const Json five = 5;
    const Json negative = -5;
    const Json real = 2.5;
    EXPECT_EQ(*requests::readFiniteNumber(&five), 5.0);
    EXPECT_EQ(*requests::readFiniteNumber(&negative), -5.0);
    EXPECT_EQ(*requests::readFiniteNumber(&real), 2.5);
    for (const Json &bad :
         {Json("5"), Json(true), Json(nullptr), Json(std::nan("")), Json(std::numeric_limits<double>::infinity())}) {
        try {
            (void)requests::readFiniteNumber(&bad);
            ADD_FAILURE() << bad.dump();
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), "Invalid finite number");
        }
    }
    EXPECT_THROW((void)requests::readFiniteNumber(nullptr), std::invalid_argument);
    EXPECT_EQ(*requests::readString(Json("")), "");
    EXPECT_EQ(*requests::readString(Json("caf\xC3\xA9")), "caf\xC3\xA9");
    EXPECT_TRUE(*requests::readBoolean(Json(true)));
    for (const Json &bad : {Json(1), Json("true"), Json(nullptr)}) {
        try {
            (void)requests::readBoolean(bad);
            ADD_FAILURE();
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), "Invalid boolean");
        }
        try {
            (void)requests::readString(bad == Json("true") ? Json(5) : bad);
            ADD_FAILURE();
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), "Invalid string");
        }
    }
}

TEST(OperationCatalogue, DecodesOnManyThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::atomic<int> decoded{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&decoded, t] {
            for (int k = 0; k < 200; ++k) {
                const std::size_t i = static_cast<std::size_t>(t * 7 + k) % requests::operationCount;
                if (OperationRequest::fromJson(message(i, Json::parse(kExamples[i]))).index() == i) ++decoded;
            }
        });
    }
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(decoded.load(), 1600);
}
