// Single-pass page value JSON: the completed form written straight from the value, and Variant text
// read straight into the value, for the built-in types that values mostly hold. Anything else (and
// any text outside the strict form read here) goes the general way.
#include "ValueJsonFast.hpp"
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "zenk/orvel/json/JsonDocument.hpp"
#include "zenk/orvel/values/NormalizedValue.hpp"

namespace zenk::orvel::detail {

namespace {

// Nesting of Variants and DataValues handled here; deeper values go the general way.
constexpr int kMaxFastDepth = 32;

// The comparison with the UA_TYPES entry matters as well as the kind: a derived type such as an
// alias can share the kind of a built-in while being a different type object, and it is refused
// here. The range test comes first because the kind is then used as an index.
bool isBuiltin(const UA_DataType *type) {
    return type != nullptr && type->typeKind <= UA_DATATYPEKIND_DIAGNOSTICINFO && type == &UA_TYPES[type->typeKind];
}

// ---- writing ------------------------------------------------------------------------------------

bool writable(const UA_DataType *type) {
    if (!isBuiltin(type)) return false;
    return type->typeKind != UA_DATATYPEKIND_EXTENSIONOBJECT && type->typeKind != UA_DATATYPEKIND_DIAGNOSTICINFO;
}

// Appends to a string through a small local buffer, so that the many short pieces of a value become plain
// stores; flushed when full, when the string itself is needed and at the end.
class Sink {
public:
    explicit Sink(std::string &out) : out_(out) {}
    ~Sink() { flush(); }
    Sink(const Sink &) = delete;
    Sink &operator=(const Sink &) = delete;

