// How many requests a load of a tree needs, counted from the tree itself
// (read back with the controller stand-in's own reader) with the block rules:
// 1792 bytes a source block, 369 registers a request, table writes of at most
// 1768 bytes, bin parts of 131056 bytes in streams of 1792. A file the tree
// does not hold costs nothing; the checks, controls and questions cost one
// request each. Written apart from the module, so the two do not share a
// mistake.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "../request_count.h"
#include "image.h"
#include "ldt.h"

namespace loadtest {

using requestcount::File;
using requestcount::Name;
using requestcount::Text;

class LoadOracle {
public:
    // `dir` a dumped folder; `controller` the one loaded into.
    LoadOracle(const std::filesystem::path& dir, const plcsim::Image& controller, bool flashSave)
        : dir_(dir), controller_(controller), flash_(flashSave)
    {
        std::string error;
        ok_ = plcsim::LoadImage(dir, tree_, error);
    }
    // False when the tree could not be read (Count is then no minimum).
    bool ok() const { return ok_; }

    uint64_t Count() const
    {
        const uint64_t pcdef = Blocks(controller_, 5, "$PCDEF");
        uint64_t n = 1 + pcdef;                          // PLC information and the controller's "$PCDEF"
        n += Blocks(controller_, 5, "$USERMNG");         // logon
        n += 3;                                          // CPU check, STOP, load control open
        n += Source(5, "$USERMNG") + Source(3, "$SYSDEF");
        n += Modules();
        n += Source(3, "$GRPDEF");
        n += CPrograms(true) + CPrograms(false);
        n += Tables();
        n += Source(2, "$FINDEX_") + Programs(2, "$FUNCMAP", 96, Local::Function);
        for (char letter : std::string("AHIL")) n += Programs(1, std::string("$PROMAP") + letter, 96, Local::Drawing);
        n += Programs(9, "$PROMAPT", 112, Local::None);
        n += Entries(7, "$CTBLMAP", 0x10D0, 0, 80, [&](vexa::ByteSpan e) { return Source(7, Text(e, 0)); });
        n += Source(3, "$SCAN_TB") + Source(3, "$APINFO");
        for (int t = 1; t <= 4; ++t) n += Source(3, Name("$TRACE%02d", t));
        n += 1;  // load control close
        for (int kind : {3, 0, 7}) n += Registers(static_cast<uint8_t>(kind));
        if (flash_) n += pcdef + 1;
        return n + 2;  // CPU check, RUN
    }

private:
    enum class Local { None, Function, Drawing };

    static uint64_t Blocks(const plcsim::Image& img, uint8_t type, const std::string& name)
    {
        const vexa::Bytes* f = File(img, type, name);
        return f ? std::max<uint64_t>(1, (f->size() + 1791) / 1792) : 1;
    }
    // A file of the tree: one request a block; an absent one none.
    uint64_t Source(uint8_t type, const std::string& name) const
    {
        const vexa::Bytes* f = File(tree_, type, name);
        return f ? (f->size() + 1791) / 1792 : 0;
    }
    template <class Each>
    uint64_t Entries(uint8_t type, const std::string& map, uint16_t record, std::size_t skip, std::size_t len,
                     Each each) const
    {
        return requestcount::EachEntry(File(tree_, type, map), record, skip, len, each);
    }
    static uint64_t RegRequests(std::size_t bytes) { return (bytes / 2 + 368) / 369; }
    uint64_t Programs(uint8_t type, const std::string& map, std::size_t len, Local local) const
    {
        return Entries(type, map, 0x1040, 16, len, [&](vexa::ByteSpan e) {
            const std::string name = Text(e, 0);
            uint64_t n = Source(type, name);
            if (local == Local::None || vexa::get_le16(e, 16) == 0) return n;
            if (local == Local::Function) {
                for (const auto& [fn, data] : tree_.funcRegs)
                    if (fn == name) return n + RegRequests(data.size());
                return n;
            }
            plcsim::DwgCode code{};
            if (!plcsim::DrawingCode(name, code)) return n;
            for (const auto& [c, data] : tree_.dwgRegs)
                if (c == code) return n + RegRequests(data.size());
            return n;
        });
    }
    uint64_t Modules() const
    {
        return requestcount::Modules(tree_, [&](uint8_t type, const std::string& name) { return Source(type, name); });
    }
    uint64_t CPrograms(bool tasks) const
    {
        return Entries(15, tasks ? "$CTSKMAP" : "$CFNCMAP", tasks ? 0x1113 : 0x1114, 0, 96, [&](vexa::ByteSpan e) {
            const std::string name = Text(e, 56);
            auto bin = tree_.bins.find({static_cast<uint16_t>(tasks ? 0x1110 : 0x1111), name});
            if (bin == tree_.bins.end()) return Source(15, name);
            return Source(15, name) + requestcount::BinRequests(bin->second.data.size());
        });
    }
    uint64_t Tables() const
    {
        return Entries(6, "$HTBLMAP", 0x1048, 0, 64, [&](vexa::ByteSpan e) {
            const std::string name = Text(e, 2);
            uint64_t n = Source(6, name);
            auto t = tree_.tables.find(name);
            if (!File(tree_, 6, name) || t == tree_.tables.end() || t->second.rows == 0) return n;
            return n + requestcount::TableRequests(t->second, 1768);
        });
    }
    uint64_t Registers(uint8_t kind) const
    {
        static const char* const files[] = {"$SREG", "", "", "$MREG", "", "", "", "$CREG"};
        const std::size_t total = controller_.regs[kind].size();
        if (total == 0 || !std::filesystem::exists(dir_ / "PRG/RXDATA" / files[kind])) return 0;
        return (total + 368) / 369;
    }

    std::filesystem::path dir_;
    plcsim::Image tree_;
    const plcsim::Image& controller_;
    bool flash_;
    bool ok_ = false;
};

}  // namespace loadtest
