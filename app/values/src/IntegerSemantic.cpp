// Descriptors of named bits and values, and display texts of integers by them.
#include "zenk/orvel/values/IntegerSemantic.hpp"
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <initializer_list>
#include <utility>

namespace zenk::orvel {

namespace {

using NamedValues = std::initializer_list<std::pair<const char *, long long>>;

// Supplies descriptors that give names to the bits or values of integers, and turns an integer
// into display text with them. Lookups by attribute id, data type id or structure field all return
// pointers to the same function-local statics, so a descriptor is built on first use, lives until
// the program ends and is not the caller's to free. Option values are kept as decimal text:
// describeAttributeValue parses them back for bit masks and compares them as text for
// enumerations.
std::vector<IntegerSemanticOption> optionsOf(NamedValues values) {
    std::vector<IntegerSemanticOption> options;
    for (const auto &[name, value] : values) options.push_back({name, std::to_string(value), {}});
    return options;
}

// Enumerations are 32 bits wide and signed, which lets describeAttributeValue turn the raw bits
// 0xFFFFFFFF into -1 before it looks for an option.
IntegerSemantic enumerationSemantic(std::string name, NamedValues values) {
    IntegerSemantic semantic;
    semantic.kind = IntegerSemantic::Enumeration;
    semantic.name = std::move(name);
    semantic.bitWidth = 32;
    semantic.isSigned = true;
    semantic.options = optionsOf(values);
    return semantic;
}

// The values double from bit 0 to bit 25 without a gap. The array behind the list lives as long as
// this namespace-scope object, so both mask descriptors can read it whenever they are first asked
// for. A change here alters both of them.
const NamedValues kAttributeMaskBits = {
    {"AccessLevel", 1},
    {"ArrayDimensions", 2},
    {"BrowseName", 4},
    {"ContainsNoLoops", 8},
    {"DataType", 16},
    {"Description", 32},
    {"DisplayName", 64},
    {"EventNotifier", 128},
    {"Executable", 256},
    {"Historizing", 512},
    {"InverseName", 1024},
    {"IsAbstract", 2048},
    {"MinimumSamplingInterval", 4096},
    {"NodeClass", 8192},
    {"NodeId", 16384},
    {"Symmetric", 32768},
    {"UserAccessLevel", 65536},
    {"UserExecutable", 131072},
    {"UserWriteMask", 262144},
    {"ValueRank", 524288},
    {"WriteMask", 1048576},
    {"ValueForVariableType", 2097152},
    {"DataTypeDefinition", 4194304},
    {"RolePermissions", 8388608},
    {"AccessRestrictions", 16777216},
    {"AccessLevelEx", 33554432},
};

// numeric is written only when the result is true, so callers must not use it after a false
// result.
bool isNamespace0Numeric(const UA_NodeId &id, std::uint32_t &numeric) {
    if (id.namespaceIndex != 0 || id.identifierType != UA_NODEIDTYPE_NUMERIC) return false;
    numeric = id.identifier.numeric;
    return true;
}

// The name with a lower- or upper-case first letter, the rest exact.
bool fieldNameIs(const std::string &name, const char *lowerCamel) {
    std::string upper = lowerCamel;
    // Works only for a name that starts with a letter from a to z: for writeMask the sum gives
    // 'W', so both writeMask and WriteMask match, while WRITEMASK does not.
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    return name == lowerCamel || name == upper;
}

// minDigits is a floor and not a cut: 0x5 with 2 gives 05, and 0x1234 with 2 gives 1234.
std::string upperHex(std::uint64_t value, unsigned minDigits) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%0*llX", static_cast<int>(minDigits), static_cast<unsigned long long>(value));
    return buffer;
}

} // namespace

// Marked as unsigned, so a set top bit counts as one more flag and not as a sign. The width only
// decides how many hex digits are shown, and options may leave bits without a name.
IntegerSemantic makeBitMaskSemantic(std::string name, std::uint32_t bitWidth,
                                    std::vector<IntegerSemanticOption> options) {
    IntegerSemantic semantic;
    semantic.kind = IntegerSemantic::OptionSet;
    semantic.name = std::move(name);
    semantic.bitWidth = bitWidth;
    semantic.isSigned = false;
    semantic.options = std::move(options);
    semantic.byteStringStorage = false;
    return semantic;
}

