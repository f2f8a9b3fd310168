// Status-code names, the exception's description and the throwing helpers.
#include <zenk/status.hpp>

namespace zenk {

const char *StatusCode::name() const { return UA_StatusCode_name(value); }

namespace {

// "operation [detail]: message: StatusName", empty parts left out; the fallback stands for all three texts.
const char *describe(std::string &cache, StatusCode status, const std::string &message, const std::string &operation,
                     const std::string &detail, const char *fallback) noexcept {
    // The text is built once; later calls return the same pointer, which stays valid as long as
    // the cache is unchanged.
    if (!cache.empty()) return cache.c_str();
    try {
        // Operation "read", detail "x", message "failed" and a status named BadTimeout give "read
        // [x]: failed: BadTimeout"; without the operation it is "x: failed: BadTimeout".
        std::string text = operation;
        if (!detail.empty()) {
            if (!text.empty())
                text += " [" + detail + "]";
            else
                text = detail;
        }
        if (!message.empty()) {
            if (!text.empty()) text += ": ";
            text += message;
        }
        if (text.empty()) text = fallback;
        text += ": ";
        text += status.name();
        cache = std::move(text);
    } catch (...) {
        // Building the text may run out of memory. The fallback is a string literal passed by
        // what(), so it can be returned without allocating.
        return fallback;
    }
    return cache.c_str();
}

} // namespace

const char *StatusCodeException::what() const noexcept {
    return describe(description_, status_, message_, operation_, detail_, "zenk::StatusCodeException");
}

const char *BrowseError::what() const noexcept {
    return describe(description_, status(), message(), operation(), detail(), "zenk::BrowseError");
}

// Throws for Bad severity alone, so Uncertain codes pass just as Good ones do. When the function
// returns, the value is false.
bool throwIfBad(UA_StatusCode code, const char *message) {
    if (StatusCode(code).isBad()) throw StatusCodeException(code, message ? message : "");
    return false;
}

void throwStatus(UA_StatusCode code, const char *message) { throw StatusCodeException(code, message ? message : ""); }

void throwIfStatusDiffers(const UA_StatusCode &actual, UA_StatusCode expected, const char *message) {
    // Compares whole codes rather than severity: a different Good code throws as well, and the
    // exception carries the code that arrived.
    if (actual != expected) throw StatusCodeException(actual, message ? message : "");
}

namespace detail {
void throwNoValue() { throw StatusCodeException(badInvalidState, "Result has no value"); }
void throwNoError() { throw StatusCodeException(badInvalidState, "Result has no error"); }
void throwGoodError() { throw StatusCodeException(badInvalidArgument, "Result error requires a non-Good status code"); }
} // namespace detail

} // namespace zenk
