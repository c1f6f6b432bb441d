// Small fakes for the core's ports.
#pragma once

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "linkrelay/com_ports.hpp"
#include "linkrelay/main_view.hpp"
#include "linkrelay/message_box.hpp"
#include "linkrelay/relay_service.hpp"
#include "linkrelay/settings_file.hpp"
#include "vexa/clock.hpp"

namespace linkrelay::test {

// Lowers each byte on its own; the cast to unsigned char keeps the argument of std::tolower in
// range for bytes above 127.
inline std::string lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Keys with values and ordered subkeys.
class FakeRegistry final : public PortRegistry {
public:
    // Keys are full paths joined with a backslash, as add_port builds them; a key can hold values
    // without being listed in children, and the reverse.
    std::map<std::string, std::map<std::string, std::string>> values;  // key -> name -> value
    std::map<std::string, std::vector<std::string>> children;          // key -> subkey names, in order
    // Only write_string appends here, never add_port, so a test sees just what the code under test
    // wrote; the value name is not kept.
    std::vector<std::pair<std::string, std::string>> writes;           // (key, value) of every write

    // Lists instance under base in insertion order and sets ClassGUID and Service on
    // base\instance. PortName and TargetPortName go on its Device Parameters subkey only when
    // given, so nullopt models a missing name; the subkey entry is created even when both are
    // absent.
    void add_port(const char* base, const std::string& instance, const std::optional<std::string>& port,
                  const std::optional<std::string>& target, const std::string& service,
                  const std::string& guid = kPortsClassGuid)
    {
        children[base].push_back(instance);
        const std::string key = std::string(base) + "\\" + instance;
        values[key]["ClassGUID"] = guid;
        values[key]["Service"] = service;
        auto& params = values[key + "\\Device Parameters"];
        if (port) params["PortName"] = *port;
        if (target) params["TargetPortName"] = *target;
    }
    void add_user(const std::string& inst, std::optional<std::string> port, std::optional<std::string> target)
    {
        // DialogBench pairs each user port made here with a panel port whose port and target names
        // are swapped.
        add_port(kUserEnumKey, inst, port, target, "vcpudrv");
    }
    void add_panel(const std::string& inst, std::optional<std::string> port, std::optional<std::string> target)
    {
        add_port(kPanelEnumKey, inst, port, target, "VCPGDRV");
    }
    std::string target_of(const char* base, const std::string& inst)
    {
        // Uses operator[], so an absent key or value reads as an empty string and leaves empty
        // entries behind in values.
        return values[std::string(base) + "\\" + inst + "\\Device Parameters"]["TargetPortName"];
    }

    std::optional<std::vector<std::string>> subkeys(const std::string& key) override
    {
        auto it = children.find(key);
        // An unknown key gives nullopt, unlike a listed key with no subkeys, which gives an empty
        // list.
        if (it == children.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::string> read_string(const std::string& key, const std::string& name) override
    {
        auto k = values.find(key);
        if (k == values.end()) return std::nullopt;
        auto v = k->second.find(name);
        if (v == k->second.end()) return std::nullopt;
        return v->second;
    }
    bool write_string(const std::string& key, const std::string& name, const std::string& value) override
    {
        // Always succeeds and overwrites any earlier value; the key need not exist first.
        values[key][name] = value;
        writes.emplace_back(key, value);
        return true;
    }
};

// A profile kept in memory, names compared without case, with a write budget.
class MemoryProfile final : public ProfileStore {
public:
    // set stores section and key lowered, so "Config@0" and "config@0" are one entry.
    std::map<std::string, std::map<std::string, std::string>> data;
    std::vector<std::string> reads;  // "section/key" of every read
    // Each accepted write counts it down; at 0 every write fails. writes counts accepted writes
    // only.
    int writes_left = -1;            // -1: unlimited
    int writes = 0;

    void set(const std::string& sec, const std::string& key, const std::string& v) { data[lower(sec)][lower(key)] = v; }
    const std::string* get(const std::string& sec, const std::string& key) const
    {
        auto s = data.find(lower(sec));
        if (s == data.end()) return nullptr;
        auto k = s->second.find(lower(key));
        return k == s->second.end() ? nullptr : &k->second;
    }

    long long read_int(const std::string& sec, const std::string& key, long long def) override
    {
        reads.push_back(sec + "/" + key);
        const std::string* v = get(sec, key);
        if (v == nullptr) return def;
        try {
            // std::stoll takes the leading digits, so "12abc" reads as 12; the narrowing to int
            // then turns 4294967297 into 1.
            return static_cast<int>(std::stoll(*v));  // wraps as the platform's 32-bit read does
        } catch (...) {
            // Text with no leading number, or beyond the range of long long, throws and reads as 0
            // rather than as def.
            return 0;
        }
    }
    std::string read_string(const std::string& sec, const std::string& key, const std::string& def,
                            std::size_t size) override
    {
        reads.push_back(sec + "/" + key);
        const std::string* v = get(sec, key);
        std::string s = v != nullptr ? *v : def;
        // size counts room for a terminator as a fixed buffer would: size 4 turns "COM12" into
        // "COM", and size 0 gives an empty string whatever the value.
        if (size == 0) return {};
        if (s.size() > size - 1) s.resize(size - 1);
        return s;
    }
    bool write_string(const std::string& sec, const std::string& key, const std::string& value) override
    {
        if (writes_left == 0) return false;
        // A refused value spends no budget and is not counted in writes.
        if (value.find_first_of("\r\n") != std::string::npos) return false;  // as the platform refuses them
        if (writes_left > 0) --writes_left;
        ++writes;
        set(sec, key, value);
        return true;
    }
    bool has_key(const std::string& sec, const std::string& key) override { return get(sec, key) != nullptr; }
};

// The next scripted answer to a box, or its default button once they are used up.
inline int next_answer(std::vector<int>& answers, unsigned style)
{
    if (!answers.empty()) {
        const int a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    // Once the answers are used up, a yes/no box gets No when MB_DEFBUTTON2 is set and Yes
    // otherwise; any other style gets OK.
    if ((style & MB_YESNO) != 0) return (style & MB_DEFBUTTON2) != 0 ? IDNO : IDYES;
    return IDOK;
}

// Answers message boxes from a list (default: the box's default button) and records them.
struct ScriptedBoxes {
    std::vector<int> answers;
    // Each (text, style) pair in showing order, recorded before the answer is taken.
    std::vector<std::pair<std::string, unsigned>> shown;

    int operator()(const std::string& text, unsigned style)
    {
        shown.emplace_back(text, style);
        return next_answer(answers, style);
    }
};

}  // namespace linkrelay::test
