// Test helpers: archive building, a private machine root, a recording view
// and scripted model sources.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cardstager/copy_tool.hpp"
#include "vexa/bytes.hpp"

namespace cstest {

namespace fs = std::filesystem;
using cardstager::Path;

struct Entry {
    std::string name;
    std::string content;
};

// A well-formed archive: header (tag, status), directory, then names and contents.
vexa::Bytes make_archive(const std::vector<Entry>& entries, uint8_t status = 0, uint8_t tag = 3);
// Content of a configuration entry: a 32-byte head and the text.
std::string config(const std::string& text);
// Content of "E00000.bin" with a layout-2 settings block at offset `block`.
std::string settings_entry(const std::u16string& model, const std::u16string& card_folder, uint16_t block = 8);

void write_file(const Path& p, std::string_view content);
std::string read_file(const Path& p);
// Every file below root as "relative/path=content", sorted.
std::vector<std::string> tree_of(const Path& root);

// A temporary folder that is also the machine root.
class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;
    const Path& path() const { return path_; }
    Path operator/(const std::string& rel) const { return path_ / rel; }

private:
    Path path_;
    std::string old_root_;
    bool had_root_ = false;
};

class RecordingView final : public cardstager::CopyView {
public:
    struct Message {
        int id;
        std::string text;
    };
    std::vector<Message> messages;
    std::deque<std::optional<std::string>> folder_answers;  // empty: cancel
    std::vector<std::string> folder_titles;
    std::optional<cardstager::Field> focused;
    std::string runtime_path;
    std::vector<std::string> notes;
    uint32_t range = 0, pos = 0;
    int cursor_depth = 0;

    void show_message(int id, const std::string& text) override { messages.push_back({id, text}); }
    std::optional<std::string> choose_folder(const std::string& title) override;
    void set_progress_range(uint32_t max) override { range = max; }
    void set_progress(uint32_t p) override { pos = p; }
    void focus(cardstager::Field f) override { focused = f; }
    void set_runtime_path(const std::string& p) override { runtime_path = p; }
    void wait_cursor(bool on) override { cursor_depth += on ? 1 : -1; }
    void note(const std::string& text) override { notes.push_back(text); }
    std::vector<int> ids() const;
};

class FakeLibrary final : public cardstager::ModelLibrary {
public:
    bool ready = true;
    std::string identity;
    int opens = 0, asks = 0, closes = 0;
    bool open() override { return ++opens, ready; }
    bool is_identity(std::string_view t) override { return ++asks, t == identity; }
    void close() override { ++closes; }
};

class FakeFan final : public cardstager::FanSensor {
public:
    std::optional<int32_t> value;
    std::optional<int32_t> read_fan() override { return value; }
};

class FakeCpu final : public cardstager::ProcessorInfo {
public:
    std::optional<std::string> value;
    std::optional<std::string> name() override { return value; }
};

// The real file system and the model sources of a computer no identity
// text answers for ("PC/AT").
struct Backends {
    cardstager::LinuxFileOps files;
    vexa::LinuxDirectoryView dirs;
    FakeLibrary lib;
    FakeFan fan;
    FakeCpu cpu;

    Backends() { lib.ready = false; }
    cardstager::CopyEnv env(std::function<bool()> running, const Path& program_dir,
                            vexa::Language lang = vexa::Language::English)
    {
        return {files, dirs, lib, fan, cpu, std::move(running), program_dir, lang};
    }
};

}  // namespace cstest
