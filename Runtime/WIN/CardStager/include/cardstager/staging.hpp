// A copy whose files the runtime never sees half written. Every file is written under a
// name of its own beside where it belongs, on the same file system, and put in
// place by renames only after all of it was written and flushed: a copy that
// stops before commit, or in its folder swaps, leaves the runtime's tree as it
// was. Once the folders are swapped in there is no way back, and each file is
// renamed over its target on its own: one whose rename fails stays as it was
// beside the new folders.
#pragma once

#include <string>
#include <vector>

#include "cardstager/file_ops.hpp"

namespace cardstager {

class Staging {
public:
    explicit Staging(FileOps& files) : files_(files) {}
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;
    // Whatever was not committed is removed; the targets stay untouched.
    ~Staging();

    // A new empty folder beside `target` that replaces it at commit; empty on
    // failure. A folder set aside by a run that was cut off between its two
    // renames is put back first.
    Path folder_for(const Path& target);

    // Copies src to dir/name under a name of its own until commit; false on
    // any failure.
    bool copy_file(const Path& src, const Path& dir, const std::string& name);

    // Puts everything in place: each folder swapped with its target (the old
    // one removed afterwards), then each file renamed over its target. A
    // folder swap that fails undoes the swaps before it; a flush or a file's
    // rename that fails after them is only reported (false).
    bool commit();

private:
    struct Swap {
        Path target, staged, aside;
        bool aside_done = false, in_done = false;
    };
    struct Pending {
        Path temp, target;
    };
    bool swap_folders();
    void undo_swaps();

    FileOps& files_;
    std::vector<Swap> swaps_;
    std::vector<Pending> files_pending_;
    bool committed_ = false;
};

}  // namespace cardstager
