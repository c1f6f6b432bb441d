/*
 * Binds the model and fan interfaces to shared libraries loaded at run time and reads the
 * processor name through another module. LoadedModelLibrary keeps its handle and two entry points
 * between open and close, so is_identity answers only in between; LoadedFanSensor loads, opens,
 * reads and releases its library within one call. Library paths are looked up as companions of the
 * program folder.
 */
#include "cardstager/model_linux.hpp"

#include <dlfcn.h>

#include <system_error>

#include "boxmodel/exports.hpp"
#include "boxmodel/processor_name.hpp"
#include "vexa/companions.hpp"

namespace cardstager {

namespace {

template <typename Fn>
Fn symbol(void* handle, const char* name)
{
    return reinterpret_cast<Fn>(::dlsym(handle, name));  // NOLINT: the loader hands back untyped entry points
}

// Owns one dlopen handle for a scope; copying is deleted so the handle is closed once.
class Library {
public:
    explicit Library(const Path& p) : h_(::dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library()
    {
        if (h_ != nullptr) ::dlclose(h_);
    }
    void* get() const { return h_; }

private:
    void* h_;
};

}  // namespace

LoadedModelLibrary::~LoadedModelLibrary() { close(); }

bool LoadedModelLibrary::open()
{
    // Calling open again first releases any library already loaded.
    close();
    handle_ = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) return false;
    auto open_fn = symbol<int (*)()>(handle_, "OpenBoxModel");
    get_ = symbol<int (*)(const char*, int)>(handle_, "GetBoxModelCode");
    close_ = symbol<void (*)()>(handle_, "CloseBoxModel");
    // close_ is cleared first so the library's close entry is never called for a session its open
    // entry did not start.
    if (open_fn == nullptr || get_ == nullptr || open_fn() == 0) {
        close_ = nullptr;
        close();
        return false;
    }
    return true;
}

bool LoadedModelLibrary::is_identity(std::string_view text)
{
    if (get_ == nullptr) return false;
    const std::string s(text);
    return get_(s.c_str(), static_cast<int>(s.size())) != 0;
}

void LoadedModelLibrary::close()
{
    // The close entry lives inside the library, so it must run before dlclose unloads it.
    if (close_ != nullptr) close_();
    close_ = nullptr;
    get_ = nullptr;
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = nullptr;
}

std::optional<int32_t> LoadedFanSensor::read_fan()
{
    Library lib(path_);
    if (lib.get() == nullptr) return std::nullopt;
    auto open_fn = symbol<int (*)()>(lib.get(), "OpenDrv");
    auto fan_fn = symbol<int (*)(int, int32_t*)>(lib.get(), "GetCurrentFan");
    auto close_fn = symbol<int (*)()>(lib.get(), "CloseDrv");
    // When the open entry fails, the library is only unloaded as lib leaves scope.
    if (open_fn == nullptr || fan_fn == nullptr || open_fn() == 0) return std::nullopt;
    int32_t value = 0;
    const bool ok = fan_fn(2, &value) != 0;
    if (close_fn != nullptr) close_fn();
    if (!ok) return std::nullopt;
    return value;
}

std::optional<std::string> SystemProcessorInfo::name() { return boxmodel::read_processor_name(); }

namespace {
// Beside the program, else in the installed layout; named beside it when nowhere.
Path library_path(const Path& program_dir, const char* name)
{
    Path found = vexa::find_companion(name, program_dir);
    // An unfound library still gets a path beside the program, so the later load fails there
    // rather than on an empty path.
    return found.empty() ? program_dir / name : found;
}
}  // namespace

Path model_library_path(const Path& program_dir) { return library_path(program_dir, boxmodel::kModelLibrary); }
Path fan_library_path(const Path& program_dir) { return library_path(program_dir, boxmodel::kFanLibrary); }

Path program_file() { return vexa::program_file(); }

Path program_folder() { return program_file().parent_path(); }

}  // namespace cardstager