// The seven names cover bits 0 to 6. Bit 7 has no name here, so 0x81 is shown as CurrentRead +
// unknown 0x80 before the full hex value.
const IntegerSemantic *accessLevelTypeDescriptor() {
    static const IntegerSemantic s = makeBitMaskSemantic("AccessLevelType", 8,
                                                         optionsOf({{"CurrentRead", 1},
                                                                    {"CurrentWrite", 2},
                                                                    {"HistoryRead", 4},
                                                                    {"HistoryWrite", 8},
                                                                    {"SemanticChange", 16},
                                                                    {"StatusWrite", 32},
                                                                    {"TimestampWrite", 64}}));
    return &s;
}

// Starts with the same seven bits as the 8-bit descriptor, then leaves a gap at 128 and goes on
// from 256. The value 0x180 therefore reads as NonatomicRead + unknown 0x80.
const IntegerSemantic *accessLevelExTypeDescriptor() {
    static const IntegerSemantic s = makeBitMaskSemantic("AccessLevelExType", 32,
                                                         optionsOf({{"CurrentRead", 1},
                                                                    {"CurrentWrite", 2},
                                                                    {"HistoryRead", 4},
                                                                    {"HistoryWrite", 8},
                                                                    {"SemanticChange", 16},
                                                                    {"StatusWrite", 32},
                                                                    {"TimestampWrite", 64},
                                                                    {"NonatomicRead", 256},
                                                                    {"NonatomicWrite", 512},
                                                                    {"WriteFullArrayOnly", 1024},
                                                                    {"NoSubDataTypes", 2048},
                                                                    {"NonVolatile", 4096},
                                                                    {"Constant", 8192}}));
    return &s;
}

// The width of 16 pads the hex part to four digits: 5 is shown as SigningRequired, SessionRequired
// and then 0x0005.
const IntegerSemantic *accessRestrictionTypeDescriptor() {
    static const IntegerSemantic s = makeBitMaskSemantic("AccessRestrictionType", 16,
                                                         optionsOf({{"SigningRequired", 1},
                                                                    {"EncryptionRequired", 2},
                                                                    {"SessionRequired", 4},
                                                                    {"ApplyRestrictionsToBrowse", 8}}));
    return &s;
}

// The value 2 is left out between the first two names, so that bit is reported as unknown when it
// is set.
const IntegerSemantic *eventNotifierTypeDescriptor() {
    static const IntegerSemantic s = makeBitMaskSemantic(
        "EventNotifierType", 8, optionsOf({{"SubscribeToEvents", 1}, {"HistoryRead", 4}, {"HistoryWrite", 8}}));
    return &s;
}

// Names bits 0 to 16 of a 32-bit value; higher bits fall into the unknown part of the text.
const IntegerSemantic *permissionTypeDescriptor() {
    static const IntegerSemantic s = makeBitMaskSemantic("PermissionType", 32,
                                                         optionsOf({{"Browse", 1},
                                                                    {"ReadRolePermissions", 2},
                                                                    {"WriteAttribute", 4},
                                                                    {"WriteRolePermissions", 8},
                                                                    {"WriteHistorizing", 16},
                                                                    {"Read", 32},
                                                                    {"Write", 64},
                                                                    {"ReadHistory", 128},
                                                                    {"InsertHistory", 256},
                                                                    {"ModifyHistory", 512},
                                                                    {"DeleteHistory", 1024},
                                                                    {"ReceiveEvents", 2048},
                                                                    {"Call", 4096},
                                                                    {"AddReference", 8192},
                                                                    {"RemoveReference", 16384},
                                                                    {"DeleteNode", 32768},
                                                                    {"AddNode", 65536}}));
    return &s;
}

