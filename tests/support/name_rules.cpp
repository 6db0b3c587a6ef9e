#include "support/name_rules.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace kestrow::testing {

namespace {

// Creates `path` as a new empty file; false when the system refuses it.
bool create(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// True when `folder` lists an entry named exactly `name`.
bool listed(const std::string& folder, const std::string& name) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) return false;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (name == entry->d_name) return true;
  }
  return false;
}

NameRules probe(const std::string& folder) {
  NameRules rules;
  const std::string lower = folder + "/.kestrow-name-probe";
  if (create(lower)) {
    struct stat st;
    rules.caseSensitive = ::lstat((folder + "/.KESTROW-NAME-PROBE").c_str(), &st) != 0;
    ::unlink(lower.c_str());
  }
  // HFS+ takes such a name but stores it percent-escaped, so the name must also read back as written.
  const std::string byteName = ".kestrow-name-probe-\xFF";
  const std::string bytes = folder + "/" + byteName;
  const bool created = create(bytes);
  rules.anyBytes = created && listed(folder, byteName);
  if (created) ::unlink(bytes.c_str());
  return rules;
}

}  // namespace

NameRules nameRulesOf(const std::string& folder) {
  static std::mutex lock;
  static std::map<dev_t, NameRules> known;
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return probe(folder);
  std::lock_guard<std::mutex> held(lock);
  auto found = known.find(st.st_dev);
  if (found == known.end()) found = known.emplace(st.st_dev, probe(folder)).first;
  return found->second;
}

void noteLeftOut(const std::string& what, const std::string& why) {
  std::printf("[   NOTE   ] left out %s: %s\n", what.c_str(), why.c_str());
}

}  // namespace kestrow::testing
