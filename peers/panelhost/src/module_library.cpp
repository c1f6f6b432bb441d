/*
 * Opens a module's shared object with every symbol bound at load time and kept out of the global
 * namespace, then looks up its create and delete entry points. The handle stays open for the
 * object's lifetime and is closed by the destructor, so the module code stays mapped while the
 * object lives.
 */
#include "module_library.hpp"

#include <dlfcn.h>

namespace panelhost {

ModuleLibrary::~ModuleLibrary()
{
    if (handle_)
        ::dlclose(handle_);
}

bool ModuleLibrary::load(const std::string& path, std::string* error)
{
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        if (error)
            *error = ::dlerror();
        return false;
    }
    create_ = reinterpret_cast<LDT_NEW_FN>(::dlsym(handle_, LDT_NEW_SYMBOL));
    destroy_ = reinterpret_cast<LDT_DELETE_FN>(::dlsym(handle_, LDT_DELETE_SYMBOL));
    if (!create_ || !destroy_) {
        if (error)
            *error = path + ": the module's entry points are missing";
        return false;
    }
    return true;
}

}  // namespace panelhost
