// A denied folder on the file system in memory, which the memory test build links in place of
// denied_folder.cpp. The refusal lasts until the file system is reset at the next test's start.
#include "core/os/memory/memory_files.h"
#include "support/denied_folder.h"

namespace kestrow::testing {

DeniedFolder::DeniedFolder(std::string path) : path_(std::move(path)) {
  denied_ = sys::memory::denyOpening(path_).has_value();
}

DeniedFolder::~DeniedFolder() = default;

}  // namespace kestrow::testing
