#include "cardstager/copy_tool.hpp"

#include <algorithm>
#include <array>

#include "cardstager/checks.hpp"
#include "cardstager/staging.hpp"
#include "cardstager/strings.hpp"
#include "vexa/text.hpp"

namespace cardstager {

namespace {

constexpr char kE00000[] = "E00000.bin";
constexpr uint16_t kLayout = 2;
constexpr std::size_t kModelAt = 710, kModelUnits = 31;
constexpr std::size_t kCardAt = 896, kCardUnits = 206;
constexpr std::size_t kBlockEnd = 1308;  // the end of the card-data folder field
constexpr std::size_t kAnsiMax = 512;     // 511 bytes and the terminator
constexpr std::size_t kChunk = 64 * 1024;
constexpr char kHeaderName[] = "PHEADER.BIN";
constexpr char kOverrideName[] = "IPCIDCODE.DAT";

// Fills each "%s" in turn; user texts are never used as a format.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args)
{
    std::string out;
    auto arg = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's' && arg != args.end()) {
            out += *arg++;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// A UTF-16LE field of at most `units` code units, up to its NUL, in the ANSI code page.
std::string ansi_field(vexa::ByteSpan field, std::size_t units)
{
    std::u16string text = vexa::decode_utf16le(field.first(std::min(field.size(), units * 2)));
    if (const auto nul = text.find(u'\0'); nul != std::u16string::npos) text.resize(nul);
    std::array<char, kAnsiMax> buf{};
    const auto r = vexa::from_utf16(text, vexa::Codepage::Utf8, std::span<char>(buf));
    return std::string(buf.data(), r.written);
}

class WaitCursor {
public:
    explicit WaitCursor(CopyView& v) : v_(v) { v_.wait_cursor(true); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
    ~WaitCursor() { v_.wait_cursor(false); }

private:
    CopyView& v_;
};

}  // namespace

CopyTool::CopyTool(CopyEnv env, CopyView& view)
    : env_(std::move(env)),
      view_(view),
      paths_(env_.dirs, [this](const vexa::CaseAmbiguity& a) {
          std::string others;
          for (const auto& o : a.others) others += (others.empty() ? "\"" : ", \"") + o + "\"";
          view_.note("several entries in " + a.dir.string() + " match \"" + a.wanted + "\" ignoring case; using \"" +
                     a.chosen + "\", not " + others);
      })
{
}

std::string CopyTool::message(int id) const { return text(env_.lang, id); }

bool CopyTool::stop(int id, std::optional<Field> focus)
{
    view_.show_message(id, message(id));
    if (focus) view_.focus(*focus);
    return false;
}

void CopyTool::step()
{
    ++progress_;
    view_.set_progress(progress_);
}

bool CopyTool::copy()
{
    WaitCursor busy(view_);
    begin();
    const std::optional<Chosen> chosen = chosen_files();
    if (!chosen) return false;
    results_ = {};
    const std::optional<RuntimeTree> tree = runtime_folders(chosen->runtime);
    if (!tree) return false;
    if (env_.runtime_running && env_.runtime_running()) return stop(kMsgRuntimeRunning);

    auto src = env_.files.open_read(chosen->project);
    if (!src) return stop(kMsgCopyFailed, Field::Project);
    if (!archive_sound(*src) || !project_fits(*src, *tree)) return false;
    ProjectArchive archive(*src);
    const ProjectAnalysis analysis = analyse_project(archive);
    if (!analysis.proceed) return false;

    if (!write_project(archive, *tree, analysis.steps)) return stop(kMsgCopyFailed);
    view_.set_progress(analysis.steps);
    view_.show_message(kMsgCopyComplete, message(kMsgCopyComplete));
    return true;
}

void CopyTool::begin()
{
    paths_.forget_reports();
    progress_ = 0;
    view_.set_progress(0);
}

// The project and the runtime the settings name, resolved against the disk.
std::optional<CopyTool::Chosen> CopyTool::chosen_files()
{
    const auto refuse = [this](int id, Field field) {
        stop(id, field);
        return std::nullopt;
    };
    if (settings_.project.empty()) return refuse(kMsgSelectProject, Field::Project);
    const Path project = paths_.resolve(settings_.project).path;
    if (!env_.files.exists(project)) return refuse(kMsgNoProject, Field::Project);
    if (settings_.runtime.empty()) return refuse(kMsgCopyFailed, Field::Runtime);
    const Path runtime = paths_.resolve(settings_.runtime).path;
    if (!env_.files.exists(runtime)) {
        stop(kMsgCopyFailed, Field::Runtime);
        settings_.runtime = default_runtime(env_.program_dir);
        view_.set_runtime_path(settings_.runtime);
        return std::nullopt;
    }
    return Chosen{project, runtime};
}

// The main and card folders the runtime's INI names; none when the main one lies outside.
std::optional<RuntimeTree> CopyTool::runtime_folders(const Path& runtime)
{
    RuntimeTree tree = read_runtime_tree(paths_, runtime.parent_path());
    if (!tree.ini.exists)
        view_.note("no runtime INI at " + tree.ini.path.string() + "; the main and card folders take their defaults");
    if (tree.main_outside) {
        view_.show_message(kMsgMainOutside, fill(message(kMsgMainOutside), {tree.primary}));
        return std::nullopt;
    }
    results_.main_folder = tree.main.string();
    results_.card_folder = tree.card.string();
    return tree;
}

// Nothing is checked or touched before the whole archive is known to be sound; a foreign
// format tag is left to the checks, which refuse it in their own words.
bool CopyTool::archive_sound(ArchiveSource& src)
{
    ProjectArchive a(src);
    const ArchiveCheck c = check_archive(a);
    if (c.ok() || c.problem == ArchiveProblem::BadTag) return true;
    if (c.problem != ArchiveProblem::UnsafeName) return stop(kMsgCopyFailed);
    view_.show_message(kMsgUnsafeEntry, fill(message(kMsgUnsafeEntry), {c.name}));
    return false;
}

// The checks the settings ask for: the runtime has the project's drivers and fonts.
bool CopyTool::project_fits(ArchiveSource& src, const RuntimeTree& tree)
{
    if (settings_.driver_check) {
        ProjectArchive a(src);
        switch (check_drivers(a, env_.files, paths_, tree.main, results_.last_driver)) {
        case DriverCheck::Passed: break;
        case DriverCheck::Differ: return stop(kMsgDriversDiffer);
        case DriverCheck::TooOld: return stop(kMsgDriverOld);
        }
    }
    if (settings_.font_check) {
        ProjectArchive a(src);
        if (!check_fonts(a, env_.files, paths_, tree.main)) return stop(kMsgFontMissing);
    }
    return true;
}

// Everything is written beside the runtime's folders and swapped in only once all of it is
// on disk: a copy that fails before the swap leaves the old project whole.
bool CopyTool::write_project(ProjectArchive& archive, const RuntimeTree& tree, uint32_t steps)
{
    // Spellings found on disk are the ones the new folders take.
    const Path screen = path_below(paths_, tree.main, kScreenDir);
    const Path logic = path_below(paths_, tree.main, kLogicDir);
    const Path screen_ini = path_below(paths_, screen, kIniName);
    const Path parked_ini = path_below(paths_, tree.main, kParkedIni);
    Staging staging(env_.files);
    const Path new_logic = staging.folder_for(logic);
    const Path new_screen = staging.folder_for(screen);
    if (new_logic.empty() || new_screen.empty()) return false;

    view_.set_progress_range(steps);
    if (!unpack(archive, new_screen, new_logic)) return false;
    // The runtime's INI is kept; one the project brought under another spelling is replaced.
    const Path kept_ini = ini_to_keep(screen_ini, parked_ini);
    if (!kept_ini.empty() && !copy_file_into(env_.files, kept_ini, new_screen,
                                             paths_.folder(new_screen).name_for(screen_ini.filename().string())))
        return false;
    if (!results_.card_data_folder.empty() && !copy_card_data(staging, results_.card_data_folder, tree.card))
        return false;
    if (!write_header(archive, new_screen)) return false;
    if (!staging.commit()) return false;
    // An INI parked by a run that was cut off is back in the screen folder now.
    if (!kept_ini.empty() && kept_ini == parked_ini) env_.files.remove_tree(parked_ini);
    return true;
}

// The INI the new screen folder keeps: the screen folder's own, else one that a run cut off
// between its renames parked a folder up; empty when there is none or the settings drop it.
Path CopyTool::ini_to_keep(const Path& screen_ini, const Path& parked_ini) const
{
    if (settings_.ini_delete) return {};
    if (env_.files.exists(screen_ini)) return screen_ini;
    if (env_.files.exists(parked_ini)) return parked_ini;
    return {};
}

ProjectAnalysis CopyTool::analyse_project(ProjectArchive& a)
{
    if (!a.has_tag() || a.tag() != kArchiveTag || (a.status() & 1) != 0) {
        view_.show_message(kMsgProjectOpen, message(kMsgProjectOpen));
        return {};
    }
    // One step per entry, and room for the card data's two.
    const ProjectAnalysis entries{true, std::min<uint32_t>(a.has_count() ? a.count() : 0, UINT32_MAX - 2)};
    ArchiveEntry e;
    if (!a.find(kE00000, e)) return entries;

    std::array<std::byte, 4> head{};
    if (!a.read_content(e, 0, head)) return entries;
    uint16_t layout = 0, block = 0;
    vexa::load_le16(head, 0, layout);
    vexa::load_le16(head, 2, block);
    if (layout != kLayout) return entries;
    // A layout-2 entry too short for its settings block has broken model settings.
    vexa::Bytes settings(kBlockEnd - kModelAt);
    if (!a.read_content(e, uint64_t{block} + kModelAt, settings)) {
        view_.show_message(kMsgProjectOpen, message(kMsgProjectOpen));
        return {};
    }
    const vexa::ByteSpan s(settings);
    results_.model_name = ansi_field(s.subspan(0, kModelUnits * 2), kModelUnits);
    if (!check_model()) return {};

    const std::string stored = ansi_field(s.subspan(kCardAt - kModelAt, kCardUnits * 2), kCardUnits);
    if (stored.empty()) return entries;
    const Path folder = paths_.resolve(native_separators(stored)).path;
    if (env_.files.is_directory(folder)) {
        results_.card_data_folder = folder.string();
    } else if (auto chosen = view_.choose_folder(message(kMsgSelectCardFolder)); chosen && !chosen->empty()) {
        results_.card_data_folder = paths_.resolve(*chosen).path.string();
    } else {
        return entries;
    }
    return {true, entries.steps + 2};
}

bool CopyTool::check_model()
{
    if (!settings_.model_check) return true;
    ModelSources src{env_.files, path_below(paths_, env_.program_dir, kOverrideName), env_.library, env_.fan,
                     env_.cpu};
    const uint32_t code = identify_model(src);
    if (results_.model_name == model_compare_name(code)) return true;
    view_.show_message(kMsgModelMismatch, fill(message(kMsgModelMismatch), {results_.model_name, model_name(code)}));
    return false;
}

bool CopyTool::unpack(ProjectArchive& a, const Path& screen, const Path& logic)
{
    if (!a.has_tag() || a.tag() != kArchiveTag || !a.has_count()) return false;
    vexa::Bytes buf(kChunk);
    // Two entries differing only in case are one file, as on the original.
    vexa::CaseFolder screen_names = paths_.folder(screen), logic_names = paths_.folder(logic);
    for (uint32_t i = 0; i < a.count(); ++i) {
        ArchiveEntry e;
        if (a.entry(i, e) != EntryRead::Ok || !safe_entry_name(e.name)) return false;
        auto& names = e.name[0] == 'L' || e.name[0] == 'l' ? logic_names : screen_names;
        // The folders are new and every name is safe: a file that cannot be made or
        // written means the storage failed, and a project with a hole is no project.
        auto out = env_.files.create_in(names.dir(), names.name_for(e.name));
        if (!out) return false;
        for (uint64_t at = 0; at < e.size;) {
            const auto n = static_cast<std::size_t>(std::min<uint64_t>(kChunk, e.size - at));
            const auto chunk = vexa::MutableByteSpan(buf).first(n);
            if (!a.read_content(e, at, chunk)) return false;  // the archive changed under us
            if (!out->write(chunk)) return false;
            at += n;
        }
        if (!out->close()) return false;
        step();
    }
    return true;
}

bool CopyTool::copy_card_data(Staging& staging, const Path& from, const Path& to)
{
    if (!env_.files.make_directories(to)) return false;
    for (const char* sub : {"data", "file"}) {
        const Path src = path_below(paths_, from, sub), dst = path_below(paths_, to, sub);
        if (!env_.files.make_directories(dst)) return false;
        if (env_.files.is_directory(src)) {
            vexa::CaseFolder names = paths_.folder(dst);
            for (const auto& name : env_.files.list_files(src))
                if (!staging.copy_file(src / name, dst, names.name_for(name))) return false;
        }
        step();
    }
    return true;
}

bool CopyTool::write_header(ProjectArchive& a, const Path& screen)
{
    vexa::Bytes header(kHeaderSize);
    if (!a.read_header(header)) return false;
    auto out = env_.files.create_in(screen, paths_.match(screen, kHeaderName).value_or(kHeaderName));
    if (!out) return false;
    const bool wrote = out->write(header);
    return out->close() && wrote;
}

}  // namespace cardstager
