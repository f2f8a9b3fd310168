// The generated descriptor table: built-in kinds, layouts, lookups, names and node ids.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include <ua/ua.h>

namespace {

// Returns a reference into the table, not a copy, because the tests compare addresses such as
// &T(i) with the pointers that members and lookups hold. The index isn't checked: it must be below
// UA_TYPES_COUNT.
const UA_DataType &T(size_t index) { return UA_TYPES[index]; }

TEST(Descriptors, BuiltinTypesHaveTheirIdsAndKinds) {
    const char *names[] = {"Boolean", "SByte", "Byte", "Int16", "UInt16", "Int32", "UInt32",
                           "Int64", "UInt64", "Float", "Double", "String", "DateTime", "Guid",
                           "ByteString", "XmlElement", "NodeId", "ExpandedNodeId", "StatusCode",
                           "QualifiedName", "LocalizedText", "ExtensionObject", "DataValue", "Variant",
                           "DiagnosticInfo"};
    // Index, kind and id run in step: Boolean has index 0, kind 0 and id 1, DiagnosticInfo index
    // 24, kind 24 and id 25. The walk over the structures below relies on this when it uses a kind
    // as an index.
    for (size_t i = 0; i < 25; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_STREQ(T(i).typeName, names[i]);
        EXPECT_EQ(T(i).typeKind, i);
        EXPECT_EQ(T(i).typeId.namespaceIndex, 0);
        EXPECT_EQ(T(i).typeId.identifier.numeric, i + 1);
    }
    EXPECT_EQ(T(UA_TYPES_NODEID).memSize, sizeof(UA_NodeId));
    EXPECT_EQ(T(UA_TYPES_VARIANT).memSize, sizeof(UA_Variant));
    EXPECT_EQ(T(UA_TYPES_DATAVALUE).memSize, sizeof(UA_DataValue));
    // A pointerFree type holds no pointer to memory of its own, so its values can be copied byte
    // by byte. Guid and DateTime qualify; String and Variant point to their content.
    EXPECT_TRUE(T(UA_TYPES_GUID).pointerFree);
    EXPECT_TRUE(T(UA_TYPES_DATETIME).pointerFree);
    EXPECT_FALSE(T(UA_TYPES_STRING).pointerFree);
    EXPECT_FALSE(T(UA_TYPES_VARIANT).pointerFree);
}

// The wrappers above the stack reinterpret these layouts, so they are fixed.
TEST(Descriptors, BuiltinLayoutsAreTheDocumentedOnes) {
    EXPECT_EQ(offsetof(UA_NodeId, identifierType), 4u);
    EXPECT_EQ(offsetof(UA_NodeId, identifier), 8u);
    // A size_t length and a pointer, 8 bytes each. The numbers in this test hold for 64-bit
    // platforms.
    EXPECT_EQ(sizeof(UA_String), 16u);
    EXPECT_EQ(offsetof(UA_ExpandedNodeId, namespaceUri), sizeof(UA_NodeId));
    EXPECT_EQ(offsetof(UA_Variant, arrayLength), 16u);
    EXPECT_EQ(offsetof(UA_Variant, data), 24u);
    // 48 bytes of Variant, two timestamps of 8 and two picosecond fields of 2 come first: 48 + 16
    // + 4 = 68. The four bytes of the status then put the flags at 72.
    EXPECT_EQ(offsetof(UA_DataValue, status), 68u);
    EXPECT_EQ(offsetof(UA_DiagnosticInfo, symbolicId), 4u);
    UA_DataValue dv;
    // Clears the flag bits that are not set below as well, so the whole byte can be compared.
    std::memset(&dv, 0, sizeof dv);
    dv.hasValue = true;
    dv.hasServerPicoseconds = true;
    // hasValue is bit 0 and hasServerPicoseconds bit 5: 0x01 + 0x20 = 0x21. A reordered bit field
    // would change the byte while every offset stayed the same.
    EXPECT_EQ(reinterpret_cast<const unsigned char *>(&dv)[72], 0x21);
    UA_DiagnosticInfo di;
    std::memset(&di, 0, sizeof di);
    di.hasSymbolicId = true;
    di.hasInnerDiagnosticInfo = true;
    // Here the flags are the first byte: hasSymbolicId is bit 0 and hasInnerDiagnosticInfo bit 6,
    // so 0x01 + 0x40 = 0x41.
    EXPECT_EQ(reinterpret_cast<const unsigned char *>(&di)[0], 0x41);
}

// Every structure's members, stepped through with their paddings, end inside its memory size; the
// walk is what every generic operation and encoding does.
TEST(Descriptors, StructureWalksCoverTheirMemory) {
    std::set<std::string> names;
    std::set<UA_UInt32> ids;
    for (size_t i = 0; i < UA_TYPES_COUNT; ++i) {
        const UA_DataType &t = T(i);
        SCOPED_TRACE(t.typeName);
        // insert() reports false in second for a value already in the set, so a name or numeric id
        // used by two types fails here.
        EXPECT_TRUE(names.insert(t.typeName).second);
        EXPECT_TRUE(ids.insert(t.typeId.identifier.numeric).second);
        // An enumeration is stored as an Int32. Its members are its named values, not fields, so
        // there is no layout to walk.
        if (t.typeKind == UA_DATATYPEKIND_ENUM) {
            EXPECT_EQ(t.memSize, 4u);
            EXPECT_TRUE(t.pointerFree);
            for (UA_UInt32 m = 0; m < t.membersSize; ++m)
                EXPECT_EQ(t.members[m].memberType, &T(UA_TYPES_INT32));
            continue;
        }
        // What is neither enumeration nor structure is a built-in type or a simple type derived
        // from one. Its kind is the index of that base: Duration has the kind of Double and so
        // must have its size.
        if (t.typeKind != UA_DATATYPEKIND_STRUCTURE && t.typeKind != UA_DATATYPEKIND_OPTSTRUCT) {
            EXPECT_LE(t.typeKind, UA_DATATYPEKIND_DIAGNOSTICINFO);
            EXPECT_EQ(t.memSize, T(t.typeKind).memSize) << "a simple type has its base's layout";
            continue;
        }
        ASSERT_GT(t.membersSize, 0u);
        // Running offset of the walk. For ReadValueId the NodeId ends at 24 and the attribute id
        // at 28; 4 bytes of padding and the String of 16 lead to 48, and the QualifiedName of 24
        // ends at 72.
        size_t end = 0;
        bool pointerFree = true;
        for (UA_UInt32 m = 0; m < t.membersSize; ++m) {
            const UA_DataTypeMember &mem = t.members[m];
            // Has to stop the test, since memberType is dereferenced further down.
            ASSERT_NE(mem.memberType, nullptr);
            EXPECT_LT(mem.padding, 8u);
            end += mem.padding;
            // An array is stored as its length and a pointer, an optional field as a pointer
            // alone, whatever the size of the element. isArray is asked first, so an optional
            // array counts as an array.
            if (mem.isArray)
                end += sizeof(size_t) + sizeof(void *);
            else if (mem.isOptional)
                end += sizeof(void *);
            else
                end += mem.memberType->memSize;
            pointerFree = pointerFree && !mem.isArray && !mem.isOptional && mem.memberType->pointerFree;
        }
        EXPECT_LE(end, t.memSize);
        // What remains after the last member is only the padding that aligns the whole structure,
        // at most 7 bytes with an alignment of 8. A larger gap means that a member or a padding is
        // missing from the table.
        EXPECT_LT(t.memSize - end, 8u);
        EXPECT_EQ(t.pointerFree, pointerFree);
    }
    EXPECT_GT(UA_TYPES_COUNT, 400u);
}

TEST(Descriptors, ServiceTypesCarryTheirStandardIdsAndFields) {
    const UA_DataType &rr = T(UA_TYPES_READREQUEST);
    EXPECT_STREQ(rr.typeName, "ReadRequest");
    EXPECT_EQ(rr.typeId.identifier.numeric, 629u);
    EXPECT_EQ(rr.xmlEncodingId.identifier.numeric, 630u);
    EXPECT_EQ(rr.binaryEncodingId.identifier.numeric, 631u);
    EXPECT_EQ(rr.typeKind, UA_DATATYPEKIND_STRUCTURE);
    ASSERT_EQ(rr.membersSize, 4u);
    EXPECT_STREQ(rr.members[0].memberName, "RequestHeader");
    EXPECT_EQ(rr.members[0].memberType, &T(UA_TYPES_REQUESTHEADER));
    EXPECT_STREQ(rr.members[1].memberName, "MaxAge");
    EXPECT_EQ(rr.members[1].memberType, &T(UA_TYPES_DOUBLE));
    EXPECT_EQ(rr.members[2].memberType, &T(UA_TYPES_TIMESTAMPSTORETURN));
    EXPECT_STREQ(rr.members[3].memberName, "NodesToRead");
    EXPECT_TRUE(rr.members[3].isArray);
    EXPECT_EQ(rr.members[3].memberType, &T(UA_TYPES_READVALUEID));
    // The length must stand directly before the pointer, because the table describes both as one
    // array member.
    EXPECT_EQ(offsetof(UA_ReadRequest, nodesToReadSize) + sizeof(size_t), offsetof(UA_ReadRequest, nodesToRead));
    EXPECT_EQ(T(UA_TYPES_READRESPONSE).binaryEncodingId.identifier.numeric, 634u);
    EXPECT_EQ(T(UA_TYPES_SERVERSTATUSDATATYPE).binaryEncodingId.identifier.numeric, 864u);
    // Every structure that has a binary encoding is found by it.
    for (size_t i = 0; i < UA_TYPES_COUNT; ++i) {
        // Types without a binary encoding have a null id here and can't be looked up by it.
        if (UA_NodeId_isNull(&T(i).binaryEncodingId))
            continue;
        // The address must be that of the same entry, so this also fails if two types share a
        // binary encoding id: the search could return only one of them.
        EXPECT_EQ(UA_findDataTypeByBinaryEncodingId(&T(i).binaryEncodingId, nullptr), &T(i)) << T(i).typeName;
    }
    EXPECT_EQ(T(UA_TYPES_SERVICEFAULT).binaryEncodingId.identifier.numeric, 397u);
}

TEST(Descriptors, DefinitionsFollowTheModel) {
    // Inherited fields come first.
    const UA_DataType &anon = T(UA_TYPES_ANONYMOUSIDENTITYTOKEN);
    ASSERT_EQ(anon.membersSize, 1u);
    EXPECT_STREQ(anon.members[0].memberName, "PolicyId");
    const UA_DataType &user = T(UA_TYPES_USERNAMEIDENTITYTOKEN);
    ASSERT_EQ(user.membersSize, 4u);
    EXPECT_STREQ(user.members[0].memberName, "PolicyId");
    EXPECT_STREQ(user.members[1].memberName, "UserName");
    // A field that allows subtypes is an ExtensionObject.
    const UA_DataType &conn = T(UA_TYPES_PUBSUBCONNECTIONDATATYPE);
    bool found = false;
    // Searched by name, because inherited fields come first and the position of Address depends on
    // how many there are.
    for (UA_UInt32 i = 0; i < conn.membersSize; ++i) {
        if (std::string(conn.members[i].memberName) == "Address") {
            found = true;
            EXPECT_EQ(conn.members[i].memberType, &T(UA_TYPES_EXTENSIONOBJECT));
        }
    }
    EXPECT_TRUE(found);
    // Optional fields make a structure with optional fields.
    const UA_DataType &log = T(UA_TYPES_LOGRECORD);
    EXPECT_EQ(log.typeKind, UA_DATATYPEKIND_OPTSTRUCT);
    // BaseDataType fields are Variants, Structure fields ExtensionObjects.
    EXPECT_EQ(T(UA_TYPES_KEYVALUEPAIR).members[1].memberType, &T(UA_TYPES_VARIANT));
    EXPECT_EQ(T(UA_TYPES_ARGUMENT).membersSize, 5u);
    // A derived simple type keeps the kind of its base but has an id of its own: 290, where Double
    // has 11.
    EXPECT_EQ(T(UA_TYPES_DURATION).typeKind, UA_DATATYPEKIND_DOUBLE);
    EXPECT_EQ(T(UA_TYPES_DURATION).typeId.identifier.numeric, 290u);
    // An index range is held as its base String.
    EXPECT_EQ(T(UA_TYPES_READVALUEID).members[2].memberType, &T(UA_TYPES_STRING));
}

TEST(Descriptors, EnumerationsNameTheirValues) {
    const UA_DataType &nc = T(UA_TYPES_NODECLASS);
    EXPECT_EQ(nc.typeKind, UA_DATATYPEKIND_ENUM);
    EXPECT_EQ(nc.typeId.identifier.numeric, 257u);
    ASSERT_EQ(nc.membersSize, 9u);
    EXPECT_STREQ(nc.members[0].memberName, "Unspecified");
    EXPECT_EQ(nc.members[0].value, 0);
    EXPECT_STREQ(nc.members[8].memberName, "View");
    // The value is not the index: after Unspecified with 0, the classes are single bits from 1 up,
    // so the member at index 8 has the value 2^7 = 128.
    EXPECT_EQ(nc.members[8].value, 128);
    EXPECT_EQ(UA_NODECLASS_VARIABLE, 2);
    EXPECT_EQ(UA_TIMESTAMPSTORETURN_NEITHER, 3);
    EXPECT_EQ(UA_MESSAGESECURITYMODE_SIGNANDENCRYPT, 3);
    EXPECT_EQ(UA_ACCESSLEVELTYPE_CURRENTWRITE, 2);
    EXPECT_EQ(UA_ATTRIBUTEID_VALUE, 13);
}

TEST(Descriptors, LookupByTypeIdAndEncodingIdSearchesCustomTypesFirst) {
    UA_NodeId id = UA_NODEID_NUMERIC(0, 629);
    EXPECT_EQ(UA_findDataType(&id), &T(UA_TYPES_READREQUEST));
    // 631 is the id of the binary encoding of ReadRequest, not of the type. The two lookups search
    // different fields, so only the second one finds it.
    id.identifier.numeric = 631;
    EXPECT_EQ(UA_findDataType(&id), nullptr);
    EXPECT_EQ(UA_findDataTypeByBinaryEncodingId(&id, nullptr), &T(UA_TYPES_READREQUEST));
    id = UA_NODEID_NUMERIC(0, 7);
    EXPECT_EQ(UA_findDataType(&id), &T(UA_TYPES_UINT32));
    // The same number in another namespace is another id.
    id = UA_NODEID_NUMERIC(1, 7);
    EXPECT_EQ(UA_findDataType(&id), nullptr);

    UA_DataType custom = T(UA_TYPES_INT32);
    custom.typeName = "Custom";
    custom.typeId = UA_NODEID_STRING(2, const_cast<char *>("custom"));
    custom.binaryEncodingId = UA_NODEID_NUMERIC(2, 5001);
    // The arrays form a list: first points to second, which ends it with a null link. custom is in
    // second only, so finding it through first proves that the link is followed.
    UA_DataTypeArray second = {nullptr, 1, &custom};
    // Takes the type id of UInt32, so the lookup has two candidates and has to prefer the custom
    // one. Without custom types the same id leads to the built-in entry again.
    UA_DataType shadow = T(UA_TYPES_DOUBLE);
    shadow.typeId = UA_NODEID_NUMERIC(0, 7);
    UA_DataTypeArray first = {&second, 1, &shadow};
    UA_NodeId cid = UA_NODEID_STRING(2, const_cast<char *>("custom"));
    EXPECT_EQ(UA_findDataTypeWithCustom(&cid, &first), &custom);
    UA_NodeId enc = UA_NODEID_NUMERIC(2, 5001);
    EXPECT_EQ(UA_findDataTypeByBinaryEncodingId(&enc, &first), &custom);
    UA_NodeId u32 = UA_NODEID_NUMERIC(0, 7);
    EXPECT_EQ(UA_findDataTypeWithCustom(&u32, &first), &shadow);
    EXPECT_EQ(UA_findDataTypeWithCustom(&u32, nullptr), &T(UA_TYPES_UINT32));
}

TEST(NodeIds, NamesFollowTheSymbolicNamesOfTheModel) {
    EXPECT_EQ(UA_NS0ID_OBJECTSFOLDER, 85);
    EXPECT_EQ(UA_NS0ID_SERVER, 2253);
    EXPECT_EQ(UA_NS0ID_SERVER_SERVERSTATUS_CURRENTTIME, 2258);
    EXPECT_EQ(UA_NS0ID_HASSUBTYPE, 45);
    EXPECT_EQ(UA_NS0ID_HIERARCHICALREFERENCES, 33);
    EXPECT_EQ(UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERREAD, 11705);
    EXPECT_EQ(UA_NS0ID_READREQUEST, 629);
    EXPECT_EQ(UA_NS0ID_READREQUEST_ENCODING_DEFAULTBINARY, 631);
    EXPECT_EQ(UA_NS0ID_STRUCTUREDEFINITION_ENCODING_DEFAULTBINARY, 122);
    EXPECT_EQ(UA_NS0ID_BASEDATAVARIABLETYPE, 63);
}

} // namespace

// The C linkage keeps the name unmangled, so that the call links to a function compiled as C.
extern "C" int zo_c_header_check(void);

TEST(Headers, CompileAsC) { EXPECT_EQ(zo_c_header_check(), 2253 + 1); }
