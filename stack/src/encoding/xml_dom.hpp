// A small bounded XML reader: one element with its children and text (no DTD, no entities beyond
// the predefined ones and character references).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ua::xml {

struct Element {
    std::string name; // local name, prefix removed
    std::string text; // the character data directly inside the element, concatenated
    std::vector<Element> children;
    size_t begin = 0, end = 0; // the element's bytes in the source text

    const Element *child(std::string_view localName) const {
        for (const auto &c : children)
            if (c.name == localName) return &c;
        return nullptr;
    }
};

// The text must hold exactly one root element; an XML declaration, comments, processing
// instructions and white space may surround it.
bool parse(std::string_view text, Element *root, int maxNesting);

// Whether s is an XML name without a colon (letters, digits, '_', '-', '.', non-ASCII).
bool isName(std::string_view s);

void appendEscaped(std::string &out, std::string_view s);

} // namespace ua::xml