const IntegerSemantic *nodeAttributesMaskDescriptor() {
    static const IntegerSemantic s = makeBitMaskSemantic("NodeAttributesMask", 32, optionsOf(kAttributeMaskBits));
    return &s;
}

const IntegerSemantic *attributeWriteMaskDescriptor() {
    static const IntegerSemantic s = makeBitMaskSemantic("AttributeWriteMask", 32, optionsOf(kAttributeMaskBits));
    return &s;
}

// Most values are powers of two, yet this is an enumeration: 3 is shown as Unknown (3) and not as
// Object, Variable.
const IntegerSemantic *nodeClassDescriptor() {
    static const IntegerSemantic s = enumerationSemantic("NodeClass", {{"Unspecified", 0},
                                                                       {"Object", 1},
                                                                       {"Variable", 2},
                                                                       {"Method", 4},
                                                                       {"ObjectType", 8},
                                                                       {"VariableType", 16},
                                                                       {"ReferenceType", 32},
                                                                       {"DataType", 64},
                                                                       {"View", 128}});
    return &s;
}

// The negative entries can match only because the descriptor is signed: the 32-bit pattern
// 0xFFFFFFFE becomes -2 and finds Any.
const IntegerSemantic *valueRankDescriptor() {
    static const IntegerSemantic s = enumerationSemantic("ValueRank", {{"Scalar or one dimension", -3},
                                                                       {"Any", -2},
                                                                       {"Scalar", -1},
                                                                       {"One or more dimensions", 0},
                                                                       {"One dimension", 1},
                                                                       {"Two dimensions", 2},
                                                                       {"Three dimensions", 3}});
    return &s;
}

// A generic descriptor without any options, so it tells that the value is a set of bits held in a
// byte string but gives no bit a name. The width is left as the type's default.
const IntegerSemantic *optionSetDescriptor() {
    static const IntegerSemantic s = [] {
        IntegerSemantic semantic;
        semantic.kind = IntegerSemantic::OptionSet;
        semantic.name = "OptionSet";
        semantic.byteStringStorage = true;
        return semantic;
    }();
    return &s;
}

// Null means that the attribute has no descriptor, so callers must check the result before they
// use it. Ids that share a line of cases share the same static object as well.
const IntegerSemantic *attributeValueDescriptor(std::uint32_t attributeId) {
    switch (attributeId) {
    case 2: return nodeClassDescriptor();
    case 6:
    case 7: return attributeWriteMaskDescriptor();
    case 12: return eventNotifierTypeDescriptor();
    case 15: return valueRankDescriptor();
    case 17:
    case 18: return accessLevelTypeDescriptor();
    case 26: return accessRestrictionTypeDescriptor();
    case 27: return accessLevelExTypeDescriptor();
    default: return nullptr;
    }
}

const IntegerSemantic *integerSemanticForDataType(const UA_NodeId &dataTypeId) {
    std::uint32_t id = 0;
    // Only numeric ids of namespace 0 are matched, since the same number in another namespace
    // names some other type. Names for a server's own types are gathered in
    // RemoteTypeMetadata::integerSemantics instead.
    if (!isNamespace0Numeric(dataTypeId, id)) return nullptr;
    switch (id) {
    case 94: return permissionTypeDescriptor();
    case 95: return accessRestrictionTypeDescriptor();
    case 257: return nodeClassDescriptor();
    case 347: return attributeWriteMaskDescriptor();
    case 348: return nodeAttributesMaskDescriptor();
    case 12755: return optionSetDescriptor();
    case 15031: return accessLevelTypeDescriptor();
    case 15033: return eventNotifierTypeDescriptor();
    case 15406: return accessLevelExTypeDescriptor();
    default: return nullptr;
    }
}

