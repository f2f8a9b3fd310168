// Status codes, errors, results and the library's exception: how every failure of zenk is carried.
#pragma once

#include <ua/types.h>

#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

namespace zenk {

// The 32-bit OPC UA status code; Good below 0x40000000, Bad with the top bit set, Uncertain between.
struct StatusCode {
    UA_StatusCode value = 0;

    constexpr StatusCode() = default;
    constexpr StatusCode(UA_StatusCode code) : value(code) {}

    constexpr UA_StatusCode code() const { return value; }
    constexpr bool isGood() const { return value < 0x40000000u; }
    constexpr bool isBad() const { return value >= 0x80000000u; }
    constexpr bool isUncertain() const { return (value & 0xC0000000u) == 0x40000000u; }
    // Same code when the top 16 bits agree (the info bits are ignored).
    constexpr bool isSameCode(const StatusCode &other) const { return (value >> 16) == (other.value >> 16); }
    // The stack's symbolic name; "Unknown StatusCode" for a code it does not know.
    const char *name() const;

    friend constexpr bool operator==(StatusCode a, StatusCode b) { return a.value == b.value; }
    friend constexpr bool operator!=(StatusCode a, StatusCode b) { return a.value != b.value; }
};
static_assert(sizeof(StatusCode) == sizeof(UA_StatusCode));

// A failed status code with what went wrong, in which operation and about which item.
class Error {
public:
    Error(StatusCode status, std::string message = {}, std::string operation = {}, std::string detail = {})
        : status_(status), message_(std::move(message)), operation_(std::move(operation)), detail_(std::move(detail)) {}
    Error(const Error &) = default;
    Error(Error &&other) noexcept
        : status_(other.status_), message_(std::move(other.message_)), operation_(std::move(other.operation_)),
          detail_(std::move(other.detail_)) {
        other.message_.clear();
        other.operation_.clear();
        other.detail_.clear();
    }
    Error &operator=(const Error &) = default;
    Error &operator=(Error &&) noexcept = default;

    StatusCode status() const { return status_; }
    const std::string &message() const { return message_; }
    const std::string &operation() const { return operation_; }
    const std::string &detail() const { return detail_; }

private:
    StatusCode status_;
    std::string message_;
    std::string operation_;
    std::string detail_;
};

// What every throwing form of the library throws; what() is "operation [detail]: message: StatusName".
class StatusCodeException : public std::exception {
public:
    StatusCodeException(StatusCode status, std::string message) : status_(status), message_(std::move(message)) {}
    explicit StatusCodeException(const Error &error)
        : status_(error.status()), message_(error.message()), operation_(error.operation()), detail_(error.detail()) {}
    StatusCodeException(const StatusCodeException &) = default;
    StatusCodeException &operator=(const StatusCodeException &) = default;
    ~StatusCodeException() override = default;

    const char *what() const noexcept override;
    StatusCode statusCode() const { return status_; }
    const std::string &message() const { return message_; }
    const std::string &operation() const { return operation_; }
    const std::string &detail() const { return detail_; }

private:
    StatusCode status_;
    std::string message_;
    std::string operation_;
    std::string detail_;
    mutable std::string description_;
};

// What a browse cursor throws when its Browse or BrowseNext fails: the failure's Error itself (caught as
// zenk::Error, never as StatusCodeException), which is also a std::exception so that a handler of those catches
// it; what() as StatusCodeException's.
class BrowseError : public Error, public std::exception {
public:
    explicit BrowseError(Error &&error) : Error(std::move(error)) {}
    BrowseError(const BrowseError &) = default;
    BrowseError &operator=(const BrowseError &) = default;
    ~BrowseError() override = default;

    const char *what() const noexcept override;

private:
    mutable std::string description_;
};

// Throws the code with the message when it is Bad; returns false otherwise.
bool throwIfBad(UA_StatusCode code, const char *message);
// Always throws the code with the message.
[[noreturn]] void throwStatus(UA_StatusCode code, const char *message);
// Throws the actual code with the message unless it equals the expected one exactly.
void throwIfStatusDiffers(const UA_StatusCode &actual, UA_StatusCode expected, const char *message);

namespace detail {
inline constexpr UA_StatusCode badInvalidState = 0x80AF0000;
inline constexpr UA_StatusCode badInvalidArgument = 0x80AB0000;
[[noreturn]] void throwNoValue();
[[noreturn]] void throwNoError();
[[noreturn]] void throwGoodError();
} // namespace detail

// A value or an error; empty after a move, a take or reset(). Reading the wrong side throws.
template <typename T, typename E = Error>
class [[nodiscard]] Result {
public:
    enum : std::int32_t { HoldsValue = 0, HoldsError = 1, HoldsNothing = 2 };

