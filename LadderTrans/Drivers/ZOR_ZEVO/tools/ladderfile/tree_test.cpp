// ladderfile verify and diff over whole trees made by the controller stand-in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "derive.h"
#include "dump_tree.h"
#include "image.h"
#include "ldt.h"
#include "tree_diff.h"

namespace fs = std::filesystem;

namespace {

// One diff entry a case expects: status, kind and name must match exactly, while inSummary only
// has to occur somewhere in the summary, so an empty inSummary matches any summary because
// find("") returns 0.
struct Expected {
    ladderfile::DiffStatus status;
    std::string kind;
    std::string name;
    std::string inSummary;  // a part of the summary, or empty
};

// One scenario, where either hook may be null: change edits a copy of the base image before it is
// saved as B, and spoil edits B's saved files afterwards. verifies is compared with whether B's
// walk found no problems, problem is searched for in the first problem only, and diff must name
// every entry DiffTrees returns.
struct Case {
    const char* name;
    std::function<void(plcsim::Image&)> change;  // before B is saved
    std::function<void(const fs::path&)> spoil;  // on B's files after
    bool verifies;                               // B would load cleanly
    std::string problem;                         // a part of verify's first problem
    std::vector<Expected> diff;
};

// XORs the byte at offset with 0x5A in place, so that byte always changes. The stream is opened
// for both reading and writing so that the rest of the file is kept.
void flip(const fs::path& file, std::size_t offset)
{
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(static_cast<std::streamoff>(offset));
    const char c = static_cast<char>(f.get() ^ 0x5A);
    f.seekp(static_cast<std::streamoff>(offset));
    f.put(c);
}

// Replaces the whole file with b; trunc drops any longer old content.
void write(const fs::path& file, const vexa::Bytes& b)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A failed save is recorded with its message but does not stop the test; dir is returned so the
// call can stand where a path is needed.
fs::path save(const plcsim::Image& img, const fs::path& dir)
{
    std::string error;
    EXPECT_TRUE(plcsim::SaveImage(img, dir, error)) << error;
    return dir;
}

// Reads every file under dir into files, which the caller keeps (one per tree), then walks them; a
// failed read is recorded but the walk still runs.
ladderfile::TreeReport walk(ladderfile::TreeFiles& files, const fs::path& dir)
{
    std::string error;
    EXPECT_TRUE(files.Read(dir, error)) << error;
    return ladderfile::WalkTree(files);
}

using S = ladderfile::DiffStatus;

}  // namespace

