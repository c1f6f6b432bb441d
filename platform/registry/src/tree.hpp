// The in-memory form of the store and its export text.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexa/registry.hpp"

namespace vexa::reg {

struct Key {
    std::string name;
    std::vector<std::pair<std::string, Value>> values;  // in the order first set
    std::vector<std::unique_ptr<Key>> children;         // in creation order

    Key* child(std::string_view n) const;
    Key& child_or_create(std::string_view n);
    bool remove_child(std::string_view n);
    const Value* value(std::string_view n) const;
    void set_value(std::string_view n, Value v);
    bool remove_value(std::string_view n);
};

// A key path split into its components; false for an empty component or a
// name the text form cannot carry.
bool split_path(std::string_view key, std::vector<std::string>& parts);
bool equal_nocase(std::string_view a, std::string_view b);

struct Tree {
    Key root;  // HKEY_LOCAL_MACHINE itself

    Key* find(const std::vector<std::string>& parts) const;
    Key& create(const std::vector<std::string>& parts);
    // Removes the key at `parts` (not the root); false when missing.
    bool remove(const std::vector<std::string>& parts);
};

// One change an export text asks for, in text order.
struct Op {
    enum Kind { create_key, delete_key, set_value, delete_value } kind;
    std::vector<std::string> key;
    std::string name;
    Value value;
};

// Parses an export text into its changes. On failure `error` says
// "line N: reason" and `ops` holds what came before.
bool parse_text(std::string_view text, std::vector<Op>& ops, std::string& error);
void apply_ops(Tree& tree, const std::vector<Op>& ops);

// The export text of `key` and everything below it; `parts` is its path.
std::string write_text(const Key& key, const std::vector<std::string>& parts);

}  // namespace vexa::reg
