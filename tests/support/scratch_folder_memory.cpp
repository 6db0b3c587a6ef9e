// Scratch folders on the file system in memory, which the memory test build links in place of
// scratch_folder.cpp.
#include <atomic>
#include <stdexcept>
#include <string>

#include "core/os/sys.h"
#include "support/scratch_folder.h"

namespace kestrow::testing {

namespace {

// Removes `path` and everything below it; best effort, as the disk's twin.
void removeAll(const std::string& path) {
  auto meta = sys::lstat(path);
  if (!meta) return;
  if (meta->kind != sys::ItemKind::folder) {
    (void)sys::unlink(path);
    return;
  }
  if (auto folder = sys::openFolder(path, sys::FinalLink::refuse)) {
    if (auto entries = sys::readFolderEntries(folder->get(), path)) {
      for (const auto& entry : *entries) removeAll(path + "/" + entry.name);
    }
  }
  (void)sys::rmdir(path);
}

}  // namespace

ScratchFolder::ScratchFolder(std::string_view purpose, std::string_view base) {
  static std::atomic<unsigned> made{0};
  const std::string pattern = std::string(base) + "/kestrow-" + std::string(purpose) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = pattern + std::to_string(made++);
    auto created = sys::mkdir(candidate, 0700);
    if (created) {
      path_ = std::move(candidate);
      return;
    }
    if (created.error().kind != ErrorKind::exists) {
      throw std::runtime_error("cannot make a scratch folder " + candidate + ": " + created.error().text());
    }
  }
  throw std::runtime_error("cannot make a scratch folder " + pattern + "N: every name is taken");
}

ScratchFolder::~ScratchFolder() { removeAll(path_); }

}  // namespace kestrow::testing
