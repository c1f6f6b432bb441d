// A ladder transfer module loaded from its shared object.
#pragma once

#include <string>

#include "LdTransIf.h"

namespace panelhost {

class ModuleLibrary {
public:
    ModuleLibrary() = default;
    ~ModuleLibrary();
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    // false with the loader's reason when the file or an entry point is missing.
    bool load(const std::string& path, std::string* error);
    LDT_NEW_FN create() const { return create_; }
    LDT_DELETE_FN destroy() const { return destroy_; }

private:
    void* handle_ = nullptr;
    LDT_NEW_FN create_ = nullptr;
    LDT_DELETE_FN destroy_ = nullptr;
};

}  // namespace panelhost
