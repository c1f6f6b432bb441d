/*
 * Gives every registry entry point a body that never touches a store. Each factory, the in-memory
 * one included, returns a NullRegistry. Its calls all fail with io_error, except key_exists, which
 * reports false. strip_hive returns its input unchanged, and the typed helpers forward to get and
 * set, so they pass that io_error through.
 */
#include "vexa/registry.hpp"

namespace vexa::reg {

// Shorter messages for the same statuses; "?" covers a value outside the named members.
const char* to_string(Status s) {
    switch (s) {
    case Status::ok: return "ok";
    case Status::not_found: return "not found";
    case Status::wrong_type: return "wrong value type";
    case Status::bad_name: return "bad name";
    case Status::malformed: return "malformed registry store";
    case Status::io_error: return "registry store cannot be read or written";
    }
    return "?";
}

namespace {
// No call sets detail_, so error_detail stays empty after each failure.
class NullRegistry : public Registry {
public:
    bool key_exists(std::string_view) override { return false; }
    Status create_key(std::string_view) override { return Status::io_error; }
    Status delete_key(std::string_view) override { return Status::io_error; }
    Status subkeys(std::string_view, std::vector<std::string>&) override { return Status::io_error; }
    Status value_names(std::string_view, std::vector<std::string>&) override { return Status::io_error; }
    Status get(std::string_view, std::string_view, Value&) override { return Status::io_error; }
    Status set(std::string_view, std::string_view, const Value&) override { return Status::io_error; }
    Status delete_value(std::string_view, std::string_view) override { return Status::io_error; }
    Status export_text(std::string_view, std::string&) override { return Status::io_error; }
    Status import_text(std::string_view, std::string*) override { return Status::io_error; }
};
}  // namespace

// With NullRegistry, get always fails, so out is never assigned; the type check matters only for a
// subclass that overrides get.
Status Registry::get_string(std::string_view key, std::string_view name, std::string& out) {
    Value v;
    const Status s = get(key, name, v);
    if (s != Status::ok) return s;
    if (v.type != Type::sz) return Status::wrong_type;
    out = v.text;
    return Status::ok;
}
Status Registry::get_dword(std::string_view key, std::string_view name, std::uint32_t& out) {
    Value v;
    const Status s = get(key, name, v);
    if (s != Status::ok) return s;
    if (v.type != Type::dword) return Status::wrong_type;
    out = v.dword;
    return Status::ok;
}
Status Registry::set_string(std::string_view key, std::string_view name, std::string_view text) {
    return set(key, name, Value::sz(std::string(text)));
}
Status Registry::set_dword(std::string_view key, std::string_view name, std::uint32_t d) {
    return set(key, name, Value::of_dword(d));
}

std::unique_ptr<Registry> open_machine_registry() { return std::make_unique<NullRegistry>(); }
std::unique_ptr<Registry> open_file_registry(const std::filesystem::path&, const std::filesystem::path&) {
    return std::make_unique<NullRegistry>();
}
// Components tested through make_memory_registry also get the always-failing registry.
std::unique_ptr<Registry> make_memory_registry() { return std::make_unique<NullRegistry>(); }
// No hive prefix is removed: "HKLM\Software" comes back as it was.
std::string strip_hive(std::string_view key) { return std::string(key); }

}  // namespace vexa::reg
