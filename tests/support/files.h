// What tests read back from the file system, and the small fixtures they write, in the plainest
// form: no failure value, since a missing file is itself what many tests look for. Each is defined
// twice: files.cpp on the disk, files_memory.cpp on the file system in memory that the memory test
// build links in its place, so that a test written with these alone runs in both builds.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace kestrow::testing {

// The whole content of `path`; empty when it cannot be read.
std::string readFile(const std::string& path);

// Writes `content` to `path` (created or truncated) and gives it `mode`.
void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644);

// The permission bits (with set-id and sticky) of `path` itself, a link not followed; 0 when missing.
mode_t modeOf(const std::string& path);

// The folder `path` and every missing folder above it.
void makeFolders(const std::string& path);

// A link at `path` that holds `target`.
void makeLink(const std::string& target, const std::string& path);

// Gives what `path` names (a link followed) the modification time `seconds` (Unix time).
void setModTime(const std::string& path, std::int64_t seconds);

// Whether `path` itself (a link not followed) names anything.
bool exists(const std::string& path);

// Renames `from` to `to`, replacing what `to` names; removes `path`, anything but a folder that
// holds entries. Both throw when they fail: a fixture that is not what the test set up says nothing.
void renameItem(const std::string& from, const std::string& to);
void removeItem(const std::string& path);

// The folder that relative paths start from, and a change of it.
std::string workingFolder();
void changeWorkingFolder(const std::string& path);

}  // namespace kestrow::testing
