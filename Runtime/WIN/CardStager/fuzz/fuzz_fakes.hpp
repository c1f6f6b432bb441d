// A runtime in which every file and name is there, for the fuzz targets.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cardstager/archive.hpp"
#include "cardstager/file_ops.hpp"
#include "vexa/case_paths.hpp"

namespace csfuzz {

using cardstager::Path;

// Every runtime file exists; each reads as `content` (a driver's version block).
class AllThere final : public cardstager::FileOps {
public:
    explicit AllThere(vexa::Bytes content = vexa::Bytes(32, std::byte{0x02})) : content_(std::move(content)) {}
    bool exists(const Path&) override { return true; }
    bool is_directory(const Path&) override { return false; }
    bool make_directories(const Path&) override { return false; }
    void remove_tree(const Path&) override {}
    bool rename(const Path&, const Path&) override { return false; }
    bool sync_dir(const Path&) override { return false; }
    std::vector<std::string> list_files(const Path&) override { return {}; }
    std::unique_ptr<cardstager::ArchiveSource> open_read(const Path&) override
    {
        return std::make_unique<cardstager::MemorySource>(content_);
    }
    std::unique_ptr<cardstager::FileSink> create_in(const Path&, const std::string&) override { return nullptr; }

private:
    vexa::Bytes content_;
};

// Every name is there as spelled.
class AllNamed final : public vexa::DirectoryView {
public:
    bool has_entry(const Path&, const std::string&) override { return true; }
    std::vector<std::string> entries(const Path&) override { return {}; }
};

}  // namespace csfuzz