    void flush() {
        if (used_ == 0) return;
        out_.append(buffer_, used_);
        used_ = 0;
    }
    // Flushing first keeps the order: the caller appends straight to the returned string, so
    // pending bytes have to be there already. Use the reference for that one append and then go
    // back to the Sink.
    std::string &string() {
        flush();
        return out_;
    }
    void append(const char *text, std::size_t n) {
        // Pieces over half the buffer, 128 bytes, bypass it. What remains is at most 128 bytes, so
        // after the flush below it is sure to fit. With 200 bytes used, a piece of 100 flushes the
        // 200 and is then stored at offset 0.
        if (n > sizeof buffer_ / 2) {
            flush();
            out_.append(text, n);
            return;
        }
        if (used_ + n > sizeof buffer_) flush();
        std::memcpy(buffer_ + used_, text, n);
        used_ += n;
    }
    Sink &operator+=(char c) {
        if (used_ == sizeof buffer_) flush();
        buffer_[used_++] = c;
        return *this;
    }
    // N counts the closing zero of the literal, so N - 1 characters are copied. The static_assert
    // ensures that a literal fits into an emptied buffer, which makes a single flush enough.
    template <std::size_t N>
    Sink &operator+=(const char (&text)[N]) {
        static_assert(N - 1 <= sizeof buffer_);
        if (used_ + (N - 1) > sizeof buffer_) flush();
        std::memcpy(buffer_ + used_, text, N - 1); // of a constant size: plain stores
        used_ += N - 1;
        return *this;
    }
    Sink &operator+=(const std::string &text) {
        append(text.data(), text.size());
        return *this;
    }

private:
    std::string &out_;
    char buffer_[256];
    std::size_t used_ = 0;
};

// A JSON string; bytes that are not well-formed UTF-8 become U+FFFD, as in the stack's JSON.
void appendString(Sink &out, const UA_String &s) {
    // A null data pointer is a null string and gives null, while a zero length with non-null data
    // is an empty string and gives two quotes. For the empty one the pointer may be the sentinel,
    // which is not readable memory, so a literal is passed in its place. The append goes to the
    // string itself, hence out.string().
    if (s.data == nullptr)
        out += "null";
    else
        json::appendQuotedUtf8(out.string(), s.length > 0 ? reinterpret_cast<const char *>(s.data) : "", s.length);
}

// The put functions write at a cursor into a buffer the caller sized, and return the cursor after the text.
template <std::size_t N>
char *put(char *at, const char (&text)[N]) {
    std::memcpy(at, text, N - 1); // of a constant size: plain stores
    return at + (N - 1);
}

constexpr std::size_t maxIntBytes = 20;   // "-9223372036854775808", "18446744073709551615"
// The longest finite double takes all 24 characters, for example -2.2250738585072014e-308. The
// quoted infinity needs 11.
constexpr std::size_t maxFloatBytes = 24; // the shortest round-trip form of a double, "-Infinity" quoted
// Two quotes around the 28 characters of 9999-12-31T23:59:59.9999999Z.
constexpr std::size_t maxDateTimeBytes = 30;

// The error code of to_chars is not looked at, which holds because 20 characters are enough for
// any 64-bit integer. The buffer must have that much room after the cursor even when the number is
// short, since the limit passed on is at + maxIntBytes.
template <class T>
char *putInt(char *at, T v) {
    return std::to_chars(at, at + maxIntBytes, v).ptr;
}

// JSON has no literal for NaN or the infinities, so they are written as quoted words, the same
// three words that Reader::floating accepts. Negative zero is handled apart because to_chars would
// give -0 without the fraction.
template <class T>
char *putFloat(char *at, T v) {
    if (std::isnan(v)) return put(at, "\"NaN\"");
    if (std::isinf(v)) return v > 0 ? put(at, "\"Infinity\"") : put(at, "\"-Infinity\"");
    if (v == 0 && std::signbit(v)) return put(at, "-0.0");
    return std::to_chars(at, at + maxFloatBytes, v).ptr;
}

template <class T>
void appendInt(Sink &out, T v) {
    char buf[maxIntBytes];
    out.append(buf, static_cast<std::size_t>(putInt(buf, v) - buf));
}

// Two characters for each number from 00 to 99, so the pair for n starts at index 2 * n: 42 is
// found at 84.
constexpr char digitPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                              "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                              "8081828384858687888990919293949596979899";

// Fills the field from its right end, which gives the leading zeros: 7 with width 2 becomes 07.
// Digits that do not fit the width are dropped, so callers pass values within it.
char *putDigits(char *at, unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return at + width;
}

constexpr std::int64_t secondsPerDay = 86400;
constexpr std::int64_t daysFrom1601To1970 = 134774;
constexpr std::int64_t lastDayOf9999 = 2932896; // 9999-12-31 in days since 1970-01-01

struct CivilDate {
    std::int64_t year;
    unsigned month, day;
};

// The proleptic Gregorian date of a day counted from 1970-01-01 (eras of 400 years, March-based years).
CivilDate civilFromDays(std::int64_t days) {
    days += 719468;
    // The shift by 146096 makes the division round down for negative days, where plain integer
    // division would round towards zero. It keeps dayOfEra within 0 to 146096, as the unsigned
    // arithmetic below needs.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    // The three corrections take out the leap days passed so far in the era: one per 1460 days,
    // less one per century, and the one on the last day of the 400 years.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthFromMarch = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
    // Months 0 to 9 from March are March to December, and 10 and 11 are January and February.
    // Those two belong to the next calendar year, hence the added (month <= 2) in the result.
    const unsigned month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
    return {static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2), month, day};
}

// The quote and "YYYY-MM-DDTHH:MM:SS" of the second last written on this thread: the values of one publish
// mostly share it.
struct SecondText {
    // No second in use is negative, because putDateTime returns early for times at or below zero.
    // The start value therefore cannot match before the text has been filled in.
    std::int64_t second = -1;
    char text[20];
};
// One entry per thread, so it is read and replaced without a lock.
thread_local SecondText lastSecond;
// ISO 8601 UTC in quotes; dates before year 1 and after 9999 clamp.
char *putDateTime(char *at, UA_DateTime t) {
    // UA_DateTime counts 100 ns units from 1601, and zero or less is written as the year 1 text.
    // The smallest positive time, 1, is already 1601-01-01T00:00:00.0000001Z.
    if (t <= 0) return put(at, "\"0001-01-01T00:00:00Z\"");
    const std::int64_t seconds = t / UA_DATETIME_SEC;
    const std::int64_t days = seconds / secondsPerDay - daysFrom1601To1970;
    // Checked before the cache is touched, so the year stored there has four digits and the text
    // keeps its fixed length of 20.
    if (days > lastDayOf9999) return put(at, "\"9999-12-31T23:59:59.9999999Z\"");
    SecondText &cached = lastSecond;
    // The cached part ends at the whole second, so times that differ only in their fraction share
    // it. The fraction is worked out anew on each call.
    if (cached.second != seconds) {
        const CivilDate date = civilFromDays(days);
        const auto secondOfDay = static_cast<unsigned>(seconds % secondsPerDay);
        // This cursor hides the parameter of the same name, which still points at the destination
        // when the cached text is copied there below.
        char *at = cached.text;
        *at++ = '"';
        at = putDigits(at, static_cast<unsigned>(date.year), 4);
        *at++ = '-';
        at = putDigits(at, date.month, 2);
        *at++ = '-';
        at = putDigits(at, date.day, 2);
        *at++ = 'T';
        at = putDigits(at, secondOfDay / 3600, 2);
        *at++ = ':';
        at = putDigits(at, secondOfDay / 60 % 60, 2);
        *at++ = ':';
        putDigits(at, secondOfDay % 60, 2);
        // Set last, once the text is complete, so that the number and the text agree.
        cached.second = seconds;
    }
    std::memcpy(at, cached.text, sizeof cached.text);
    at += sizeof cached.text;
    const auto fraction = static_cast<unsigned>(t % UA_DATETIME_SEC);
    if (fraction > 0) {
        // Seven digits without the trailing zeros: the first, then three pairs, then the zeros dropped.
        int zeros = 0;
        // Ends because fraction is above zero here. For 1500000 it counts 5 zeros; the digits
        // written are 1, 50, 00 and 00, and advancing by 7 - 5 = 2 keeps .15.
        for (unsigned f = fraction; f % 10 == 0; f /= 10) ++zeros;
        *at++ = '.';
        *at = static_cast<char>('0' + fraction / 1000000);
        const unsigned rest = fraction % 1000000;
        std::memcpy(at + 1, digitPairs + 2 * (rest / 10000), 2);
        std::memcpy(at + 3, digitPairs + 2 * (rest / 100 % 100), 2);
        std::memcpy(at + 5, digitPairs + 2 * (rest % 100), 2);
        // All seven digits were stored, so the dropped zeros still lie after the cursor and are
        // overwritten by the closing Z and quote. The buffer has to hold the full seven digits
        // even when fewer are kept.
        at += 7 - zeros;
    }
    *at++ = 'Z';
    *at++ = '"';
    return at;
}

void appendDateTime(Sink &out, UA_DateTime t) {
    char buf[maxDateTimeBytes];
    out.append(buf, static_cast<std::size_t>(putDateTime(buf, t) - buf));
}

// Booleans, numbers and DateTimes: the kinds of a fixed size, whose text is at most maxFixedScalarBytes.
constexpr std::size_t maxFixedScalarBytes = maxDateTimeBytes;

// The kinds up to Double are Boolean and the numbers. DateTime is named apart because String lies
// between it and Double in the order of kinds. The type must not be null.
bool isFixedScalar(const UA_DataType *type) {
    return type->typeKind <= UA_DATATYPEKIND_DOUBLE || type->typeKind == UA_DATATYPEKIND_DATETIME;
}

// Call this only for types that isFixedScalar accepts: the default case takes whatever is left to
// be a DateTime.
char *putFixedScalar(char *at, const void *p, const UA_DataType *type) {
    switch (type->typeKind) {
    case UA_DATATYPEKIND_BOOLEAN: return *static_cast<const UA_Boolean *>(p) ? put(at, "true") : put(at, "false");
    case UA_DATATYPEKIND_SBYTE: return putInt(at, static_cast<int>(*static_cast<const UA_SByte *>(p)));
    case UA_DATATYPEKIND_BYTE: return putInt(at, static_cast<int>(*static_cast<const UA_Byte *>(p)));
    case UA_DATATYPEKIND_INT16: return putInt(at, *static_cast<const UA_Int16 *>(p));
    case UA_DATATYPEKIND_UINT16: return putInt(at, *static_cast<const UA_UInt16 *>(p));
    case UA_DATATYPEKIND_INT32: return putInt(at, *static_cast<const UA_Int32 *>(p));
    case UA_DATATYPEKIND_UINT32: return putInt(at, *static_cast<const UA_UInt32 *>(p));
    // The 64-bit kinds are written as JSON strings, so up to 20 characters and two quotes, 22 in
    // all, which stays within maxFixedScalarBytes. The smaller integers are bare numbers.
    case UA_DATATYPEKIND_INT64:
        *at = '"';
        at = putInt(at + 1, *static_cast<const UA_Int64 *>(p));
        *at = '"';
        return at + 1;
    case UA_DATATYPEKIND_UINT64:
        *at = '"';
        at = putInt(at + 1, *static_cast<const UA_UInt64 *>(p));
        *at = '"';
        return at + 1;
    case UA_DATATYPEKIND_FLOAT: return putFloat(at, *static_cast<const UA_Float *>(p));
    case UA_DATATYPEKIND_DOUBLE: return putFloat(at, *static_cast<const UA_Double *>(p));
    default: return putDateTime(at, *static_cast<const UA_DateTime *>(p));
    }
}

// A scalar the stack's JSON leaves out of a Variant: one equal to its zero value.
bool leftOutScalar(const void *value, const UA_DataType *type) {
    const UA_Byte kind = type->typeKind;
    // Booleans, numbers and status codes are not left out even at zero, so an Int32 of 0 keeps its
    // usual place. DateTime lies above String in the order of kinds and goes on to the comparison
    // below.
    if (kind < UA_DATATYPEKIND_STRING || kind > UA_DATATYPEKIND_DIAGNOSTICINFO || kind == UA_DATATYPEKIND_STATUSCODE)
        return false;
    if (kind == UA_DATATYPEKIND_LOCALIZEDTEXT) {
        const auto *text = static_cast<const UA_LocalizedText *>(value);
        // Only the lengths count, so an empty text counts as zero whether its data is null or the
        // sentinel. The same goes for the name of a QualifiedName below.
        return text->locale.length == 0 && text->text.length == 0;
    }
    if (kind == UA_DATATYPEKIND_QUALIFIEDNAME) {
        const auto *name = static_cast<const UA_QualifiedName *>(value);
        return name->namespaceIndex == 0 && name->name.length == 0;
    }
    // An all-zero object is a valid empty value of these types and can be compared with UA_equal.
    // It is aligned for being read as any of them, and a type larger than the buffer is reported
    // as not left out.
    alignas(16) unsigned char zero[256] = {};
    if (type->memSize > sizeof zero) return false;
    return UA_equal(value, zero, type);
}

// The methods call each other for nested values, with depth counting the levels. A false result
// from any of them ends the whole write and leaves partial text in the Sink, which
// writeValueJsonFast cuts off again. One Writer serves one value, since validUtf8_ gathers over
// all of its parts.
class Writer {
public:
    explicit Writer(Sink &out) : out_(out) {}

