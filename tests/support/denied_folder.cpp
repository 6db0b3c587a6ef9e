#include "support/denied_folder.h"

#include <sys/stat.h>
#include <unistd.h>

namespace kestrow::testing {

DeniedFolder::DeniedFolder(std::string path) : path_(std::move(path)) {
  denied_ = ::geteuid() != 0 && ::chmod(path_.c_str(), 0) == 0;
}

DeniedFolder::~DeniedFolder() {
  if (denied_) ::chmod(path_.c_str(), 0755);
}

}  // namespace kestrow::testing
