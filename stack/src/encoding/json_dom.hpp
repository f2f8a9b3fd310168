// A small bounded JSON reader: text to a tree of nodes (RFC 8259, no extensions).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ua::json {

struct Node {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    std::string text; // number: its characters as written; string: the decoded characters
    std::vector<Node> items;
    std::vector<std::string> keys; // object: member names, values[i] belongs to keys[i]
    std::vector<Node> values;

    // The first member of that name (nullptr when absent or not an object).
    const Node *find(std::string_view name) const {
        if (kind != Object) return nullptr;
        for (size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == name) return &values[i];
        return nullptr;
    }
};

// Reads one value starting at text[pos] (after white space) and sets *end behind it (and behind
// the white space that follows). Returns false for malformed text or nesting beyond maxNesting.
bool parsePrefix(std::string_view text, size_t pos, Node *out, size_t *end, int maxNesting);

// The whole text must be one value, with white space around it only.
bool parse(std::string_view text, Node *out, int maxNesting);

// Appends s as a JSON string. Invalid UTF-8 sequences become U+FFFD so that the text stays valid.
void appendQuoted(std::string &out, std::string_view s);

} // namespace ua::json
