/*
 * Reads JSON through nlohmann::json and writes JSON strings and Base64. A Document parses its text
 * once, and each Value taken from it pairs a raw pointer to a node with shared ownership of the
 * whole tree, so values stay usable after the Document is gone. The getters return false on a
 * missing node or wrong type and leave out unchanged.
 */
#include <cmath>
#include <nlohmann/json.hpp>

#include "zo/bridge/base64.hpp"
#include "zo/bridge/json.hpp"

namespace zenk::orvel::json {
namespace {
const nlohmann::json* node(const void* p) { return static_cast<const nlohmann::json*>(p); }
}  // namespace

Document::Document(std::string text) {
    // The last argument turns exceptions off: bad text yields a discarded value, root_ stays null
    // and isValid() reports it.
    auto parsed = std::make_shared<nlohmann::json>(nlohmann::json::parse(text, nullptr, false));
    if (!parsed->is_discarded()) root_ = parsed;
}

Value Document::root() const { return root_ ? Value(root_, root_.get()) : Value(); }

bool Value::isObject() const { return node_ && node(node_)->is_object(); }
bool Value::isArray() const { return node_ && node(node_)->is_array(); }

Value Value::member(const char* name) const {
    if (!isObject()) return Value();
    auto it = node(node_)->find(name);
    return it == node(node_)->end() ? Value() : Value(keep_, &*it);
}

std::vector<Value> Value::elements() const {
    std::vector<Value> out;
    if (!isArray()) return out;
    for (const auto& e : *node(node_)) out.emplace_back(keep_, &e);
    return out;
}

bool Value::getString(std::string& out) const {
    if (!node_ || !node(node_)->is_string()) return false;
    out = node(node_)->get<std::string>();
    return true;
}

bool Value::getNumber(double& out) const {
    if (!node_ || !node(node_)->is_number()) return false;
    out = node(node_)->get<double>();
    return true;
}

bool Value::getUnsigned(std::uint64_t& out) const {
    if (!node_) return false;
    const auto& j = *node(node_);
    if (j.is_number_unsigned()) {
        out = j.get<std::uint64_t>();
        return true;
    }
    // Non-negative fractions are rounded down, so 3.7 reads as 3, while negative numbers are
    // refused. The upper bound lies just under 2^64, which keeps the cast defined.
    if (j.is_number_float() && j.get<double>() >= 0 && j.get<double>() < 1.8e19) {
        out = static_cast<std::uint64_t>(std::floor(j.get<double>()));
        return true;
    }
    return false;
}

// Adds the surrounding quotes; invalid UTF-8 is replaced instead of making dump throw.
std::string quote(const std::string& text) { return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

}  // namespace zenk::orvel::json

namespace zenk::orvel {
std::string base64Encode(const std::string& data) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        // Three bytes become four 6-bit indexes: "Man" gives 19, 22, 5, 46, or "TWFu". The
        // unsigned char casts stop bytes from 0x80 up from spilling sign bits into their
        // neighbours.
        unsigned v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8) | static_cast<unsigned char>(data[i + 2]);
        out += {abc[v >> 18], abc[(v >> 12) & 63], abc[(v >> 6) & 63], abc[v & 63]};
    }
    // One or two leftover bytes are padded: "M" gives "TQ==" and "Ma" gives "TWE=".
    if (i + 1 == data.size()) {
        unsigned v = static_cast<unsigned char>(data[i]) << 16;
        out += {abc[v >> 18], abc[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == data.size()) {
        unsigned v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8);
        out += {abc[v >> 18], abc[(v >> 12) & 63], abc[(v >> 6) & 63], '='};
    }
    return out;
}
}  // namespace zenk::orvel