// The base image is saved once as A, and each case builds B in the same directory from a fresh
// copy of that image. The test then walks both trees and checks the verify result and the diff.
TEST(LadderFileTree, VerifyAndDiffOverGeneratedImages)
{
    // The pid in the name keeps simultaneous runs apart, and remove_all clears anything left by an
    // earlier run with the same pid.
    const fs::path root = fs::path(::testing::TempDir()) / ("ladderfile-tree-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const plcsim::Image base = plcsim::MakeImage("MP2300");
    const fs::path dirA = save(base, root / "A");

    // Because the entry count is checked as well, each case's diff list is the complete expected
    // result; "identical" therefore expects no entries at all.
    const std::vector<Case> cases = {
        {"identical", nullptr, nullptr, true, "", {}},
        {"one register",
         [](plcsim::Image& img) { img.regs[3][12] ^= 0x1234; },
         nullptr, true, "",
         {{S::Changed, "register", "MW00012", "H -> "}}},
        {"one input register, addressed in hex",
         [](plcsim::Image& img) { img.regs[1][0x1A] ^= 1; },
         nullptr, true, "",
         {{S::Changed, "register", "IW001A", ""}}},
        {"one table cell",
         [](plcsim::Image& img) { img.tables["TBLDIF"].data[2 * 16 + 2 + 1] ^= std::byte{0xFF}; },  // row 3: 2 + 4 + 10 bytes a row
         nullptr, true, "",
         {{S::Changed, "table", "TBLDIF row 3 column 2", " -> "}}},
        {"one program removed",
         [](plcsim::Image& img) {
             // Erasing the source alone would leave the program maps naming $GA01, so the maps are
             // derived again; this is why the case expects a $PROMAPA change as well as the
             // drawing only in A.
             img.sources.erase({plcsim::FileTypeOf("PRG/DWGA/", "$GA01"), "$GA01"});
             plcsim::DeriveMaps(img, true);
         },
         nullptr, true, "",
         {{S::Changed, "definition", "$PROMAPA", "in record 1040H"}, {S::OnlyA, "drawing", "$GA01", ""}}},
        {"a program file lost, its map entry kept",
         nullptr, [](const fs::path& b) { fs::remove(b / "PRG/DWGA/$GA01"); }, false, "PRG/DWGA/$GA01: missing",
         {{S::OnlyA, "drawing", "$GA01", ""}}},
        {"one bin file part",
         [](plcsim::Image& img) { img.bins.begin()->second.data[131056 + 7] ^= std::byte{1}; },
         nullptr, true, "",
         {{S::Changed, "C task", "CTASK1", "bin file part 2 of 3 changed"}}},
        {"one D register of a drawing",
         [](plcsim::Image& img) {
             // Every drawing's register block is visited but only $GA01_01 is changed. At two
             // bytes a register, byte 2 * 5 = 10 starts register 5, which gives DW00005.
             for (auto& [code, data] : img.dwgRegs)
                 if (plcsim::DrawingName(code) == "$GA01_01") data[2 * 5] ^= std::byte{1};
         },
         nullptr, true, "",
         {{S::Changed, "D register", "$GA01_01 DW00005", ""}}},
        {"a truncated program",
         nullptr, [](const fs::path& b) { fs::resize_file(b / "PRG/FUNCTION/FUNC01", 500); }, false,
         "PRG/FUNCTION/FUNC01: malformed",
         {{S::Changed, "function", "FUNC01", "malformed in B"}}},
        {"a register file shorter than its total",
         nullptr,
         [&](const fs::path& b) {
             // Builds a $MREG that holds only the first 1000 registers: it copies 2000 bytes
             // starting 48 bytes into A's file, so A's file must be at least 2048 bytes long, and
             // recomposes them as one record. $PCDEF is left counting 2000, so both verify and the
             // diff see the shortfall.
             std::ifstream in(dirA / "PRG/RXDATA/$MREG", std::ios::binary);
             std::vector<char> all{std::istreambuf_iterator<char>(in), {}};
             vexa::Bytes first(2 * 1000);
             std::memcpy(first.data(), all.data() + 48, first.size());
             write(b / "PRG/RXDATA/$MREG", plcsim::ComposeLdt({{0x103B, 0, 0, first}}));
         },
         false, "holds 1000 registers, \"$PCDEF\" counts 2000",
         {{S::Changed, "registers", "$MREG", "2000 -> 1000 registers"}}},
        {"a column list that does not add up",
         nullptr, [](const fs::path& b) { flip(b / "PRG/TBLDATA/TBLDIF.TDF", 32 + 16 + 14); }, false,
         "columns add up to",
         {{S::Changed, "table", "TBLDIF", "PRG/TBLDATA/TBLDIF.TDF"}}},
        {"a truncated definition",
         nullptr, [](const fs::path& b) { fs::resize_file(b / "PRG/DEFTBL/$SYSDEF", 40); }, false,
         "PRG/DEFTBL/$SYSDEF: malformed",
         {{S::Changed, "definition", "$SYSDEF", "malformed in B"}}},
        {"a file no walk reads",
         nullptr, [](const fs::path& b) { write(b / "PRG/DEFTBL/NOTES.TXT", vexa::bytes_of({'h', 'i'})); }, true,
         "", {{S::OnlyB, "file", "PRG/DEFTBL/NOTES.TXT", ""}}},
    };

    // A is walked only once and reused for every case; it must show no problems, or every
    // comparison would be made against a faulty tree.
    ladderfile::TreeFiles filesA;
    const ladderfile::TreeReport a = walk(filesA, dirA);
    ASSERT_TRUE(a.problems.empty()) << a.problems.front().rel << ": " << a.problems.front().why;

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the untouched base, so changes never add up across cases.
        plcsim::Image img = base;
        if (c.change) c.change(img);
        // B always lands in the same directory and is removed at the end of the case, so no file
        // from one case, such as NOTES.TXT, can show up in the next.
        const fs::path dirB = save(img, root / "B");
        if (c.spoil) c.spoil(dirB);

        ladderfile::TreeFiles filesB;
        const ladderfile::TreeReport b = walk(filesB, dirB);
        EXPECT_EQ(b.problems.empty(), c.verifies);
        // The text is compared only when a case names one and B actually had problems; a wrong
        // verify result is already caught on the line above.
        if (!c.problem.empty() && !b.problems.empty()) {
            const std::string first = b.problems.front().rel + ": " + b.problems.front().why;
            EXPECT_NE(first.find(c.problem), std::string::npos) << first;
        }

        const auto entries = ladderfile::DiffTrees(a, b);
        // Lists every entry in readable form, printed with any failure below.
        std::string all;
        for (const auto& e : entries) all += e.kind + " " + e.name + ": " + e.summary + "\n";
        // Checking the count makes unexpected extra entries fail, which the per-entry search alone
        // would miss.
        EXPECT_EQ(entries.size(), c.diff.size()) << all;
        for (const auto& want : c.diff) {
            const bool found = std::any_of(entries.begin(), entries.end(), [&](const ladderfile::DiffEntry& e) {
                return e.status == want.status && e.kind == want.kind && e.name == want.name &&
                       e.summary.find(want.inSummary) != std::string::npos;
            });
            EXPECT_TRUE(found) << want.kind << " " << want.name << "\n" << all;
        }
        fs::remove_all(dirB);
    }
    fs::remove_all(root);
}

TEST(LadderFileTree, JsonStringsStayValid)
{
    // Quote and backslash get a backslash before them.
    EXPECT_EQ(ladderfile::JsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(ladderfile::JsonString(std::string("\n\x01\xE9", 3)), "\"\\u000A\\u0001\\u00E9\"");
    // In Json style dirA and dirB go under "a" and "b", "same" is false when any entry exists, and
    // OnlyB is written as only_b, one item per line.
    const std::string json = ladderfile::FormatDiff({{S::OnlyB, "file", "x\"y", "s"}}, ladderfile::DiffStyle::Json, "A", "B");
    EXPECT_EQ(json, "{\"a\": \"A\", \"b\": \"B\", \"same\": false, \"items\": [\n"
                    "  {\"status\": \"only_b\", \"kind\": \"file\", \"name\": \"x\\\"y\", \"summary\": \"s\"}\n]}\n");
}
