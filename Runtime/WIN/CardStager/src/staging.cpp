/*
 * Replaces whole folders and single files so that each change lands by rename. folder_for clears
 * leftovers and records a Swap with a hidden staged name and a hidden aside name beside each
 * target, and returns the staged folder for filling. copy_file writes a file under a numbered
 * temporary name in its folder and records the rename it needs. commit syncs the staged folders,
 * swaps them in one by one and undoes every swap if any rename fails; only after that does it drop
 * the old folders and rename the pending files. The destructor undoes swaps that commit never kept
 * and removes staged folders and temporaries that were not renamed in.
 */
#include "cardstager/staging.hpp"

#include <set>

namespace cardstager {

Staging::~Staging()
{
    // Before commit sets committed_, any folder already swapped in goes back, so a Staging dropped
    // mid-way leaves the targets as they were.
    if (!committed_) undo_swaps();
    for (const auto& s : swaps_)
        if (!s.in_done) files_.remove_tree(s.staged);
    for (const auto& f : files_pending_) files_.remove_tree(f.temp);  // gone already once renamed
}

Path Staging::folder_for(const Path& target)
{
    const Path parent = target.parent_path();
    const std::string name = target.filename().string();
    // Hidden names that no case-blind lookup of the target's own name can match.
    Swap s{target, parent / ("." + name + ".cardstager-new"), parent / ("." + name + ".cardstager-old")};
    if (!files_.make_directories(parent)) return {};
    // With no target but an aside folder present, the aside copy becomes the target again before
    // the cleanup below deletes it.
    if (!files_.exists(target) && files_.is_directory(s.aside)) files_.rename(s.aside, target);
    files_.remove_tree(s.staged);
    files_.remove_tree(s.aside);
    swaps_.push_back(s);
    // The Swap is recorded before this can fail, so the destructor still removes whatever was
    // made.
    if (!files_.make_directories(s.staged)) return {};
    return s.staged;
}

bool Staging::copy_file(const Path& src, const Path& dir, const std::string& name)
{
    // Numbered by the count of pending files, so names never clash in one folder: the first file
    // becomes ".cardstager-0.new", the second ".cardstager-1.new".
    const std::string temp = ".cardstager-" + std::to_string(files_pending_.size()) + ".new";
    files_pending_.push_back({dir / temp, dir / name});
    return copy_file_into(files_, src, dir, temp);
}

bool Staging::swap_folders()
{
    for (auto& s : swaps_) {
        if (files_.exists(s.target)) {
            if (!files_.rename(s.target, s.aside)) return false;
            s.aside_done = true;
        }
        if (!files_.rename(s.staged, s.target)) return false;
        s.in_done = true;
    }
    return true;
}

void Staging::undo_swaps()
{
    for (auto it = swaps_.rbegin(); it != swaps_.rend(); ++it) {
        // Walks in reverse so later swaps are undone first, and a target moves back to its staged
        // name before its aside copy is restored.
        if (it->in_done && files_.rename(it->target, it->staged)) it->in_done = false;
        // The aside copy is restored only once the target name is free again (in_done false); if
        // that first rename failed, the aside copy is left in place.
        if (it->aside_done && !it->in_done && files_.rename(it->aside, it->target)) it->aside_done = false;
    }
}

bool Staging::commit()
{
    for (const auto& s : swaps_)
        if (!files_.sync_dir(s.staged)) return false;
    if (!swap_folders()) {
        undo_swaps();
        return false;
    }
    committed_ = true;  // the new folders are in place: nothing goes back from here
    bool ok = true;
    for (const auto& s : swaps_) {
        // The sync runs before "&& ok", so one failure does not skip the syncs that follow.
        ok = files_.sync_dir(s.target.parent_path()) && ok;
        files_.remove_tree(s.aside);
    }
    // Each file replaces its target whole; a rename that fails leaves that target as it was.
    std::set<Path> dirs;
    for (const auto& f : files_pending_) {
        ok = files_.rename(f.temp, f.target) && ok;
        dirs.insert(f.target.parent_path());
    }
    for (const auto& d : dirs) ok = files_.sync_dir(d) && ok;
    return ok;
}

}  // namespace cardstager
