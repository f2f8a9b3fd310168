// Interned namespace URIs: node ids share one immutable text and its hash instead of copying the string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zenk::orvel::model_export {

// An immutable namespace URI; copies share the text; equal texts share one entry while any copy lives.
class NamespaceUri {
public:
    NamespaceUri() = default;
    NamespaceUri(const std::string &text);
    NamespaceUri(const char *text) : NamespaceUri(std::string(text)) {}

    const std::string &str() const;
    operator const std::string &() const { return str(); }
    const char *data() const { return str().data(); }
    std::size_t size() const { return str().size(); }
    bool empty() const { return entry_ == nullptr; }
    // FNV-1a of the text (the offset basis for the empty URI).
    std::uint64_t hash() const;

    friend bool operator==(const NamespaceUri &a, const NamespaceUri &b) {
        return a.entry_ == b.entry_ || (a.hash() == b.hash() && a.str() == b.str());
    }
    friend bool operator==(const NamespaceUri &a, const std::string &b) { return a.str() == b; }
    friend bool operator==(const NamespaceUri &a, const char *b) { return a.str() == b; }

private:
    struct Entry {
        std::string text;
        std::uint64_t hash;
    };
    std::shared_ptr<const Entry> entry_;
};

inline std::string operator+(const std::string &a, const NamespaceUri &b) { return a + b.str(); }
inline std::string operator+(const char *a, const NamespaceUri &b) { return a + b.str(); }
inline std::string operator+(const NamespaceUri &a, const char *b) { return a.str() + b; }
inline std::string operator+(const NamespaceUri &a, const std::string &b) { return a.str() + b; }

} // namespace zenk::orvel::model_export
