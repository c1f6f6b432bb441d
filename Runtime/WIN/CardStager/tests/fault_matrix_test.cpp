// The fault matrix of a project copy: a runtime tree that is read-only, that
// fills up in the middle of a file or between files, a storage that fails a
// write, a flush or a rename, and a project that is cut short under the copy.
// Each row names the fault, the box the user sees, the state the runtime's
// tree is left in and the time the copy may take. Rows on a real file system
// run the program in a mount namespace of the test's own on a small tmpfs.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "cardstager/copy_tool.hpp"
#include "cardstager/strings.hpp"
#include "fixtures.hpp"
#include "vexa/text.hpp"

using namespace cardstager;
using namespace cstest;

namespace {

// The real file system with faults planted: the Nth call of an operation
// fails (counted from 1, 0 never), a path can be refused, and a hook can run
// when the Nth file is created.
class FaultyFiles final : public FileOps {
public:
    struct Plan {
        int write = 0, create = 0, close = 0, rename = 0, sync = 0;
        std::function<bool(const Path&)> refuse_dir, refuse_open;
        int hook_at_create = 0;
        std::function<void()> hook;
    };
    Plan plan;
    LinuxFileOps real;
    int writes = 0, creates = 0, closes = 0, renames = 0, syncs = 0;

    bool exists(const Path& p) override { return real.exists(p); }
    bool is_directory(const Path& p) override { return real.is_directory(p); }
    bool make_directories(const Path& p) override
    {
        return !(plan.refuse_dir && plan.refuse_dir(p)) && real.make_directories(p);
    }
    void remove_tree(const Path& p) override { real.remove_tree(p); }
    bool rename(const Path& a, const Path& b) override { return ++renames != plan.rename && real.rename(a, b); }
    bool sync_dir(const Path& d) override { return ++syncs != plan.sync && real.sync_dir(d); }
    std::vector<std::string> list_files(const Path& d) override { return real.list_files(d); }
    std::unique_ptr<ArchiveSource> open_read(const Path& p) override
    {
        if (plan.refuse_open && plan.refuse_open(p)) return nullptr;
        return real.open_read(p);
    }
    std::unique_ptr<FileSink> create_in(const Path& d, const std::string& n) override
    {
        if (++creates == plan.hook_at_create && plan.hook) plan.hook();
        if (creates == plan.create) return nullptr;
        auto sink = real.create_in(d, n);
        if (!sink) return nullptr;
        return std::make_unique<Sink>(*this, std::move(sink));
    }

private:
    // A write that fails leaves what came before it in the file, as a full disk does.
    class Sink final : public FileSink {
    public:
        Sink(FaultyFiles& owner, std::unique_ptr<FileSink> real) : owner_(owner), real_(std::move(real)) {}
        bool write(vexa::ByteSpan data) override
        {
            if (++owner_.writes == owner_.plan.write) failed_ = true;
            return !failed_ && real_->write(data);
        }
        bool close() override { return real_->close() && ++owner_.closes != owner_.plan.close && !failed_; }

