// A folder of the test's own, made empty when the object is made and removed, with everything in it,
// when the object goes. Tests put their fixture trees, stand-in commands and homes in one.
#pragma once

#include <string>
#include <string_view>

namespace kestrow::testing {

class ScratchFolder {
 public:
  // Makes a new folder named after `purpose` (with a unique ending) in `base`; throws when it cannot.
  explicit ScratchFolder(std::string_view purpose = "test", std::string_view base = "/tmp");
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }
  // The path of `relative` inside the folder.
  std::string at(std::string_view relative) const { return path_ + "/" + std::string(relative); }

 private:
  std::string path_;
};

}  // namespace kestrow::testing