    // The type must be one that writable accepts; the default case refuses the others. Fixed-size
    // scalars come first and go through a local buffer, so an array of numbers costs one append
    // per element besides its comma.
    bool value(const void *p, const UA_DataType *type, int depth) {
        if (isFixedScalar(type)) {
            char buf[maxFixedScalarBytes];
            out_.append(buf, static_cast<std::size_t>(putFixedScalar(buf, p, type) - buf));
            return true;
        }
        switch (type->typeKind) {
        case UA_DATATYPEKIND_STRING:
        case UA_DATATYPEKIND_XMLELEMENT: appendString(out_, *static_cast<const UA_String *>(p)); return true;
        case UA_DATATYPEKIND_GUID:
        case UA_DATATYPEKIND_BYTESTRING:
        case UA_DATATYPEKIND_NODEID:
        case UA_DATATYPEKIND_EXPANDEDNODEID:
        case UA_DATATYPEKIND_STATUSCODE:
        case UA_DATATYPEKIND_QUALIFIEDNAME: appendStackText(p, type); return true;
        case UA_DATATYPEKIND_LOCALIZEDTEXT: localizedText(*static_cast<const UA_LocalizedText *>(p)); return true;
        case UA_DATATYPEKIND_VARIANT: return variant(*static_cast<const UA_Variant *>(p), depth);
        case UA_DATATYPEKIND_DATAVALUE: return dataValue(*static_cast<const UA_DataValue *>(p), depth);
        default: return false;
        }
    }

    // False once text from elsewhere that is not valid UTF-8 was copied in; the writer's own is.
    bool validUtf8() const { return validUtf8_; }

private:
    // Writes the comma before each member but the first of its object. Every member of one object
    // must go through the same first flag, which is why variantMembers takes it by reference from
    // its caller. The name is copied without escaping.
    template <std::size_t N>
    void key(bool &first, const char (&name)[N]) {
        if (!first) out_ += ',';
        first = false;
        out_ += '"';
        out_ += name;
        out_ += "\":";
    }

    void appendStackText(const void *p, const UA_DataType *type) {
        // This text is copied as it comes, unlike strings, which appendString repairs. It is
        // therefore checked, and once a piece has failed the flag stays false and later pieces are
        // not checked.
        const std::string text = stackJsonText(p, type);
        if (validUtf8_) validUtf8_ = json::isValidUtf8(text.data(), text.size());
        out_ += text;
    }