// Chooses by the enclosing structure and the field name, for fields whose plain integer type says
// nothing about the meaning of the bits. Both the id and the name must match; a known name in
// another structure gives null.
const IntegerSemantic *integerSemanticForField(const UA_NodeId &structureTypeId, const std::string &fieldName) {
    std::uint32_t id = 0;
    if (!isNamespace0Numeric(structureTypeId, id)) return nullptr;
    if (id == 96) return fieldNameIs(fieldName, "permissions") ? permissionTypeDescriptor() : nullptr;
    // These structures share specifiedAttributes, writeMask and userWriteMask. The later tests
    // narrow the id again, because eventNotifier, the access levels and valueRank are accepted for
    // some of them only.
    const bool attributes = id == 349 || id == 352 || id == 355 || id == 358 || id == 361 || id == 364 || id == 367 ||
                            id == 370 || id == 373;
    if (!attributes) return nullptr;
    if (fieldNameIs(fieldName, "specifiedAttributes")) return nodeAttributesMaskDescriptor();
    if (fieldNameIs(fieldName, "writeMask") || fieldNameIs(fieldName, "userWriteMask"))
        return attributeWriteMaskDescriptor();
    if ((id == 352 || id == 373) && fieldNameIs(fieldName, "eventNotifier")) return eventNotifierTypeDescriptor();
    if (id == 355 && (fieldNameIs(fieldName, "accessLevel") || fieldNameIs(fieldName, "userAccessLevel")))
        return accessLevelTypeDescriptor();
    if ((id == 355 || id == 364) && fieldNameIs(fieldName, "valueRank")) return valueRankDescriptor();
    return nullptr;
}

// For an option set, 5 with the event notifier descriptor gives SubscribeToEvents, HistoryRead and
// then 0x05. An enumeration gives the name with the decimal number in brackets, such as Variable
// (2).
std::string describeAttributeValue(std::uint64_t bits, const IntegerSemantic &descriptor) {
    if (descriptor.kind == IntegerSemantic::OptionSet) {
        std::uint64_t described = 0;
        std::string names;
        for (const IntegerSemanticOption &option : descriptor.options) {
            std::uint64_t value = 0;
            const char *first = option.value.data();
            const char *last = first + option.value.size();
            const auto [end, error] = std::from_chars(first, last, value);
            // An option that is not wholly a 64-bit decimal number is skipped. This happens with
            // wide option sets: the value of bit 64 no longer fits, from_chars reports an
            // overflow, and no bit of the 64-bit input could match it anyway.
            if (error != std::errc() || end != last || option.value.empty()) continue;
            described |= value;
            // A zero option would match every input, so it is left out. An option of several bits
            // is named only if all of them are set.
            if (value != 0 && (bits & value) == value) {
                if (!names.empty()) names += ", ";
                names += option.name;
            }
        }
        std::string text = names.empty() ? "None" : names;
        // described holds the bits of all readable options, set or not, so what remains has no
        // name. With the 8-bit access level, 0x90 gives SemanticChange + unknown 0x80, and 0x80
        // alone gives None + unknown 0x80.
        if ((bits & ~described) != 0) text += " + unknown 0x" + upperHex(bits & ~described, 1);
        // Rounds up to whole hex digits: 8 bits give 2 and 32 bits give 8. The lower bound keeps
        // one digit for a width of 0.
        const unsigned digits = std::max(1u, (descriptor.bitWidth + 3) / 4);
        text += " \xC2\xB7 0x" + upperHex(bits, digits);
        return text;
    }
    std::string decimal;
    const std::uint32_t width = descriptor.bitWidth;
    // The width is held between 1 and 63 because a shift by a negative count or by 64 is undefined
    // in C++.
    if (descriptor.isSigned && width >= 1 && width <= 63 && ((bits >> (width - 1)) & 1u) != 0) {
        // Fills the bits above the width with ones. For width 32, 0xFFFFFFFD becomes
        // 0xFFFFFFFFFFFFFFFD, which reads as -3.
        const std::uint64_t extended = bits | (~std::uint64_t{0} << width);
        decimal = std::to_string(static_cast<std::int64_t>(extended));
    } else {
        decimal = std::to_string(bits);
    }
    for (const IntegerSemanticOption &option : descriptor.options)
        if (option.value == decimal) return option.name + " (" + decimal + ")";
    return "Unknown (" + decimal + ")";
}

} // namespace zenk::orvel
