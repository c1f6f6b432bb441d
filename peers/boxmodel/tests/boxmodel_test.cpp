#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "boxmodel/exports.hpp"
#include "boxmodel/processor_name.hpp"

namespace fs = std::filesystem;

namespace {

// Makes a unique temporary folder with mkdtemp, exports it as VEXA_ROOT and removes the whole tree
// on destruction; put writes a state file under its boxmodel folder.
struct Root {
    fs::path path;
    Root()
    {
        std::string t = (fs::temp_directory_path() / "boxmodel-XXXXXX").string();
        path = ::mkdtemp(t.data());
        ::setenv("VEXA_ROOT", path.c_str(), 1);
        fs::create_directories(path / "boxmodel");
    }
    ~Root() { fs::remove_all(path); }
    // The temporary ofstream is flushed and closed at the end of the statement, so the file is
    // complete before the next library call.
    void put(const char* name, const char* text) { std::ofstream(path / "boxmodel" / name) << text; }
};

template <typename Fn>
Fn sym(void* h, const char* name)
{
    // dlsym returns void*, and the cast makes it callable; a missing symbol gives null, which the
    // ASSERT below catches.
    return reinterpret_cast<Fn>(::dlsym(h, name));
}

}  // namespace

TEST(ProcessorName, FirstModelNameLine)
{
    // Only the first of the two model name lines counts, and the tab before the colon is trimmed
    // away.
    EXPECT_EQ(boxmodel::model_name_from_cpuinfo("processor\t: 0\nmodel name\t: Intel(R) CPU @ 2.40GHz\nmodel name : b\n"),
              "Intel(R) CPU @ 2.40GHz");
    EXPECT_EQ(boxmodel::model_name_from_cpuinfo("processor : 0\nBogoMIPS : 50\n"), std::nullopt);
    EXPECT_EQ(boxmodel::model_name_from_cpuinfo(""), std::nullopt);
    EXPECT_EQ(boxmodel::read_processor_name("/nonexistent/cpuinfo"), std::nullopt);
}

TEST(StandIns, ModelAndFanLibrariesAnswerFromFiles)
{
    Root root;
    // RTLD_NOW resolves every symbol at load, so a broken library fails here and dlerror explains
    // why.
    void* model = ::dlopen((fs::path(VEXA_BIN_DIR) / boxmodel::kModelLibrary).c_str(), RTLD_NOW | RTLD_LOCAL);
    void* fan = ::dlopen((fs::path(VEXA_BIN_DIR) / boxmodel::kFanLibrary).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(model, nullptr) << ::dlerror();
    ASSERT_NE(fan, nullptr) << ::dlerror();
    auto open = sym<int (*)()>(model, "OpenBoxModel");
    auto get = sym<int (*)(const char*, int)>(model, "GetBoxModelCode");
    auto close = sym<void (*)()>(model, "CloseBoxModel");
    auto get_fan = sym<int (*)(int, int32_t*)>(fan, "GetCurrentFan");
    ASSERT_TRUE(open && get && close && get_fan && sym<int (*)()>(fan, "OpenDrv") && sym<int (*)()>(fan, "CloseDrv"));

    EXPECT_EQ(open(), 0);  // no identity file: not ready
    int32_t v = 7;
    EXPECT_EQ(get_fan(2, &v), 0);

    // The CRLF is stripped on read, so the stored identity is exactly 16 characters long.
    root.put("identity", "TORVELL QM-9565E\r\n");
    root.put("fan", "3\n");
    ASSERT_NE(open(), 0);
    EXPECT_NE(get("TORVELL QM-9565E", 16), 0);
    EXPECT_EQ(get("TORVELL QM-9565E", 15), 0);  // the length counts
    EXPECT_EQ(get("TORVELL QM-9564E", 16), 0);
    close();
    // Closing forgets the identity, so even the correct text now fails.
    EXPECT_EQ(get("TORVELL QM-9565E", 16), 0);
    // The fan library keeps no state and rereads its file on each call, so it answers without
    // OpenDrv.
    EXPECT_NE(get_fan(2, &v), 0);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(get_fan(1, &v), 0);
    // Non-numeric text makes the call fail.
    root.put("fan", "fast");
    EXPECT_EQ(get_fan(2, &v), 0);
    ::dlclose(model);
    ::dlclose(fan);
}
