/*
 * Makes a uniquely named folder with mkdtemp, and later deletes the named files before the folder,
 * since rmdir takes only an empty one.
 */
#include "work_dir.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

std::string make_work_dir(const std::string& prefix) {
    const std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable, null-terminated copy.
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    if (mkdtemp(path.data()) == nullptr) {
        std::perror("mkdtemp");
        return "";
    }
    return path.data();
}

void remove_work_dir(const std::string& dir, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        (void)std::remove((dir + "/" + name).c_str());
    }
    (void)rmdir(dir.c_str());
}
