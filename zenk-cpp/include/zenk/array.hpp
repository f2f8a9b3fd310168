// zenk::array<T>, an owning array with the stack's layout (count, then pointer), and zenk::span<T>, a view.
#pragma once

#include <zenk/status.hpp>

#include <ua/types.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

namespace zenk {

namespace detail {
// The stack descriptor of a type with the stack's layout; specialised next to each type.
template <typename T>
struct TypeOf;
template <typename T>
const UA_DataType *typeOf() {
    return TypeOf<std::remove_cv_t<T>>::get();
}
} // namespace detail

#define ZENK_STACK_TYPE(CppType, Index)                                                                                \
    template <>                                                                                                        \
    struct detail::TypeOf<CppType> {                                                                                   \
        static const UA_DataType *get() { return &UA_TYPES[Index]; }                                                   \
    };

// A non-owning view of contiguous elements: count first, then the pointer, as the stack's arrays.
template <typename T>
struct span {
    std::uint64_t size_ = 0;
    T *data_ = nullptr;

    constexpr span() = default;
    constexpr span(T *data, std::size_t size) : size_(size), data_(size ? data : nullptr) {}
    template <typename U, typename = std::enable_if_t<std::is_same_v<std::remove_const_t<T>, U>>>
    span(const std::vector<U> &v) : size_(v.size()), data_(v.empty() ? nullptr : v.data()) {}
    template <typename U, typename = std::enable_if_t<std::is_same_v<std::remove_const_t<T>, U>>>
    span(std::vector<U> &v) : size_(v.size()), data_(v.empty() ? nullptr : v.data()) {}

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T *data() const { return data_; }
    T &operator[](std::size_t i) const { return data_[i]; }
    T *begin() const { return data_; }
    T *end() const { return data_ + size_; }
};

// An owning array whose elements have the stack's layout for T; deleted with the stack's array delete.
template <typename T, typename TypeGetter = const UA_DataType *>
class array {
public:
    array() = default;
    // Takes over a stack-allocated array (the empty-array sentinel counts as no data).
    array(T *data, std::size_t size) noexcept : size_(size), data_(adopt(data, size)) {}
    array(const array &other) : size_(0), data_(nullptr) {
        if (other.size_ == 0) return;
        void *copy = nullptr;
        if (UA_Array_copy(other.data_, other.size_, &copy, type()) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
        data_ = static_cast<T *>(copy);
        size_ = other.size_;
    }
    array(span<const T> items) {
        if (items.size() == 0) return;
        void *copy = nullptr;
        if (UA_Array_copy(items.data(), items.size(), &copy, type()) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
        data_ = static_cast<T *>(copy);
        size_ = items.size();
    }
    array(array &&other) noexcept : size_(other.size_), data_(other.data_) {
        other.size_ = 0;
        other.data_ = nullptr;
    }
    array &operator=(const array &other) {
        if (this != &other) {
            array copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    array &operator=(array &&other) noexcept {
        if (this != &other) {
            destroy();
            size_ = other.size_;
            data_ = other.data_;
            other.size_ = 0;
            other.data_ = nullptr;
        }
        return *this;
    }
    ~array() { destroy(); }

    static const UA_DataType *type() { return detail::typeOf<T>(); }

    // Gives up ownership: returns the data and leaves the array empty.
    T *release() noexcept {
        T *out = data_;
        data_ = nullptr;
        size_ = 0;
        return out;
    }
    void append(const T &item) {
        void *p = data_;
        size_t n = size_;
        if (UA_Array_appendCopy(&p, &n, &item, type()) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
        data_ = static_cast<T *>(p);
        size_ = n;
    }
    void append(T &&item) {
        void *p = data_;
        size_t n = size_;
        if (UA_Array_append(&p, &n, &item, type()) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
        data_ = static_cast<T *>(p);
        size_ = n;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Null for an empty array, whatever empty-array marker the stack left in a copied structure.
    T *data() { return size_ ? data_ : nullptr; }
    const T *data() const { return size_ ? data_ : nullptr; }
    T &operator[](std::size_t i) { return data_[i]; }
    const T &operator[](std::size_t i) const { return data_[i]; }
    T *begin() { return data_; }
    T *end() { return data_ + size_; }
    const T *begin() const { return data_; }
    const T *end() const { return data_ + size_; }
    operator span<const T>() const { return span<const T>(data(), size_); }

private:
    static T *adopt(T *data, std::size_t size) {
        if (size == 0 || data == UA_EMPTY_ARRAY_SENTINEL) return nullptr;
        return data;
    }
    void destroy() noexcept {
        if (data_ || size_) UA_Array_delete(data_, size_, type());
        data_ = nullptr;
        size_ = 0;
    }

    std::uint64_t size_ = 0;
    T *data_ = nullptr;
};

namespace detail {
// A newly allocated deep copy of count elements; null for 0; std::bad_alloc when the copy fails.
template <typename E>
E *copyArray(const E *src, std::size_t count) {
    if (count == 0) return nullptr;
    void *out = nullptr;
    if (UA_Array_copy(src, count, &out, typeOf<E>()) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
    return static_cast<E *>(out);
}

// An owning mirror of a stack structure: the same layout, deep copies through the descriptor.
template <typename S, std::size_t Index>
struct StackValue : S {
    using stack_type = S;
    static const UA_DataType *dataType() { return &UA_TYPES[Index]; }

    StackValue() noexcept { std::memset(static_cast<S *>(this), 0, sizeof(S)); }
    StackValue(const S &other) {
        std::memset(static_cast<S *>(this), 0, sizeof(S));
        if (UA_copy(&other, static_cast<S *>(this), dataType()) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
    }
    StackValue(const StackValue &other) : StackValue(static_cast<const S &>(other)) {}
    StackValue(StackValue &&other) noexcept {
        std::memcpy(static_cast<S *>(this), static_cast<S *>(&other), sizeof(S));
        std::memset(static_cast<S *>(&other), 0, sizeof(S));
    }
    StackValue &operator=(const StackValue &other) {
        if (this != &other) {
            StackValue copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    StackValue &operator=(StackValue &&other) noexcept {
        if (this != &other) {
            UA_clear(static_cast<S *>(this), dataType());
            std::memcpy(static_cast<S *>(this), static_cast<S *>(&other), sizeof(S));
            std::memset(static_cast<S *>(&other), 0, sizeof(S));
        }
        return *this;
    }
    ~StackValue() { UA_clear(static_cast<S *>(this), dataType()); }

    // Takes the bytes of a stack value; the source is left zeroed.
    static StackValue take(S &source) noexcept {
        StackValue out;
        std::memcpy(static_cast<S *>(&out), &source, sizeof(S));
        std::memset(&source, 0, sizeof(S));
        return out;
    }
    S *raw() { return this; }
    const S *raw() const { return this; }
};
} // namespace detail

} // namespace zenk
