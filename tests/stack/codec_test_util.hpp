// Encode, decode and round-trip helpers for the tests of the text encodings (JSON and XML).
#pragma once

#include <ua/encoding_json.h>
#include <ua/encoding_xml.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace codectest {

inline const UA_DataType *type(size_t index) { return &UA_TYPES[index]; }
inline UA_String str(const char *s) { return UA_STRING(const_cast<char *>(s)); }

// A runtime-described union of an Int32 and a String.
struct Choice {
    UA_UInt32 switchField;
    union {
        UA_Int32 number;
        UA_String text;
    } fields;
};

// A DiagnosticInfo with a symbolic id and additional info (borrowed).
inline UA_DiagnosticInfo symbolicDiagnostic(UA_Int32 symbolicId, const char *additionalInfo) {
    UA_DiagnosticInfo di;
    UA_DiagnosticInfo_init(&di);
    di.hasSymbolicId = true;
    di.symbolicId = symbolicId;
    di.hasAdditionalInfo = true;
    di.additionalInfo = str(additionalInfo);
    return di;
}

// A text that must not decode as the type UA_TYPES[typeIndex].
struct RefusedText {
    const char *text;
    size_t typeIndex;
};

struct Json {
    static UA_StatusCode encode(const void *p, const UA_DataType *t, UA_ByteString *out) {
        return UA_encodeJson(p, t, out, nullptr);
    }
    static size_t calcSize(const void *p, const UA_DataType *t) { return UA_calcSizeJson(p, t, nullptr); }
    static UA_StatusCode decode(const UA_ByteString *in, void *p, const UA_DataType *t,
                                const UA_DataTypeArray *custom) {
        UA_DecodeJsonOptions opts = {};
        opts.customTypes = custom;
        return UA_decodeJson(in, p, t, &opts);
    }
};

struct Xml {
    static UA_StatusCode encode(const void *p, const UA_DataType *t, UA_ByteString *out) {
        return UA_encodeXml(p, t, out, nullptr);
    }
    static size_t calcSize(const void *p, const UA_DataType *t) { return UA_calcSizeXml(p, t, nullptr); }
    static UA_StatusCode decode(const UA_ByteString *in, void *p, const UA_DataType *t,
                                const UA_DataTypeArray *custom) {
        UA_DecodeXmlOptions opts = {};
        opts.customTypes = custom;
        return UA_decodeXml(in, p, t, &opts);
    }
};

// The helpers over one encoding: encode expects the given status and checks the size pass against the text.
template <typename Codec>
struct Text {
    static std::string encode(const void *p, const UA_DataType *t, UA_StatusCode expect = UA_STATUSCODE_GOOD) {
        UA_ByteString out = UA_BYTESTRING_NULL;
        UA_StatusCode res = Codec::encode(p, t, &out);
        EXPECT_EQ(res, expect) << UA_StatusCode_name(res);
        std::string s(reinterpret_cast<char *>(out.data), out.data ? out.length : 0);
        UA_ByteString_clear(&out);
        if (res == UA_STATUSCODE_GOOD) {
            EXPECT_EQ(Codec::calcSize(p, t), s.size());
        }
        return s;
    }

    static UA_StatusCode decode(const std::string &text, void *p, const UA_DataType *t,
                                const UA_DataTypeArray *custom = nullptr) {
        UA_ByteString in = {text.size(), reinterpret_cast<UA_Byte *>(const_cast<char *>(text.data()))};
        return Codec::decode(&in, p, t, custom);
    }

    // Encodes, decodes and compares; returns the text.
    static std::string roundTrip(const void *p, const UA_DataType *t, const UA_DataTypeArray *custom = nullptr) {
        std::string text = encode(p, t);
        void *back = UA_new(t);
        EXPECT_EQ(decode(text, back, t, custom), UA_STATUSCODE_GOOD) << text;
        EXPECT_TRUE(UA_equal(p, back, t)) << t->typeName << ": " << text << " -> " << encode(back, t);
        UA_delete(back, t);
        return text;
    }

    // Each text fails to decode with BadDecodingError.
    static void expectRefused(const std::vector<RefusedText> &cases) {
        for (const RefusedText &c : cases) {
            const UA_DataType *t = type(c.typeIndex);
            void *p = UA_new(t);
            EXPECT_EQ(decode(c.text, p, t), UA_STATUSCODE_BADDECODINGERROR) << c.text;
            UA_delete(p, t);
        }
    }
};

} // namespace codectest