    private:
        FaultyFiles& owner_;
        std::unique_ptr<FileSink> real_;
        bool failed_ = false;
    };
};

enum class End { OldKept, NewComplete };

struct Places {
    Path root, rt, project, card_source;
};

struct Row {
    const char* name;
    const char* fault;
    // In-process rows: the fault planted in the file operations.
    std::function<void(FaultyFiles::Plan&, const Places&)> plant;
    // Rows on a real tmpfs: the folder of the runtime tree mounted as the
    // tmpfs ($T, holding the old project) and the shell that makes it faulty.
    const char* mount;
    const char* make_faulty;
    int message;
    End end;
    int bound_ms;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

struct Outcome {
    bool ran = true;  // false: no mount namespace on this machine
    bool done = false;
    std::vector<std::string> boxes;
    std::vector<std::string> tree;
    long long ms = 0;
    std::string log;
};

bool has(const std::string& path, std::string_view part) { return path.find(part) != std::string::npos; }

const Row kRows[] = {
    {"NoFault", "none (the same copy without a fault)", nullptr, nullptr, nullptr, kMsgCopyComplete,
     End::NewComplete, 5000},
    {"WriteFailsMidFile", "ENOSPC on one write in the middle of a file, the storage has room again after",
     [](FaultyFiles::Plan& p, const Places&) { p.write = 5; }, nullptr, nullptr, kMsgCopyFailed, End::OldKept, 5000},
    {"CreateFailsBetweenFiles", "EROFS creating the third file",
     [](FaultyFiles::Plan& p, const Places&) { p.create = 3; }, nullptr, nullptr, kMsgCopyFailed, End::OldKept, 5000},
    {"FlushFails", "ENOSPC found when a written file is flushed",
     [](FaultyFiles::Plan& p, const Places&) { p.close = 2; }, nullptr, nullptr, kMsgCopyFailed, End::OldKept, 5000},
    {"FolderCannotBeMade", "the logic folder cannot be made",
     [](FaultyFiles::Plan& p, const Places&) { p.refuse_dir = [](const Path& d) { return has(d, "LOGIC"); }; },
     nullptr, nullptr, kMsgCopyFailed, End::OldKept, 5000},
    {"SyncFails", "the folder that holds the new files cannot be flushed",
     [](FaultyFiles::Plan& p, const Places&) { p.sync = 1; }, nullptr, nullptr, kMsgCopyFailed, End::OldKept, 5000},
    {"SwapFails", "the new screen folder cannot be renamed into place after the logic folder was",
     [](FaultyFiles::Plan& p, const Places&) { p.rename = 4; }, nullptr, nullptr, kMsgCopyFailed, End::OldKept,
     5000},
    {"ProjectCutShort", "the project file is cut short by another program in the middle of the copy",
     [](FaultyFiles::Plan& p, const Places& at) {
         p.hook_at_create = 3;
         p.hook = [project = at.project] { std::filesystem::resize_file(project, 3000); };
     },
     nullptr, nullptr, kMsgCopyFailed, End::OldKept, 5000},
    {"CardFileUnreadable", "a file of the project's card data cannot be opened",
     [](FaultyFiles::Plan& p, const Places&) {
         p.refuse_open = [](const Path& f) { return has(f, "card-source/data/b.txt"); };
     },
     nullptr, nullptr, kMsgCopyFailed, End::OldKept, 5000},
    {"EarlierRunCutOff", "an earlier copy was cut off between its renames, and this one fails a write too",
     [](FaultyFiles::Plan& p, const Places& at) {
         const Path prj = at.rt / "NAND/PRJ001";
         std::filesystem::rename(prj / "USER/SCREEN", prj / "USER/.SCREEN.cardstager-old");
         write_file(prj / ".LOGIC.cardstager-new/half.dat", "half");
         p.write = 5;
     },
     nullptr, nullptr, kMsgCopyFailed, End::OldKept, 5000},
    {"TmpfsWithRoom", "none, on a tmpfs with room", nullptr, "NAND", "true", kMsgCopyComplete, End::NewComplete,
     10000},
    {"TmpfsReadOnly", "the runtime tree is a read-only file system", nullptr, "NAND", "mount -o remount,ro \"$T\"",
     kMsgCopyFailed, End::OldKept, 10000},
    {"TmpfsFullMidFile", "the runtime tree fills up in the middle of the largest file", nullptr, "NAND",
     "mount -o remount,size=$(( $(df -k --output=used \"$T\" | tail -n1) + 256 ))k \"$T\"", kMsgCopyFailed,
     End::OldKept, 10000},
    {"TmpfsFullBetweenFiles", "the runtime tree runs out of inodes between two files", nullptr, "NAND",
     "mount -o remount,nr_inodes=$(( $(df --output=iused \"$T\" | tail -n1) + 4 )) \"$T\"", kMsgCopyFailed,
     End::OldKept, 10000},
    {"TmpfsCardReadOnly", "the runtime's card folder is a read-only file system", nullptr, "CFA00",
     "mount -o remount,ro \"$T\"", kMsgCopyFailed, End::OldKept, 10000},
};

// Every entry below root as "prefix/rel" with the size and a digest of a file.
std::vector<std::string> snapshot(const Path& root, const std::string& prefix = "")
{
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = prefix + fs::relative(it->path(), root).string();
        if (it->is_symlink()) out.push_back(rel + " -> link");
        else if (it->is_directory()) out.push_back(rel + "/");
        else {
            const std::string content = read_file(it->path());
            out.push_back(rel + " " + std::to_string(content.size()) + " bytes #" +
                          std::to_string(std::hash<std::string>{}(content)));
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

const std::string kComsys = config("[ComSystem]\r\nMaxDriverID=0\r\n");
const std::string kSystem = config("[Font]\r\nSelectedFontCount=0\r\n");

class FaultMatrix : public ::testing::TestWithParam<Row> {
protected:
    TempRoot root;
    Places at{root.path(), root / "rt", root / "new.vzj", root / "card-source"};
    Path prog = root / "prog";
    std::vector<std::string> old_tree, new_tree;

    void SetUp() override
    {
        fs::create_directories(prog);
        // The old project, with its card data and the runtime's INI, is in place.
        write_file(at.rt / "PanelRun.exe", "runtime");
        write_file(root / "old-card/data/a.txt", "old a");
        write_file(root / "old-card/file/keep.txt", "old keep");
        save(root / "old.vzj", {{"logic.dat", "old L"},
                                {"screen.dat", "old S"},
                                {"gone.dat", "only in the old project"},
                                {"COMSYS.CFG", kComsys},
                                {"SYSTEM.CFG", kSystem},
                                {"E00000.bin", settings_entry(u"PC/AT", vexa::u16((root / "old-card").string()))}});
        ASSERT_TRUE(copy_clean(root / "old.vzj", at.rt));
        write_file(at.rt / "NAND/PRJ001/USER/SCREEN/PanelRun.ini", "[Runtime]\r\nKept=1\r\n");
        old_tree = snapshot(at.rt);

        // The new project: more files than the old, one of them large, and card data.
        write_file(at.card_source / "data/a.txt", "new a");
        write_file(at.card_source / "data/b.txt", "new b");
        write_file(at.card_source / "file/c.txt", "new c");
        std::vector<Entry> e = {{"logic.dat", "new L"},
                                {"Lamp.bin", std::string(100 * 1024, 'L')},
                                {"screen.dat", std::string(512 * 1024, 'S')}};
        for (int i = 1; i <= 12; ++i) e.push_back({"s" + std::to_string(i) + ".dat", std::string(100, 'x')});
        e.push_back({"COMSYS.CFG", kComsys});
        e.push_back({"SYSTEM.CFG", kSystem});
        e.push_back({"E00000.bin", settings_entry(u"PC/AT", vexa::u16(at.card_source.string()))});
        save(at.project, e);

        // What a copy without a fault makes of the same tree.
        const Path ref = root / "reference";
        fs::copy(at.rt, ref, fs::copy_options::recursive);
        ASSERT_TRUE(copy_clean(at.project, ref));
        new_tree = snapshot(ref);
        ASSERT_NE(new_tree, old_tree);
    }

    static void save(const Path& p, const std::vector<Entry>& e) { write_file(p, vexa::as_chars(make_archive(e))); }

    void settle(CopyTool& tool, const Path& project, const Path& rt)
    {
        tool.settings().project = project.string();
        tool.settings().runtime = (rt / "PanelRun.exe").string();
        tool.settings().ini_delete = false;  // the runtime's INI is the user's: it must survive
    }

    bool copy_clean(const Path& project, const Path& rt)
    {
        Backends b;
        RecordingView view;
        CopyTool tool(b.env({}, prog), view);
        settle(tool, project, rt);
        return tool.copy();
    }

    Outcome run_in_process(const Row& row)
    {
        FaultyFiles files;
        if (row.plant) row.plant(files.plan, at);
        Backends b;
        RecordingView view;
        CopyTool tool(CopyEnv{files, b.dirs, b.lib, b.fan, b.cpu, {}, prog}, view);
        settle(tool, at.project, at.rt);
        Outcome o;
        const auto t0 = std::chrono::steady_clock::now();
        o.done = tool.copy();
        o.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        for (const auto& m : view.messages) o.boxes.push_back(m.text);
        o.tree = snapshot(at.rt);
        return o;
    }

    // The program itself, in a mount namespace of its own where the folder
    // `row.mount` of the runtime tree is a tmpfs holding the old files.
    Outcome run_on_tmpfs(const Row& row)
    {
        Outcome o;
        if (std::system("unshare -rm true >/dev/null 2>&1") != 0) {
            o.ran = false;
            return o;
        }
        const Path exe = prog / "cardstager", ns = root / "ns", target = at.rt / row.mount;
        fs::copy_file(Path(VEXA_BIN_DIR) / "cardstager", exe);
        write_file(prog / "cardstager.ini", "[RUNTIME_INI]\r\nDELETE=0\r\n[MODEL]\r\nCHECK=0\r\n");
        fs::create_directories(ns / "after");
        std::ofstream(ns / "run.sh") << "set -e\n"
                                     << "T='" << target.string() << "' D='" << ns.string() << "'\n"
                                     << "cp -a \"$T\" \"$D/seed\"\n"
                                     << "mount -t tmpfs tmpfs \"$T\"\n"
                                     << "cp -a \"$D/seed/.\" \"$T/\"\n"
                                     << row.make_faulty << "\n"
                                     << "set +e\n"
                                     << "t0=$(date +%s%N)\n"
                                     << "VEXA_UI=console LANG=C timeout " << (row.bound_ms + 999) / 1000 << " '"
                                     << exe.string() << "' copy --project '" << at.project.string()
                                     << "' --runtime '" << (at.rt / "PanelRun.exe").string() << "' >\"$D/log\" 2>&1\n"
                                     << "rc=$?\n"
                                     << "echo $(( ($(date +%s%N) - t0) / 1000000 )) >\"$D/ms\"\n"
                                     << "cp -a \"$T/.\" \"$D/after/\"\n"
                                     << "exit $rc\n";
        const int status = std::system(("unshare -rm sh " + (ns / "run.sh").string() + " >" +
                                        (ns / "sh.log").string() + " 2>&1")
                                           .c_str());
        o.done = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        o.log = read_file(ns / "sh.log") + read_file(ns / "log");
        o.ms = std::atoll(read_file(ns / "ms").c_str());
        std::istringstream lines(read_file(ns / "log"));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("[CardStager] ", 0) == 0) o.boxes.push_back(line.substr(13));
        // The rest of the tree from the disk, the mounted folder as the copy left it.
        const std::string inside = std::string(row.mount) + "/";
        for (const auto& entry : snapshot(at.rt))
            if (entry.rfind(inside, 0) != 0) o.tree.push_back(entry);
        o.tree.push_back(inside);
        for (const auto& entry : snapshot(ns / "after", inside)) o.tree.push_back(entry);
        std::sort(o.tree.begin(), o.tree.end());
        return o;
    }
};

TEST_P(FaultMatrix, EndsInTheOldOrTheNewProjectWhole)
{
    const Row& row = GetParam();
    const Outcome o = row.mount != nullptr ? run_on_tmpfs(row) : run_in_process(row);
    if (!o.ran) GTEST_SKIP() << "no mount namespace on this machine";
    std::printf("[  ROW     ] %-24s %-8s %5lld ms (bound %d ms)  fault: %s\n", row.name,
                row.end == End::OldKept ? "old kept" : "new", o.ms, row.bound_ms, row.fault);
    RecordProperty("elapsed_ms", std::to_string(o.ms));

    EXPECT_EQ(o.done, row.message == kMsgCopyComplete) << o.log;
    EXPECT_EQ(o.boxes, std::vector<std::string>{text(vexa::Language::English, row.message)}) << o.log;
    EXPECT_EQ(o.tree, row.end == End::OldKept ? old_tree : new_tree) << o.log;
    EXPECT_LE(o.ms, row.bound_ms);
}

INSTANTIATE_TEST_SUITE_P(Copy, FaultMatrix, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

}  // namespace
