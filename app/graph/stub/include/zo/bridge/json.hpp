// Stand-in for the application's JSON reader until app/bridge provides it (zo_json): the same
// calls over nlohmann::json. Removed once the real reader is on main.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zenk::orvel::json {

struct Node;

class Value {
public:
    Value() = default;
    explicit Value(std::shared_ptr<const void> keep, const void* node) : keep_(std::move(keep)), node_(node) {}
    bool isObject() const;
    bool isArray() const;
    Value member(const char* name) const;
    std::vector<Value> elements() const;
    bool getString(std::string& out) const;
    bool getNumber(double& out) const;
    bool getUnsigned(std::uint64_t& out) const;

private:
    std::shared_ptr<const void> keep_;
    const void* node_ = nullptr;
};

class Document {
public:
    explicit Document(std::string text);
    bool isValid() const { return root_ != nullptr; }
    Value root() const;

private:
    std::shared_ptr<const void> root_;
};

std::string quote(const std::string& text);

}  // namespace zenk::orvel::json
