// A folder that refuses to be opened for as long as the object lives, so that one test can say what
// the routes and the walks do with it in both builds. On the disk it takes mode 0, which binds
// only an account other than the administrator: as the administrator denied() is false and the
// test skips. On the file system in memory (denied_folder_memory.cpp) it is that file system's
// refusal of the folder's open, whoever runs the test.
#pragma once

#include <string>

namespace kestrow::testing {

class DeniedFolder {
 public:
  explicit DeniedFolder(std::string path);
  ~DeniedFolder();  // gives the folder its mode back, so that the scratch folder can go
  DeniedFolder(const DeniedFolder&) = delete;
  DeniedFolder& operator=(const DeniedFolder&) = delete;

  bool denied() const { return denied_; }

 private:
  std::string path_;
  bool denied_ = false;
};

}  // namespace kestrow::testing
