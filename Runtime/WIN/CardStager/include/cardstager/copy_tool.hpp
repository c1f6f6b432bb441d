// The copy dialog's logic without widgets: the settings it carries, the COPY
// sequence, the project analysis and the model check. Front-ends draw the
// dialog and forward clicks; everything the user sees goes through CopyView.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "cardstager/archive.hpp"
#include "cardstager/file_ops.hpp"
#include "cardstager/model.hpp"
#include "cardstager/runtime_tree.hpp"
#include "cardstager/settings.hpp"
#include "vexa/lang.hpp"

namespace cardstager {

enum class Field { Project, Runtime };

class CopyView {
public:
    virtual ~CopyView() = default;
    // A box with the caption "CardStager" and an OK button.
    virtual void show_message(int id, const std::string& text) = 0;
    virtual std::optional<std::string> choose_folder(const std::string& title) = 0;
    virtual void set_progress_range(uint32_t max) = 0;
    virtual void set_progress(uint32_t pos) = 0;
    virtual void focus(Field f) = 0;
    virtual void set_runtime_path(const std::string& path) = 0;
    virtual void wait_cursor(bool on) = 0;
    // A line for the console: what the copy found on disk that the user may
    // not expect (an ambiguous spelling, a missing runtime INI).
    virtual void note(const std::string& text) = 0;
};

struct CopyEnv {
    FileOps& files;
    vexa::DirectoryView& dirs;  // what paths resolve against
    ModelLibrary& library;
    FanSensor& fan;
    ProcessorInfo& cpu;
    std::function<bool()> runtime_running;  // a runtime window exists
    Path program_dir;
    vexa::Language lang = vexa::Language::English;
};

// Texts a run hands back; cleared at the start of each COPY.
struct CopyResults {
    std::string main_folder, card_folder, card_data_folder, model_name, last_driver;
};

// What the analysis of a project found.
struct ProjectAnalysis {
    bool proceed = false;  // false: the copy stops here, the reason shown
    uint32_t steps = 0;    // the copy's progress steps: one per entry, two more with card data
    bool operator==(const ProjectAnalysis&) const = default;
};

class Staging;

class CopyTool {
public:
    CopyTool(CopyEnv env, CopyView& view);
    CopyTool(const CopyTool&) = delete;
    CopyTool& operator=(const CopyTool&) = delete;

    Settings& settings() { return settings_; }
    const CopyResults& results() const { return results_; }
    uint32_t progress() const { return progress_; }

    // The whole COPY sequence; true when "Copying complete." was shown.
    bool copy();

    // Parts of the sequence, open for tests.
    ProjectAnalysis analyse_project(ProjectArchive& a);
    bool check_model();

private:
    struct Chosen {
        Path project, runtime;
    };
    // The steps of copy() in order; each that fails has shown why.
    void begin();
    std::optional<Chosen> chosen_files();
    std::optional<RuntimeTree> runtime_folders(const Path& runtime);
    bool archive_sound(ArchiveSource& src);
    bool project_fits(ArchiveSource& src, const RuntimeTree& tree);
    bool write_project(ProjectArchive& archive, const RuntimeTree& tree, uint32_t steps);

    bool stop(int id, std::optional<Field> focus = std::nullopt);
    void step();
    bool unpack(ProjectArchive& a, const Path& screen, const Path& logic);
    Path ini_to_keep(const Path& screen_ini, const Path& parked_ini) const;
    bool copy_card_data(Staging& staging, const Path& from, const Path& to);
    bool write_header(ProjectArchive& a, const Path& screen);
    std::string message(int id) const;

    CopyEnv env_;
    CopyView& view_;
    vexa::CasePaths paths_;
    Settings settings_;
    CopyResults results_;
    uint32_t progress_ = 0;
};

}  // namespace cardstager
