#include "support/name_rules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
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

NameRules probe(const std::string& folder) {
  NameRules rules;
  const std::string lower = folder + "/.kestrow-name-probe";
  if (create(lower)) {
    struct stat st;
    rules.caseSensitive = ::lstat((folder + "/.KESTROW-NAME-PROBE").c_str(), &st) != 0;
    ::unlink(lower.c_str());
  }
  const std::string bytes = folder + "/.kestrow-name-probe-\xFF";
  rules.anyBytes = create(bytes);
  if (rules.anyBytes) ::unlink(bytes.c_str());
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
