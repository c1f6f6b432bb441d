/*
 * Keeps copies of INF files in one directory under the names oem<N>.inf, each beside a small .pnf
 * text file that records where it came from. copy_in checks the INF by parsing it and reuses a
 * stored file whose bytes match. Otherwise it claims the lowest free number with an exclusive
 * create. oem_infs lists the stored names in numeric order, and find, resolve and remove work on
 * those names. The directory is the only shared state, so concurrent installers coordinate through
 * O_EXCL.
 */
#include "driver_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>

#include "vexa/inf_file.hpp"
#include "vexa/unique_fd.hpp"

namespace vexa::devices {
namespace fs = std::filesystem;
namespace {

// Reads at most InfFile::max_size bytes. A larger or unopenable file gives nothing, which copy_in
// treats as a rejected source.
std::optional<std::string> read_small(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::string s;
    char buf[8192];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        s.append(buf, static_cast<std::size_t>(in.gcount()));
        if (s.size() > InfFile::max_size) return std::nullopt;
    }
    return s;
}

// Expects a name that is_oem_name has accepted and reads the digits between "oem" and ".inf", so
// "OEM12.inf" gives 12. The six-digit limit keeps the result within unsigned.
unsigned oem_number(std::string_view name)
{
    unsigned n = 0;
    for (char c : name.substr(3, name.size() - 7)) n = n * 10 + static_cast<unsigned>(c - '0');
    return n;
}

// Creates the file only when it does not exist yet, so that two installers
// never take the same number.
bool write_new(const fs::path& p, std::string_view data)
{
    // With O_EXCL the create fails with EEXIST when the name already exists, and copy_in then
    // moves on to the next number.
    vexa::UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.valid()) return false;
    if (!vexa::write_all(fd.get(), data)) {
        // The descriptor is closed before unlinking, so a partly written file does not stay
        // behind.
        fd.reset();
        ::unlink(p.c_str());
        return false;
    }
    // A failing close also counts as a failed write.
    return fd.close();
}

bool write_pnf(const fs::path& inf, const fs::path& source)
{
    // Truncates any existing .pnf; only the source path is recorded.
    std::ofstream out(pnf_of(inf), std::ios::binary | std::ios::trunc);
    out << "PNF\nSource=" << source.string() << "\n";
    return static_cast<bool>(out);
}

}  // namespace

fs::path pnf_of(const fs::path& inf)
{
    fs::path p = inf;
    p.replace_extension(".pnf");
    return p;
}

bool DriverStore::is_oem_name(std::string_view name)
{
    if (name.size() < 8 || !iequals(name.substr(0, 3), "oem") || !iequals(name.substr(name.size() - 4), ".inf"))
        return false;
    std::string_view digits = name.substr(3, name.size() - 7);
    if (digits.size() > 6) return false;
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> DriverStore::oem_infs() const
{
    std::vector<std::string> names;
    std::error_code ec;
    // A missing or unreadable directory yields an empty list rather than an error.
    for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
        std::string n = it->path().filename().string();
        if (is_oem_name(n)) names.push_back(n);
    }
    // Sorting by number puts oem2.inf before oem10.inf.
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return oem_number(a) < oem_number(b); });
    return names;
}

std::optional<std::string> DriverStore::copy_in(const fs::path& source)
{
    auto data = read_small(source);
    // The source is parsed only to reject malformed INFs. The stored copy is the raw bytes, with
    // their encoding and BOM.
    if (!data || !InfFile::parse(*data)) return std::nullopt;
    std::error_code ec;
    fs::create_directories(dir_, ec);
    std::vector<std::string> present = oem_infs();
    // Byte-for-byte equal content keeps the existing name, and its .pnf is recreated if it has
    // gone.
    for (const std::string& n : present) {
        auto other = read_small(dir_ / n);
        if (other && *other == *data) {
            if (!fs::exists(pnf_of(dir_ / n), ec)) write_pnf(dir_ / n, source);
            return n;
        }
    }
    // Numbers are tried from 0, so gaps left by remove are filled first.
    for (unsigned n = 0; n < 100000; ++n) {
        std::string name = "oem" + std::to_string(n) + ".inf";
        if (fs::exists(dir_ / name, ec)) continue;
        if (!write_new(dir_ / name, *data)) {
            if (errno == EEXIST) continue;  // another installer took it meanwhile
            return std::nullopt;
        }
        write_pnf(dir_ / name, source);
        return name;
    }
    return std::nullopt;
}

fs::path DriverStore::resolve(std::string_view name_or_path) const
{
    fs::path p(name_or_path);
    // A bare name such as "oem3.inf" is placed in the store. An empty path, or any path with a
    // directory part, is returned as given.
    if (!p.has_parent_path() && !p.empty()) return dir_ / p;
    return p;
}

std::optional<std::string> DriverStore::find(std::string_view name) const
{
    // Only files that pass is_oem_name are considered, so other files in the directory are never
    // found or removed.
    for (const std::string& n : oem_infs())
        if (iequals(n, name)) return n;
    return std::nullopt;
}

bool DriverStore::remove(std::string_view name)
{
    auto stored = find(name);
    if (!stored) return false;
    std::error_code ec;
    fs::path p = dir_ / *stored;
    // The INF's removal decides the result; whether the .pnf removal succeeds is ignored.
    if (!fs::remove(p, ec)) return false;
    fs::remove(pnf_of(p), ec);
    return true;
}

}  // namespace vexa::devices
