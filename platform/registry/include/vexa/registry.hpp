// The HKEY_LOCAL_MACHINE store. Key paths are relative to HKLM, separated by
// '\', compared without regard to ASCII case (the stored spelling is the one
// the key was created with). Subkeys enumerate in the order they were created.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::reg {

enum class Status {
    ok,
    not_found,   // key or value missing
    wrong_type,  // the value exists with another type
    bad_name,    // empty path component or a name the store cannot hold
    malformed,   // the store file (left as it is) or an imported text does not parse
    io_error,    // the store could not be read, locked or written
};

const char* to_string(Status s);

enum class Type { sz, dword, other };

struct Value {
    Type type = Type::sz;
    std::string text;         // sz: the string; other: the raw export data after '='
    std::uint32_t dword = 0;  // dword only

    static Value sz(std::string s) { return {Type::sz, std::move(s), 0}; }
    static Value of_dword(std::uint32_t d) { return {Type::dword, {}, d}; }
    friend bool operator==(const Value&, const Value&) = default;
};

// Abstract store; the file backend and the in-memory fake implement it.
// Every call is complete in itself: writes are visible to other processes
// as soon as the call returns. An empty value name is the key's default value.
// One object per thread (error_detail is per object); processes may share the file.
class Registry {
public:
    virtual ~Registry() = default;

    virtual bool key_exists(std::string_view key) = 0;
    // Creates the key and any missing parents; ok when it already exists.
    virtual Status create_key(std::string_view key) = 0;
    // Deletes the key with all its subkeys and values.
    virtual Status delete_key(std::string_view key) = 0;
    // Names of the direct subkeys, in creation order.
    virtual Status subkeys(std::string_view key, std::vector<std::string>& names) = 0;
    // Names of the values, in the order they were first set.
    virtual Status value_names(std::string_view key, std::vector<std::string>& names) = 0;
    virtual Status get(std::string_view key, std::string_view name, Value& out) = 0;
    // Creates the key (and parents) when missing.
    virtual Status set(std::string_view key, std::string_view name, const Value& v) = 0;
    virtual Status delete_value(std::string_view key, std::string_view name) = 0;

    // Export text form ("Windows Registry Editor Version 5.00", then one
    // [HKEY_LOCAL_MACHINE\...] section per key). Writes the subtree of `key`
    // (everything for ""); not_found when the key is missing.
    virtual Status export_text(std::string_view key, std::string& out) = 0;
    // Applies an export text as one change: creates keys and sets values,
    // "[-KEY]" deletes a key, "\"Name\"=-" a value. On a bad text nothing is
    // applied and `error` names the first bad line.
    virtual Status import_text(std::string_view text, std::string* error = nullptr) = 0;

    // Typed helpers: wrong_type when the value is not of the asked type.
    Status get_string(std::string_view key, std::string_view name, std::string& out);
    Status get_dword(std::string_view key, std::string_view name, std::uint32_t& out);
    Status set_string(std::string_view key, std::string_view name, std::string_view text);
    Status set_dword(std::string_view key, std::string_view name, std::uint32_t d);

    // What went wrong in the last failed call, for messages (file, line, reason).
    const std::string& error_detail() const { return detail_; }

protected:
    std::string detail_;
};

// The store in <machine root>/registry/HKLM.reg (or the given file). Each
// mutation locks run/registry.lock, re-reads the file, applies the change,
// writes a temporary file and renames it over the store.
std::unique_ptr<Registry> open_machine_registry();
std::unique_ptr<Registry> open_file_registry(const std::filesystem::path& store,
                                             const std::filesystem::path& lock_file);

// The in-memory fake for tests of other components.
std::unique_ptr<Registry> make_memory_registry();

// Strips a leading "HKEY_LOCAL_MACHINE\" or "HKLM\" (any case); "" for the root itself.
std::string strip_hive(std::string_view key);

}  // namespace vexa::reg
