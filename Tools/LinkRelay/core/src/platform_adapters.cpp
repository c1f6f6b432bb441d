/*
 * Adapts the vexa registry and profile file calls to the RegistryPorts and ProfileFile interfaces,
 * turning status codes into optional values or bools.
 */
#include "linkrelay/platform_adapters.hpp"

#include "vexa/profile.hpp"

namespace linkrelay {

std::optional<std::vector<std::string>> RegistryPorts::subkeys(const std::string& key)
{
    std::vector<std::string> names;
    // A failed call gives nullopt rather than an empty list, so callers can tell an error from a
    // key with no subkeys.
    if (reg_.subkeys(key, names) != vexa::reg::Status::ok) return std::nullopt;
    return names;
}

std::optional<std::string> RegistryPorts::read_string(const std::string& key, const std::string& name)
{
    std::string out;
    if (reg_.get_string(key, name, out) != vexa::reg::Status::ok) return std::nullopt;
    return out;
}

bool RegistryPorts::write_string(const std::string& key, const std::string& name, const std::string& value)
{
    return reg_.set_string(key, name, value) == vexa::reg::Status::ok;
}

long long ProfileFile::read_int(const std::string& section, const std::string& key, long long def)
{
    // The platform reads 32-bit numbers; a default outside that range stands for "missing".
    if (!has_key(section, key)) return def;
    // A present key is read with default 0, so def is returned only for a missing key.
    return vexa::profile::get_int(file_, section, key, 0);
}

std::string ProfileFile::read_string(const std::string& section, const std::string& key, const std::string& def,
                                     std::size_t size)
{
    return vexa::profile::get_string(file_, section, key, def, size);
}

bool ProfileFile::write_string(const std::string& section, const std::string& key, const std::string& value)
{
    return vexa::profile::write_string(file_, section, key, value);
}

bool ProfileFile::has_key(const std::string& section, const std::string& key)
{
    // A control character no written value holds comes back only for a missing key.
    static constexpr const char* kAbsent = "\x01";
    // The default is compared as text, so only an exact match of the stored value counts as
    // absent.
    return vexa::profile::get_string(file_, section, key, kAbsent, 8) != kAbsent;
}

}  // namespace linkrelay
