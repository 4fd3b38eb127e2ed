// A small, bounded YAML tree for the inventory, built from yaml-cpp's
// parser events: every node knows its line; a key given twice in one
// mapping is refused with both lines (Ansible takes the last and warns,
// which would let two programs read one file differently); aliases are
// shared, not copied, and refused when what they stand for would pass a
// bound of nodes (an alias bomb); nesting is bounded. Memory is a small
// multiple of the text.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace yamltree {

constexpr size_t kMaxExpandedNodes = 1000000;  // nodes with every alias expanded
constexpr int kMaxDepth = 64;                  // nested mappings and sequences

struct Node {
    enum Kind { Null, Scalar, Map, Seq };
    Kind kind = Null;
    std::string text;  // a scalar's value
    int line = 0;      // 1-based
    std::vector<std::pair<const Node*, const Node*>> entries;  // a mapping's, in the text's order
    std::vector<const Node*> items;                            // a sequence's
    size_t expanded = 1;  // the nodes it stands for with its aliases expanded

    bool isMap() const { return kind == Map; }
    bool isScalar() const { return kind == Scalar; }
    bool isNull() const { return kind == Null; }
    // The value of the scalar key `key` (merge keys taken in), or null.
    const Node* find(const std::string& key) const;
};

struct Document {
    std::deque<Node> nodes;  // owns every node; pointers stay valid
    const Node* root = nullptr;  // null for an empty text
};

// Parses the first document of `text`. False with the line (0 when none
// applies) and the reason.
bool parse(const std::string& text, Document& doc, int& line, std::string& error);

// A mapping's entries with YAML merge keys ("<<: *defaults") taken in, as
// Ansible's YAML reader takes them: the mapping's own keys win.
std::vector<std::pair<const Node*, const Node*>> entriesOf(const Node& map);

// Whether `text` is well-formed UTF-8.
bool validUtf8(const std::string& text);

}  // namespace yamltree
