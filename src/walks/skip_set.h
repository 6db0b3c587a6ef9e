// The set of system and tool folder names that walks skip (`skipDirs`), and the skip test. The set
// is a constant; the test lower-cases a name by simple Unicode case mapping (bad bytes as U+FFFD)
// and compares bytes exactly. Safe from any thread.
#pragma once

#include <array>
#include <string_view>

namespace kestrow::walks {

inline constexpr auto skipDirs = std::to_array<std::string_view>({
    "windows",      "program files", "program files (x86)", "programdata", "$recycle.bin",
    "system volume information", "appdata", "recovery", "$winreagent", "perflogs",
    "node_modules", ".git",          ".cache",              ".npm",        "system",
    "private",      ".trash",        "caches",
});

// True when the folder name, lower-cased, is a member of skipDirs.
bool isSkippedFolder(std::string_view name);

}  // namespace kestrow::walks
