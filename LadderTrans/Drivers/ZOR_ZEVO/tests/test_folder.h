// A fresh folder for the running test, named after it and the process, so
// that tests run side by side never share one.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace ldthost {

// Empties or makes "<temp>/<prefix>-<test>-<pid>"; the caller removes it.
inline std::filesystem::path FreshTestFolder(const std::string& prefix)
{
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(test.begin(), test.end(), '/', '-');  // a parameterised test's name
    const std::filesystem::path folder =
        std::filesystem::path(::testing::TempDir()) / (prefix + "-" + test + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace ldthost