    Result(T &&value) : alternative_(HoldsValue) { new (&storage_) T(std::move(value)); }
    Result(const T &value) : alternative_(HoldsValue) { new (&storage_) T(value); }
    Result(StatusCode status) : alternative_(HoldsNothing) {
        if (status.isGood()) detail::throwGoodError();
        new (&storage_) E(status);
        alternative_ = HoldsError;
    }
    Result(E &&error) : alternative_(HoldsError) { new (&storage_) E(std::move(error)); }
    Result(const E &error) : alternative_(HoldsError) { new (&storage_) E(error); }
    Result(Result &&other) noexcept(std::is_nothrow_move_constructible_v<T>) { takeFrom(other); }
    Result &operator=(Result &&other) noexcept(std::is_nothrow_move_constructible_v<T>) {
        if (this != &other) {
            reset();
            takeFrom(other);
        }
        return *this;
    }
    Result(const Result &) = delete;
    Result &operator=(const Result &) = delete;
    ~Result() { reset(); }

    static Result fromException(const StatusCodeException &e) {
        return Result(E(e.statusCode(), e.message(), e.operation(), e.detail()));
    }

    bool hasValue() const { return alternative_ == HoldsValue; }
    bool hasError() const { return alternative_ == HoldsError; }

    T &value() & {
        check();
        return *valuePtr();
    }
    const T &value() const & {
        check();
        return *const_cast<Result *>(this)->valuePtr();
    }
    T value() && {
        check();
        T out(std::move(*valuePtr()));
        reset();
        return out;
    }
    E &error() {
        if (alternative_ != HoldsError) detail::throwNoError();
        return *errorPtr();
    }
    const E &error() const {
        if (alternative_ != HoldsError) detail::throwNoError();
        return *const_cast<Result *>(this)->errorPtr();
    }
    void reset() noexcept {
        if (alternative_ == HoldsValue)
            valuePtr()->~T();
        else if (alternative_ == HoldsError)
            errorPtr()->~E();
        alternative_ = HoldsNothing;
    }

private:
    void check() const {
        if (alternative_ == HoldsError) throw StatusCodeException(*const_cast<Result *>(this)->errorPtr());
        if (alternative_ != HoldsValue) detail::throwNoValue();
    }
    void takeFrom(Result &other) {
        alternative_ = HoldsNothing;
        if (other.alternative_ == HoldsValue)
            new (&storage_) T(std::move(*other.valuePtr()));
        else if (other.alternative_ == HoldsError)
            new (&storage_) E(std::move(*other.errorPtr()));
        alternative_ = other.alternative_;
        other.reset();
    }
    T *valuePtr() { return std::launder(reinterpret_cast<T *>(&storage_)); }
    E *errorPtr() { return std::launder(reinterpret_cast<E *>(&storage_)); }

    std::int32_t alternative_ = HoldsNothing;
    alignas(T) alignas(E) unsigned char storage_[sizeof(T) > sizeof(E) ? sizeof(T) : sizeof(E)];
};

// The void form: success (alternative 0) or an error.
template <typename E>
class [[nodiscard]] Result<void, E> {
public:
    enum : std::int32_t { HoldsValue = 0, HoldsError = 1, HoldsNothing = 2 };

    Result() : alternative_(HoldsValue) {}
    Result(StatusCode status) : alternative_(HoldsNothing) {
        if (status.isGood()) detail::throwGoodError();
        new (&storage_) E(status);
        alternative_ = HoldsError;
    }
    Result(E &&error) : alternative_(HoldsError) { new (&storage_) E(std::move(error)); }
    Result(const E &error) : alternative_(HoldsError) { new (&storage_) E(error); }
    Result(Result &&other) noexcept { takeFrom(other); }
    Result &operator=(Result &&other) noexcept {
        if (this != &other) {
            reset();
            takeFrom(other);
        }
        return *this;
    }
    Result(const Result &) = delete;
    Result &operator=(const Result &) = delete;
    ~Result() { reset(); }

    static Result fromException(const StatusCodeException &e) {
        return Result(E(e.statusCode(), e.message(), e.operation(), e.detail()));
    }

    bool hasValue() const { return alternative_ == HoldsValue; }
    bool hasError() const { return alternative_ == HoldsError; }
    void value() & { check(); }
    void value() const & { check(); }
    void value() && {
        check();
        alternative_ = HoldsNothing;
    }
    E &error() {
        if (alternative_ != HoldsError) detail::throwNoError();
        return *errorPtr();
    }
    const E &error() const {
        if (alternative_ != HoldsError) detail::throwNoError();
        return *const_cast<Result *>(this)->errorPtr();
    }
    void reset() noexcept {
        if (alternative_ == HoldsError) errorPtr()->~E();
        alternative_ = HoldsNothing;
    }

private:
    void check() const {
        if (alternative_ == HoldsError) throw StatusCodeException(*const_cast<Result *>(this)->errorPtr());
        if (alternative_ != HoldsValue) detail::throwNoValue();
    }
    void takeFrom(Result &other) {
        alternative_ = HoldsNothing;
        if (other.alternative_ == HoldsError) new (&storage_) E(std::move(*other.errorPtr()));
        alternative_ = other.alternative_;
        if (other.alternative_ == HoldsError) other.errorPtr()->~E();
        other.alternative_ = HoldsNothing;
    }
    E *errorPtr() { return std::launder(reinterpret_cast<E *>(&storage_)); }

    std::int32_t alternative_ = HoldsNothing;
    alignas(E) unsigned char storage_[sizeof(E)];
};

} // namespace zenk