    // Members the stack writes (the non-empty ones), then the members it left out.
    void localizedText(const UA_LocalizedText &text) {
        out_ += '{';
        bool first = true;
        if (text.locale.length > 0) {
            key(first, "Locale");
            appendString(out_, text.locale);
        }
        if (text.text.length > 0) {
            key(first, "Text");
            appendString(out_, text.text);
        }
        // An empty member that is not null is still written, after the filled ones: a text of Pump
        // with an empty locale gives Text first and then Locale. A member whose data is null is
        // absent.
        if (text.locale.length == 0 && text.locale.data != nullptr) {
            key(first, "Locale");
            out_ += "\"\"";
        }
        if (text.text.length == 0 && text.text.data != nullptr) {
            key(first, "Text");
            out_ += "\"\"";
        }
        out_ += '}';
    }

    // "UaType", "Value" and "Dimensions" as the stack writes them; leftOut when it leaves "Value" out.
    bool variantMembers(const UA_Variant &v, bool &first, bool &leftOut, int depth) {
        // An untyped Variant adds no members and counts as success. The caller gives it its form:
        // variant() leaves empty braces, and dataValue() writes a null Value.
        if (v.type == nullptr) return true;
        // Checked before the first key is written. The depth limit also bounds the recursion of
        // variant() and value() for Variants nested in Variants.
        if (!writable(v.type) || depth >= kMaxFastDepth) return false;
        key(first, "UaType");
        // The type number is one above the kind, so a Double of kind 10 is written as 11.
        // Reader::variant takes the one off again.
        appendInt(out_, v.type->typeKind + 1);
        // A scalar has length 0 and real data. Length 0 with a null or sentinel pointer is an
        // empty array and falls through to the brackets below.
        if (v.arrayLength == 0 && v.data > UA_EMPTY_ARRAY_SENTINEL) {
            // With leftOut set the caller has to write Value itself, since its place differs:
            // variant() adds it at once, while dataValue() puts it after the status, timestamps
            // and picoseconds.
            leftOut = leftOutScalar(v.data, v.type);
            if (leftOut) return true;
            key(first, "Value");
            return value(v.data, v.type, depth + 1);
        }
        key(first, "Value");
        out_ += '[';
        if (v.data > UA_EMPTY_ARRAY_SENTINEL) {
            const auto *element = static_cast<const unsigned char *>(v.data);
            // Elements lie next to each other at steps of memSize. A refused element ends the
            // write with the bracket still open.
            for (std::size_t i = 0; i < v.arrayLength; ++i, element += v.type->memSize) {
                if (i > 0) out_ += ',';
                if (!value(element, v.type, depth + 1)) return false;
            }
        }
        out_ += ']';
        // One dimension says no more than the array length does, so only two or more are written.
        if (v.arrayDimensionsSize >= 2) {
            key(first, "Dimensions");
            out_ += '[';
            for (std::size_t i = 0; i < v.arrayDimensionsSize; ++i) {
                if (i > 0) out_ += ',';
                appendInt(out_, v.arrayDimensions[i]);
            }
            out_ += ']';
        }
        return true;
    }

    bool variant(const UA_Variant &v, int depth) {
        out_ += '{';
        bool first = true, leftOut = false;
        if (!variantMembers(v, first, leftOut, depth)) return false;
        if (leftOut) {
            key(first, "Value");
            if (!value(v.data, v.type, depth + 1)) return false;
        }
        out_ += '}';
        return true;
    }

    // The order of members is part of the result. Those with a value come first, then the ones at
    // zero, and a left-out Value last. writeFixedScalarDataValue repeats this order, so a change
    // here has to be made there too.
    bool dataValue(const UA_DataValue &d, int depth) {
        if (depth >= kMaxFastDepth) return false;
        out_ += '{';
        bool first = true, leftOut = false;
        // The Variant's members are written straight into the braces of the DataValue, without an
        // object of their own, and share its first flag.
        if (d.hasValue && !variantMembers(d.value, first, leftOut, depth)) return false;
        const bool goodStatus = d.status == UA_STATUSCODE_GOOD;
        if (d.hasStatus && !goodStatus) {
            key(first, "Status");
            appendStackText(&d.status, &UA_TYPES[UA_TYPES_STATUSCODE]);
        }
        if (d.hasSourceTimestamp && d.sourceTimestamp != 0) {
            key(first, "SourceTimestamp");
            appendDateTime(out_, d.sourceTimestamp);
        }
        if (d.hasServerTimestamp && d.serverTimestamp != 0) {
            key(first, "ServerTimestamp");
            appendDateTime(out_, d.serverTimestamp);
        }
        if (d.hasSourcePicoseconds && d.sourcePicoseconds != 0) {
            key(first, "SourcePicoseconds");
            appendInt(out_, d.sourcePicoseconds);
        }
        if (d.hasServerPicoseconds && d.serverPicoseconds != 0) {
            key(first, "ServerPicoseconds");
            appendInt(out_, d.serverPicoseconds);
        }
        // The members the stack left out, in the order the completion appends them.
        if (d.hasStatus && goodStatus) {
            key(first, "Status");
            out_ += "{}";
        }
        if (d.hasSourceTimestamp && d.sourceTimestamp == 0) {
            key(first, "SourceTimestamp");
            appendDateTime(out_, 0);
        }
        if (d.hasServerTimestamp && d.serverTimestamp == 0) {
            key(first, "ServerTimestamp");
            appendDateTime(out_, 0);
        }
        if (d.hasSourcePicoseconds && d.sourcePicoseconds == 0) {
            key(first, "SourcePicoseconds");
            out_ += '0';
        }
        if (d.hasServerPicoseconds && d.serverPicoseconds == 0) {
            key(first, "ServerPicoseconds");
            out_ += '0';
        }
        // Of the two cases for a late Value, this one is a Variant without a type, for which
        // variantMembers wrote nothing. In the other the type is already in the text and only the
        // value is still to come.
        if (d.hasValue && d.value.type == nullptr) {
            key(first, "Value");
            out_ += "null";
        } else if (d.hasValue && leftOut) {
            key(first, "Value");
            if (!value(d.value.data, d.value.type, depth + 1)) return false;
        }
        out_ += '}';
        return true;
    }

