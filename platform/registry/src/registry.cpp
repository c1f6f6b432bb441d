/*
 * Implements the registry interface over an in-memory key tree. TreeRegistry turns each call into
 * a path split plus a read or write callback over a Tree, and two backends decide where that tree
 * lives. MemoryRegistry keeps one tree in the object. FileRegistry parses the store file into a
 * fresh tree on every call; for writes it holds an exclusive flock on the lock file while it
 * re-reads, applies the callback, writes and fsyncs a temporary file and renames it over the
 * store. Failures set detail_ through bad, missing or io before their status is returned.
 */
#include "vexa/registry.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "tree.hpp"
#include "vexa/machine_root.hpp"
#include "vexa/unique_fd.hpp"

namespace vexa::reg {

namespace fs = std::filesystem;

// The trailing return covers a value outside the enum's named members.
const char* to_string(Status s) {
    switch (s) {
    case Status::ok: return "ok";
    case Status::not_found: return "not found";
    case Status::wrong_type: return "value has another type";
    case Status::bad_name: return "name or data the registry cannot hold";
    case Status::malformed: return "registry store is malformed";
    case Status::io_error: return "registry store cannot be read or written";
    }
    return "?";
}

// A prefix matches only when it is the whole key or is followed by '\', so "HKLMX\Soft" is
// returned unchanged. For "hklm\Software" the prefix plus separator (5 characters) is removed,
// giving "Software". For exactly "HKLM" the min() keeps the removal inside the string, giving "".
std::string strip_hive(std::string_view key) {
    for (std::string_view hive : {std::string_view("HKEY_LOCAL_MACHINE"), std::string_view("HKLM")}) {
        if (key.size() >= hive.size() && equal_nocase(key.substr(0, hive.size()), hive) &&
            (key.size() == hive.size() || key[hive.size()] == '\\')) {
            key.remove_prefix(std::min(key.size(), hive.size() + 1));
            break;
        }
    }
    return std::string(key);
}

// Goes through the virtual get, so not_found, bad_name and io_error pass through unchanged; out is
// assigned only on success.
Status Registry::get_string(std::string_view key, std::string_view name, std::string& out) {
    Value v;
    const Status s = get(key, name, v);
    if (s != Status::ok) return s;
    if (v.type != Type::sz) return Status::wrong_type;
    out = std::move(v.text);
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

// Both setters wrap the data in a Value and defer to set, which checks the names and creates
// missing keys.
Status Registry::set_string(std::string_view key, std::string_view name, std::string_view text) {
    return set(key, name, Value::sz(std::string(text)));
}

Status Registry::set_dword(std::string_view key, std::string_view name, std::uint32_t d) {
    return set(key, name, Value::of_dword(d));
}

namespace {

// The explicit length 3 puts the embedded NUL into the search set instead of ending the literal,
// so CR, LF and NUL are all refused.
bool text_ok(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Every operation in terms of the tree; the backends only decide where the
// tree lives and how a change is made safe.
class TreeRegistry : public Registry {
public:
    using Reader = std::function<Status(const Tree&)>;
    using Writer = std::function<Status(Tree&)>;

    // A bad path, a missing key and any read failure (io_error, malformed) all come back as false.
    // The empty path names the root, which find always returns.
    bool key_exists(std::string_view key) override {
        std::vector<std::string> parts;
        if (!split_path(key, parts)) return false;
        return read([&](const Tree& t) { return t.find(parts) ? Status::ok : Status::not_found; }) ==
               Status::ok;
    }

    // The callback cannot fail, so only a bad path or the backend's own load, lock or write errors
    // reach the caller. An existing key is left as it is.
    Status create_key(std::string_view key) override {
        std::vector<std::string> parts;
        if (!split_path(key, parts)) return bad("bad key path", key);
        return write([&](Tree& t) {
            t.create(parts);
            return Status::ok;
        });
    }

    Status delete_key(std::string_view key) override {
        std::vector<std::string> parts;
        // The empty path is refused here as bad_name because the root cannot be removed.
        if (!split_path(key, parts) || parts.empty()) return bad("bad key path", key);
        return write([&](Tree& t) { return t.remove(parts) ? Status::ok : missing(key); });
    }

    Status subkeys(std::string_view key, std::vector<std::string>& names) override {
        // Cleared before any check, so a caller sees an empty list after every failure;
        // value_names does the same.
        names.clear();
        std::vector<std::string> parts;
        if (!split_path(key, parts)) return bad("bad key path", key);
        return read([&](const Tree& t) {
            const Key* k = t.find(parts);
            if (!k) return missing(key);
            for (const auto& c : k->children) names.push_back(c->name);
            return Status::ok;
        });
    }

    Status value_names(std::string_view key, std::vector<std::string>& names) override {
        names.clear();
        std::vector<std::string> parts;
        if (!split_path(key, parts)) return bad("bad key path", key);
        return read([&](const Tree& t) {
            const Key* k = t.find(parts);
            if (!k) return missing(key);
            for (const auto& v : k->values) names.push_back(v.first);
            return Status::ok;
        });
    }

    // A missing key and a missing value both give not_found. detail_ names either the key alone or
    // the key followed by the quoted value name. The name lookup ignores ASCII case.
    Status get(std::string_view key, std::string_view name, Value& out) override {
        std::vector<std::string> parts;
        if (!split_path(key, parts)) return bad("bad key path", key);
        return read([&](const Tree& t) {
            const Key* k = t.find(parts);
            if (!k) return missing(key);
            const Value* v = k->value(name);
            if (!v) return missing(std::string(key) + " \"" + std::string(name) + "\"");
            out = *v;
            return Status::ok;
        });
    }

    Status set(std::string_view key, std::string_view name, const Value& v) override {
        std::vector<std::string> parts;
        if (!split_path(key, parts)) return bad("bad key path", key);
        // Validation runs before write, so refused data never reaches the store. Dword data skips
        // the text check because its text field is not stored.
        if (!text_ok(name)) return bad("value name with a line break", name);
        if (v.type != Type::dword && !text_ok(v.text)) return bad("value data with a line break", name);
        return write([&](Tree& t) {
            t.create(parts).set_value(name, v);
            return Status::ok;
        });
    }

    Status delete_value(std::string_view key, std::string_view name) override {
        std::vector<std::string> parts;
        if (!split_path(key, parts)) return bad("bad key path", key);
        return write([&](Tree& t) {
            Key* k = t.find(parts);
            // A missing key is reported the same way as a missing value. In the file backend the
            // failing callback makes write return before saving.
            if (!k || !k->remove_value(name)) return missing(std::string(key) + " \"" + std::string(name) + "\"");
            return Status::ok;
        });
    }

    Status export_text(std::string_view key, std::string& out) override {
        std::vector<std::string> parts;
        if (!split_path(key, parts)) return bad("bad key path", key);
        return read([&](const Tree& t) {
            const Key* k = t.find(parts);
            if (!k) return missing(key);
            // Keep the stored spelling of the path.
            std::vector<std::string> spelled;
            const Key* walk = &t.root;
            for (const auto& p : parts) {
                walk = walk->child(p);
                spelled.push_back(walk->name);
            }
            out = write_text(*k, spelled);
            return Status::ok;
        });
    }

    Status import_text(std::string_view text, std::string* error) override {
        std::vector<Op> ops;
        std::string why;
        // The whole text is parsed before any write, so a bad line changes nothing. A good text is
        // applied inside one write, which makes the file backend replace the store once for all
        // its operations.
        if (!parse_text(text, ops, why)) {
            if (error) *error = why;
            detail_ = why;
            return Status::malformed;
        }
        return write([&](Tree& t) {
            apply_ops(t, ops);
            return Status::ok;
        });
    }

protected:
    // read hands the callback a tree to inspect, write a tree to change; each returns the
    // callback's status or its own failure.
    virtual Status read(const Reader& fn) = 0;
    virtual Status write(const Writer& fn) = 0;

    Status bad(const char* why, std::string_view what) {
        detail_ = std::string(why) + ": " + std::string(what);
        return Status::bad_name;
    }
    Status missing(std::string_view what) {
        detail_ = "not found: " + std::string(what);
        return Status::not_found;
    }
};

class MemoryRegistry : public TreeRegistry {
protected:
    // Callbacks run directly on the object's own tree, so there is no load, lock or file failure.
    Status read(const Reader& fn) override { return fn(tree_); }
    Status write(const Writer& fn) override { return fn(tree_); }

private:
    Tree tree_;
};

class FileRegistry : public TreeRegistry {
public:
    FileRegistry(fs::path store, fs::path lock) : store_(std::move(store)), lock_(std::move(lock)) {}

protected:
    // Readers need no lock: the store is only ever replaced whole by rename.
    Status read(const Reader& fn) override {
        // Each read parses the current file into a fresh tree; a missing file yields an empty
        // tree.
        Tree t;
        const Status s = load(t);
        if (s != Status::ok) return s;
        return fn(t);
    }

    Status write(const Writer& fn) override {
        std::error_code ec;
        // Errors here are ignored; a directory that cannot be made shows up as the open failure
        // below.
        fs::create_directories(lock_.parent_path(), ec);
        fs::create_directories(store_.parent_path(), ec);
        // The lock is held for the whole read-modify-write and released when the descriptor closes
        // on return.
        vexa::UniqueFd lock(::open(lock_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!lock.valid()) return io("cannot open the lock file " + lock_.string());
        int rc;
        // flock is retried when a signal interrupts the wait; any other error becomes io_error.
        do {
            rc = flock(lock.get(), LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) return io("cannot lock " + lock_.string());

        // Re-reading under the lock keeps changes another process made since this object last
        // read, instead of overwriting them. A malformed store stops the write before fn runs.
        Tree t;
        Status s = load(t);
        if (s != Status::ok) return s;
        s = fn(t);
        if (s != Status::ok) return s;

        const std::string text = write_text(t.root, {});
        // The process id in the name keeps processes from sharing one temporary file.
        const fs::path tmp = store_.string() + ".tmp" + std::to_string(::getpid());
        {
            vexa::UniqueFd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
            if (!out.valid()) return io("cannot write " + tmp.string());
            // fsync before rename puts the data on disk before it replaces the store. On failure
            // the partial temporary file is removed.
            if (!vexa::write_all(out.get(), text) || ::fsync(out.get()) != 0) {
                ::unlink(tmp.c_str());
                return io("cannot write " + tmp.string());
            }
        }
        // Rename replaces the store in one step, which lets readers skip the lock: they see either
        // the old file or the new one in full.
        if (::rename(tmp.c_str(), store_.c_str()) != 0) {
            ::unlink(tmp.c_str());
            return io("cannot replace " + store_.string());
        }
        return Status::ok;
    }

private:
    Status load(Tree& t) {
        vexa::UniqueFd in(::open(store_.c_str(), O_RDONLY | O_CLOEXEC));
        if (!in.valid()) {
            if (errno == ENOENT) return Status::ok;  // a fresh machine
            return io("cannot read " + store_.string());
        }
        std::string text;
        if (!vexa::read_all(in.get(), text)) return io("cannot read " + store_.string());
        // A store holding only whitespace counts as empty, like a missing one.
        if (text.find_first_not_of(" \t\r\n") == std::string::npos) return Status::ok;
        std::vector<Op> ops;
        std::string why;
        bool ok = parse_text(text, ops, why);
        // The store may hold only creations and settings. A [-KEY] or "Name"=- entry makes it
        // malformed, and write then never rewrites it.
        for (const auto& op : ops) {
            if (ok && (op.kind == Op::delete_key || op.kind == Op::delete_value)) {
                ok = false;
                why = "a deletion entry in the store";
            }
        }
        if (!ok) {
            detail_ = store_.string() + ": " + why + " (left untouched)";
            return Status::malformed;
        }
        apply_ops(t, ops);
        return Status::ok;
    }

    Status io(std::string why) {
        detail_ = std::move(why);
        return Status::io_error;
    }

    fs::path store_;
    fs::path lock_;
};

}  // namespace

std::unique_ptr<Registry> open_file_registry(const fs::path& store, const fs::path& lock_file) {
    return std::make_unique<FileRegistry>(store, lock_file);
}

// The store and the lock live in separate directories under machine_root(); write creates both on
// first use.
std::unique_ptr<Registry> open_machine_registry() {
    const fs::path root = machine_root();
    return open_file_registry(root / "registry" / "HKLM.reg", root / "run" / "registry.lock");
}

std::unique_ptr<Registry> make_memory_registry() { return std::make_unique<MemoryRegistry>(); }

}  // namespace vexa::reg
