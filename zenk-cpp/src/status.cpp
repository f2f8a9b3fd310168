// Status-code names, the exception's description and the throwing helpers.
#include <zenk/status.hpp>

namespace zenk {

const char *StatusCode::name() const { return UA_StatusCode_name(value); }

const char *StatusCodeException::what() const noexcept {
    if (!description_.empty()) return description_.c_str();
    try {
        std::string text = operation_;
        if (!detail_.empty()) {
            if (!text.empty())
                text += " [" + detail_ + "]";
            else
                text = detail_;
        }
        if (!message_.empty()) {
            if (!text.empty()) text += ": ";
            text += message_;
        }
        if (text.empty()) text = "zenk::StatusCodeException";
        text += ": ";
        text += status_.name();
        description_ = std::move(text);
    } catch (...) {
        return "zenk::StatusCodeException";
    }
    return description_.c_str();
}

bool throwIfBad(UA_StatusCode code, const char *message) {
    if (StatusCode(code).isBad()) throw StatusCodeException(code, message ? message : "");
    return false;
}

void throwStatus(UA_StatusCode code, const char *message) { throw StatusCodeException(code, message ? message : ""); }

void throwIfStatusDiffers(const UA_StatusCode &actual, UA_StatusCode expected, const char *message) {
    if (actual != expected) throw StatusCodeException(actual, message ? message : "");
}

namespace detail {
void throwNoValue() { throw StatusCodeException(badInvalidState, "Result has no value"); }
void throwNoError() { throw StatusCodeException(badInvalidState, "Result has no error"); }
void throwGoodError() { throw StatusCodeException(badInvalidArgument, "Result error requires a non-Good status code"); }
} // namespace detail

} // namespace zenk