    Sink &out_;
    bool validUtf8_ = true;
};

// The common data change, a DataValue holding a fixed-size scalar with a good status or none, written with
// one cursor into a local buffer: the general writer's text, member for member. False for anything else.
bool writeFixedScalarDataValue(const UA_DataValue &d, std::string &out) {
    const UA_Variant &v = d.value;
    // These tests all come before anything is appended, so a false result leaves out unchanged and
    // the general writer can start at the same place. A null type is caught by isBuiltin, and null
    // or sentinel data by the pointer comparison.
    if (!d.hasValue || !isBuiltin(v.type) || v.arrayLength != 0 || v.data <= UA_EMPTY_ARRAY_SENTINEL) return false;
    if (d.hasStatus && d.status != UA_STATUSCODE_GOOD) return false;
    if (!isFixedScalar(v.type)) return false;
    // A zero DateTime is the one fixed-size scalar that leftOutScalar reports; zero numbers and
    // false are written in the usual place.
    if (v.type->typeKind == UA_DATATYPEKIND_DATETIME && *static_cast<const UA_DateTime *>(v.data) == 0)
        return false; // left out by the stack and written last
    // Head and value, two timestamps and two picoseconds with their keys, the status and the closing brace.
    char buf[32 + maxFixedScalarBytes + 2 * (24 + maxDateTimeBytes) + 2 * (24 + maxIntBytes) + 16];
    // The buffer is sized for every member at its longest. Each timestamp and picosecond member is
    // written at most once, either with its value here or as zero further down, so one share of
    // the buffer for each is enough. An Int32 of 5 with a good status gives
    // {"UaType":6,"Value":5,"Status":{}}.
    char *at = put(buf, "{\"UaType\":");
    at = putInt(at, v.type->typeKind + 1);
    at = putFixedScalar(put(at, ",\"Value\":"), v.data, v.type);
    // Members with a value, then those the stack leaves out at zero, as dataValue() orders them.
    if (d.hasSourceTimestamp && d.sourceTimestamp != 0)
        at = putDateTime(put(at, ",\"SourceTimestamp\":"), d.sourceTimestamp);
    if (d.hasServerTimestamp && d.serverTimestamp != 0)
        at = putDateTime(put(at, ",\"ServerTimestamp\":"), d.serverTimestamp);
    if (d.hasSourcePicoseconds && d.sourcePicoseconds != 0)
        at = putInt(put(at, ",\"SourcePicoseconds\":"), d.sourcePicoseconds);
    if (d.hasServerPicoseconds && d.serverPicoseconds != 0)
        at = putInt(put(at, ",\"ServerPicoseconds\":"), d.serverPicoseconds);
    // Any status that is present is good at this point, because others were turned away above.
    if (d.hasStatus) at = put(at, ",\"Status\":{}");
    if (d.hasSourceTimestamp && d.sourceTimestamp == 0) at = putDateTime(put(at, ",\"SourceTimestamp\":"), 0);
    if (d.hasServerTimestamp && d.serverTimestamp == 0) at = putDateTime(put(at, ",\"ServerTimestamp\":"), 0);
    if (d.hasSourcePicoseconds && d.sourcePicoseconds == 0) at = put(at, ",\"SourcePicoseconds\":0");
    if (d.hasServerPicoseconds && d.serverPicoseconds == 0) at = put(at, ",\"ServerPicoseconds\":0");
    *at++ = '}';
    out.append(buf, static_cast<std::size_t>(at - buf));
    return true;
}

// ---- reading ------------------------------------------------------------------------------------

bool readable(const UA_DataType *type) {
    if (!isBuiltin(type)) return false;
    switch (type->typeKind) {
    case UA_DATATYPEKIND_BOOLEAN:
    case UA_DATATYPEKIND_SBYTE:
    case UA_DATATYPEKIND_BYTE:
    case UA_DATATYPEKIND_INT16:
    case UA_DATATYPEKIND_UINT16:
    case UA_DATATYPEKIND_INT32:
    case UA_DATATYPEKIND_UINT32:
    case UA_DATATYPEKIND_INT64:
    case UA_DATATYPEKIND_UINT64:
    case UA_DATATYPEKIND_FLOAT:
    case UA_DATATYPEKIND_DOUBLE:
    case UA_DATATYPEKIND_STRING:
    case UA_DATATYPEKIND_XMLELEMENT:
    case UA_DATATYPEKIND_DATETIME:
    case UA_DATATYPEKIND_LOCALIZEDTEXT:
    case UA_DATATYPEKIND_VARIANT: return true;
    default: return false;
    }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the strict JSON of Variants of the readable types. Every method returns false on text it
// does not take, leaving what it wrote for the caller to clear.
class Reader {
public:
    // Keeps pointers into the text, which must stay in place for as long as the Reader is used.
    explicit Reader(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

    // Only white space may follow the Variant; other trailing text makes the whole read fail.
    bool document(UA_Variant *out) {
        if (!variant(out, 0)) return false;
        space();
        return at_ == end_;
    }

private:
    void space() {
        while (at_ < end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
    }

    // Skips white space and then consumes the character only if it matches. A failed take leaves
    // that character in place, so methods can try one character after another.
    bool take(char c) {
        space();
        if (at_ == end_ || *at_ != c) return false;
        ++at_;
        return true;
    }

    // Does not skip white space or look at what follows. In nullx the word null is taken and the x
    // then fails at the caller's next take.
    bool word(std::string_view w) {
        if (static_cast<std::size_t>(end_ - at_) < w.size() || std::memcmp(at_, w.data(), w.size()) != 0) return false;
        at_ += w.size();
        return true;
    }

    // A string: a view into the text when it has no escapes, else decoded into scratch_. Raw control
    // characters, malformed UTF-8 and surrogate escapes are left to the general path (escapes decode to
    // well-formed UTF-8, so checking the decoded text covers the raw bytes).
    bool string(std::string_view &out) {
        // The resulting view may point into scratch_, so it is good only until the next call of
        // string(). Callers compare or copy it before they read on.
        if (!take('"')) return false;
        const char *start = at_;
        bool wide = false; // bytes above ASCII: the string is checked as UTF-8 once read
        while (at_ < end_) {
            const auto c = static_cast<unsigned char>(*at_);
            if (c == '"') {
                out = std::string_view(start, static_cast<std::size_t>(at_ - start));
                ++at_;
                return !wide || json::isValidUtf8(out.data(), out.size());
            }
            if (c == '\\') break;
            if (c < 0x20) return false;
            wide = wide || c >= 0x80;
            ++at_;
        }
        // Reached at the first backslash, or at the end of the text if no closing quote was found.
        // What was read so far is copied and decoding goes on from there, with wide kept for the
        // whole string.
        scratch_.assign(start, at_);
        while (at_ < end_) {
            const auto c = static_cast<unsigned char>(*at_);
            if (c == '"') {
                ++at_;
                out = scratch_;
                return !wide || json::isValidUtf8(out.data(), out.size());
            }
            if (c < 0x20) return false;
            wide = wide || c >= 0x80;
            if (c != '\\') {
                scratch_ += static_cast<char>(c);
                ++at_;
                continue;
            }
            if (end_ - at_ < 2) return false;
            const char e = at_[1];
            at_ += 2;
            switch (e) {
            case '"': scratch_ += '"'; break;
            case '\\': scratch_ += '\\'; break;
            case '/': scratch_ += '/'; break;
            case 'b': scratch_ += '\b'; break;
            case 'f': scratch_ += '\f'; break;
            case 'n': scratch_ += '\n'; break;
            case 'r': scratch_ += '\r'; break;
            case 't': scratch_ += '\t'; break;
            case 'u': {
                if (end_ - at_ < 4) return false;
                unsigned cp = 0;
                // Stopping anywhere but after the fourth character means that fewer than four hex
                // digits were given, as in 12g4.
                const auto r = std::from_chars(at_, at_ + 4, cp, 16);
                if (r.ec != std::errc() || r.ptr != at_ + 4) return false;
                at_ += 4;
                if (cp >= 0xD800 && cp <= 0xDFFF) return false;
                // Encodes the code point as one, two or three UTF-8 bytes. The value E9 gives C3
                // A9, and 20AC gives E2 82 AC. Four bytes are not needed, since four hex digits
                // end at FFFF.
                if (cp < 0x80) {
                    scratch_ += static_cast<char>(cp);
                } else if (cp < 0x800) {
                    scratch_ += static_cast<char>(0xC0 | cp >> 6);
                    scratch_ += static_cast<char>(0x80 | (cp & 0x3F));
                } else {
                    scratch_ += static_cast<char>(0xE0 | cp >> 12);
                    scratch_ += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                    scratch_ += static_cast<char>(0x80 | (cp & 0x3F));
                }
                break;
            }
            default: return false;
            }
        }
        return false;
    }

    // The name is compared after decoding and must be the next one in the text, which is what
    // fixes the order of the members in variant().
    bool key(std::string_view name) {
        std::string_view got;
        return string(got) && got == name && take(':');
    }

    static bool copyString(std::string_view text, UA_String *out) {
        // The sentinel keeps an empty string apart from a null one, whose data stays null.
        // Otherwise the bytes are copied to the heap and belong to the target, so that nothing
        // points into the text or scratch_ afterwards.
        if (text.empty()) {
            out->data = static_cast<UA_Byte *>(UA_EMPTY_ARRAY_SENTINEL);
            out->length = 0;
            return true;
        }
        auto *data = static_cast<UA_Byte *>(std::malloc(text.size()));
        if (data == nullptr) return false;
        std::memcpy(data, text.data(), text.size());
        out->data = data;
        out->length = text.size();
        return true;
    }

    // The span of a JSON number; integral asks for one without fraction or exponent.
    bool number(const char *&start, bool integral) {
        space();
        start = at_;
        if (at_ < end_ && *at_ == '-') ++at_;
        // A leading zero ends the integer part: for 012 the span is 0, and the caller then fails
        // on the 1 that follows.
        if (at_ < end_ && *at_ == '0') {
            ++at_;
        } else if (at_ < end_ && *at_ >= '1' && *at_ <= '9') {
            while (at_ < end_ && isDigit(*at_)) ++at_;
        } else {
            return false;
        }
        // An integer followed by a point or an exponent is refused rather than cut short, so 12.5
        // and 1e3 do not read as 12 and 1.
        const bool more = at_ < end_ && (*at_ == '.' || *at_ == 'e' || *at_ == 'E');
        if (integral) return !more;
        if (at_ < end_ && *at_ == '.') {
            ++at_;
            if (at_ == end_ || !isDigit(*at_)) return false;
            while (at_ < end_ && isDigit(*at_)) ++at_;
        }
        if (at_ < end_ && (*at_ == 'e' || *at_ == 'E')) {
            ++at_;
            if (at_ < end_ && (*at_ == '+' || *at_ == '-')) ++at_;
            if (at_ == end_ || !isDigit(*at_)) return false;
            while (at_ < end_ && isDigit(*at_)) ++at_;
        }
        return true;
    }

    // The range of T is checked by from_chars: 300 for a Byte, or a minus sign for an unsigned
    // type, gives false. The target is written only on success.
    template <class T>
    bool integer(void *dst) {
        const char *start = nullptr;
        if (!number(start, true)) return false;
        T v{};
        const auto r = std::from_chars(start, at_, v);
        if (r.ec != std::errc() || r.ptr != at_) return false;
        *static_cast<T *>(dst) = v;
        return true;
    }

    // Int64 and UInt64: decimal digits in a string, or a bare number.
    template <class T>
    bool wideInteger(void *dst) {
        space();
        // A bare number takes the plain integer way. Within quotes the closing one must follow the
        // last digit directly.
        if (at_ == end_ || *at_ != '"') return integer<T>(dst);
        ++at_;
        if (!integer<T>(dst)) return false;
        if (at_ == end_ || *at_ != '"') return false;
        ++at_;
        return true;
    }

    // Quoted text must be one of the three words that putFloat writes. Numbers outside the range
    // of T, such as 1e999, make from_chars report an error and are refused.
    template <class T>
    bool floating(void *dst) {
        space();
        if (at_ < end_ && *at_ == '"') {
            std::string_view text;
            if (!string(text)) return false;
            T v{};
            if (text == "NaN")
                v = std::numeric_limits<T>::quiet_NaN();
            else if (text == "Infinity")
                v = std::numeric_limits<T>::infinity();
            else if (text == "-Infinity")
                v = -std::numeric_limits<T>::infinity();
            else
                return false;
            *static_cast<T *>(dst) = v;
            return true;
        }
        const char *start = nullptr;
        if (!number(start, false)) return false;
        T v{};
        const auto r = std::from_chars(start, at_, v);
        if (r.ec != std::errc() || r.ptr != at_) return false;
        *static_cast<T *>(dst) = v;
        return true;
    }

    // Reads s[pos] and s[pos + 1] unchecked. dateTime() tests for at least 20 characters before
    // the first call.
    static bool twoDigits(std::string_view s, std::size_t pos, int &out) {
        if (!isDigit(s[pos]) || !isDigit(s[pos + 1])) return false;
        out = (s[pos] - '0') * 10 + (s[pos + 1] - '0');
        return true;
    }

    // "YYYY-MM-DDTHH:MM:SS[.fraction]Z"; digits beyond the 100 ns unit are dropped.
    bool dateTime(void *dst) {
        std::string_view s;
        if (!string(s) || s.size() < 20 || s.back() != 'Z') return false;
        int century = 0, yy = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        if (!twoDigits(s, 0, century) || !twoDigits(s, 2, yy) || s[4] != '-' || !twoDigits(s, 5, month) ||
            s[7] != '-' || !twoDigits(s, 8, day) || s[10] != 'T' || !twoDigits(s, 11, hour) || s[13] != ':' ||
            !twoDigits(s, 14, minute) || s[16] != ':' || !twoDigits(s, 17, second))
            return false;
        const int year = century * 100 + yy;
        static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        // The range of the month is tested before it is used as an index into monthDays. The year
        // 2000 is a leap year and 1900 is not, so February 29 passes only for the first. A second
        // of 60 is refused.
        if (year < 1 || month < 1 || month > 12 || day < 1 ||
            day > monthDays[month - 1] + (month == 2 && leap ? 1 : 0) || hour > 23 || minute > 59 || second > 59)
            return false;
        UA_Int64 fraction = 0;
        const std::size_t last = s.size() - 1; // the 'Z'
        if (last > 19) {
            // The shortest form has its Z at index 19. Anything longer needs a point there and at
            // least one digit, so last == 20, a point directly before the Z, is refused.
            if (s[19] != '.' || last == 20) return false;
            UA_Int64 scale = UA_DATETIME_SEC;
            for (std::size_t i = 20; i < last; ++i) {
                if (!isDigit(s[i])) return false;
                // The scale starts at one second in 100 ns units and drops tenfold per digit, so
                // .25 adds 2 * 1000000 + 5 * 100000 = 2500000. It is 1 after seven digits; further
                // ones are still checked to be digits but add nothing.
                if (scale > 1) {
                    scale /= 10;
                    fraction += (s[i] - '0') * scale;
                }
            }
        }
        UA_DateTimeStruct ts{};
        ts.year = static_cast<UA_Int16>(year);
        ts.month = static_cast<UA_UInt16>(month);
        ts.day = static_cast<UA_UInt16>(day);
        ts.hour = static_cast<UA_UInt16>(hour);
        ts.min = static_cast<UA_UInt16>(minute);
        ts.sec = static_cast<UA_UInt16>(second);
        const UA_DateTime t = UA_DateTime_fromStruct(ts) + fraction;
        *static_cast<UA_DateTime *>(dst) = t < 0 ? 0 : t;
        return true;
    }

    bool textOrNull(UA_String *out) {
        space();
        // For null nothing is stored, which leaves a null string because the target memory was
        // zeroed beforehand.
        if (word("null")) return true;
        std::string_view text;
        return string(text) && copyString(text, out);
    }

    bool localizedText(void *dst) {
        auto *lt = static_cast<UA_LocalizedText *>(dst);
        if (!take('{')) return false;
        if (take('}')) return true;
        bool seenLocale = false, seenText = false;
        do {
            std::string_view name;
            if (!string(name) || !take(':')) return false;
            // The seen flags refuse a repeated member. Without them a second copy would overwrite
            // the pointer of the first, and that memory would be lost. The two members may come in
            // either order, and either may be missing.
            if (name == "Locale" && !seenLocale) {
                seenLocale = true;
                if (!textOrNull(&lt->locale)) return false;
            } else if (name == "Text" && !seenText) {
                seenText = true;
                if (!textOrNull(&lt->text)) return false;
            } else {
                return false;
            }
        } while (take(','));
        return take('}');
    }

    // The target must be zeroed memory: false, null and empty objects are accepted without storing
    // anything.
    bool element(void *dst, const UA_DataType *type, int depth) {
        space();
        switch (type->typeKind) {
        case UA_DATATYPEKIND_BOOLEAN:
            if (word("true")) {
                *static_cast<UA_Boolean *>(dst) = true;
                return true;
            }
            return word("false");
        case UA_DATATYPEKIND_SBYTE: return integer<UA_SByte>(dst);
        case UA_DATATYPEKIND_BYTE: return integer<UA_Byte>(dst);
        case UA_DATATYPEKIND_INT16: return integer<UA_Int16>(dst);
        case UA_DATATYPEKIND_UINT16: return integer<UA_UInt16>(dst);
        case UA_DATATYPEKIND_INT32: return integer<UA_Int32>(dst);
        case UA_DATATYPEKIND_UINT32: return integer<UA_UInt32>(dst);
        case UA_DATATYPEKIND_INT64: return wideInteger<UA_Int64>(dst);
        case UA_DATATYPEKIND_UINT64: return wideInteger<UA_UInt64>(dst);
        case UA_DATATYPEKIND_FLOAT: return floating<UA_Float>(dst);
        case UA_DATATYPEKIND_DOUBLE: return floating<UA_Double>(dst);
        case UA_DATATYPEKIND_STRING:
        case UA_DATATYPEKIND_XMLELEMENT: return textOrNull(static_cast<UA_String *>(dst));
        case UA_DATATYPEKIND_DATETIME: return dateTime(dst);
        case UA_DATATYPEKIND_LOCALIZEDTEXT: return localizedText(dst);
        case UA_DATATYPEKIND_VARIANT: return variant(static_cast<UA_Variant *>(dst), depth);
        default: return false;
        }
    }

    // {"UaType": n, "Value": v} in this order, or {}.
    bool variant(UA_Variant *v, int depth) {
        // The target must be an empty Variant: for {} it is left as it is, and nothing it already
        // held would be released.
        if (depth >= kMaxFastDepth || !take('{')) return false;
        if (take('}')) return true;
        if (!key("UaType")) return false;
        const char *start = nullptr;
        if (!number(start, true)) return false;
        unsigned id = 0;
        const auto r = std::from_chars(start, at_, id);
        // The number is checked before it becomes an index: 1 to 25 select entries 0 to 24, so 6
        // is the entry for Int32.
        if (r.ec != std::errc() || r.ptr != at_ || id < 1 || id > 25) return false;
        const UA_DataType *type = &UA_TYPES[id - 1];
        if (!readable(type) || !take(',') || !key("Value")) return false;
        space();
        if (at_ < end_ && *at_ == '[') {
            ++at_;
            if (!array(v, type, depth)) return false;
        } else {
            void *data = std::calloc(1, type->memSize);
            if (data == nullptr) return false;
            // The type and data are attached before the element is read. If reading fails, the
            // half-filled value is then reachable from the Variant and is released when the
            // outermost one is cleared.
            v->type = type;
            v->data = data;
            if (!element(data, type, depth + 1)) return false;
        }
        // Nothing but the closing brace may follow Value, so text with Dimensions is refused here.
        return take('}');
    }

    // The elements after '['; the Variant owns whatever was read, also on failure.
    bool array(UA_Variant *v, const UA_DataType *type, int depth) {
        v->type = type;
        // An empty array keeps its type, with length 0 and the sentinel as data. That is how
        // variantMembers tells it from a scalar.
        if (take(']')) {
            v->data = UA_EMPTY_ARRAY_SENTINEL;
            return true;
        }
        const std::size_t size = type->memSize;
        std::size_t capacity = 16;
        // Zeroed, because element() relies on it and because clearing after a failure walks over
        // elements that were only partly read.
        auto *data = static_cast<unsigned char *>(std::calloc(capacity, size));
        if (data == nullptr) return false;
        v->data = data;
        for (;;) {
            if (v->arrayLength == capacity) {
                // If this fails, the old block is still valid and still held by v->data, so it is
                // released with the Variant. If it succeeds, the old address is gone and both
                // pointers are replaced below.
                auto *grown = static_cast<unsigned char *>(std::realloc(data, 2 * capacity * size));
                if (grown == nullptr) return false;
                // The memory gained by realloc is not zeroed, which the elements still to be read
                // need.
                std::memset(grown + capacity * size, 0, capacity * size);
                capacity *= 2;
                v->data = data = grown;
            }
            // Counted before reading, so that a failed element is cleared with the others.
            ++v->arrayLength;
            if (!element(data + (v->arrayLength - 1) * size, type, depth + 1)) return false;
            if (take(',')) continue;
            if (take(']')) break;
            return false;
        }
        // Gives back the unused room: 20 elements grew the block from 16 to 32 places, and it is
        // cut to 20. If shrinking fails, v->data still holds the larger block, which is just as
        // valid.
        if (v->arrayLength < capacity) {
            if (auto *fitted = static_cast<unsigned char *>(std::realloc(data, v->arrayLength * size)))
                v->data = fitted;
        }
        return true;
    }

    const char *at_;
    const char *end_;
    std::string scratch_;
};

} // namespace

// Appends to out and leaves what it already held. On false, out is as it was and validUtf8 is not
// set, so the caller can write the value another way.
bool writeValueJsonFast(const void *value, const UA_DataType *type, std::string &out, bool *validUtf8) {
    if (!writable(type)) return false;
    if (type->typeKind == UA_DATATYPEKIND_DATAVALUE &&
        writeFixedScalarDataValue(*static_cast<const UA_DataValue *>(value), out)) {
        // Text from the short way consists of digits, fixed names and punctuation, all ASCII.
        if (validUtf8) *validUtf8 = true;
        return true;
    }
    const std::size_t mark = out.size();
    bool written = false, valid = true;
    {
        // The inner scope makes the Sink append its last bytes before the result is used. Were it
        // still alive at the resize below, its destructor would add leftover text after the cut.
        Sink sink(out);
        Writer writer(sink);
        written = writer.value(value, type, 0);
        valid = writer.validUtf8();
    }
    if (written) {
        if (validUtf8) *validUtf8 = valid;
        return true;
    }
    // Removes the partial text of a refused value, such as an array whose third element could not
    // be written.
    out.resize(mark);
    return false;
}

bool readVariantJsonFast(std::string_view text, UA_Variant *out) {
    Reader reader(text);
    if (reader.document(out)) return true;
    // Frees what was read before the failure, so the caller gets an empty Variant back and can
    // fill it another way. The Variant passed in must be empty too, because reading does not
    // release earlier contents.
    UA_Variant_clear(out);
    return false;
}

} // namespace zenk::orvel::detail
