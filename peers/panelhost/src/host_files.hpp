// The runtime's file services over the storage folders. Paths arrive as native
// text of the module's language; they are matched without regard to letter
// case, short (8.3) names stand for long ones, and nothing outside the storage
// roots can be reached.
#pragma once

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "LdTransIf.h"

namespace panelhost {

// The 8.3 name of `name` among the names of its folder ("PROGRAM~1.TXT").
std::string shortName(const std::string& name, const std::vector<std::string>& siblings);
// "*" and "?" wildcards, letter case ignored; "*.*" matches every name.
bool wildcardMatch(const std::string& pattern, const std::string& name);

class HostFiles {
public:
    // The storage folders; an empty path stands for an absent storage.
    void setRoots(const std::vector<std::filesystem::path>& roots);
    void setJapanese(bool japanese) { japanese_ = japanese; }

    LdtFile open(const char* path, uint32_t mode);
    int32_t read(LdtFile file, void* buffer, uint32_t length);
    int32_t write(LdtFile file, const void* data, uint32_t length);
    int32_t seek(LdtFile file, int32_t offset, int origin);
    bool close(LdtFile file);
    int32_t size(LdtFile file);
    LdtFind findFirst(const char* pattern, LdtFindData* out);
    bool findNext(LdtFind find, LdtFindData* out);
    void findClose(LdtFind find);
    bool exists(const char* path);
    bool makeDirectory(const char* path);
    bool deleteTree(const char* path);
    bool getShortName(const char* path, char* out, uint32_t size);

    // A storage root as the module is given it: absolute, in native text;
    // false when the storage is absent or its path does not fit.
    bool rootText(const std::filesystem::path& root, char* out, uint32_t size) const;

    // Native text <-> UTF-8 of the host file system.
    std::string toUtf8(const char* native) const;
    bool toNative(const std::string& utf8, char* out, uint32_t size) const;
    // The real path for a module path; empty when it lies outside the roots.
    std::filesystem::path resolve(const char* native) const;

private:
    struct Find {
        std::vector<std::string> names;
        std::vector<bool> dirs;
        std::string folder;  // as the module wrote it, with a trailing separator
        std::size_t next = 0;
    };
    bool fillFind(Find& f, LdtFindData* out);
    bool inside(const std::filesystem::path& p) const;

    std::vector<std::filesystem::path> roots_;
    bool japanese_ = false;
    std::map<LdtFile, std::unique_ptr<std::FILE, int (*)(std::FILE*)>> files_;
    std::map<LdtFind, Find> finds_;
    int32_t next_ = 1;
};

}  // namespace panelhost
