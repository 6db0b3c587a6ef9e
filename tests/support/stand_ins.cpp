#include "support/stand_ins.h"

#include "support/files.h"

namespace kestrow::testing {

void writeStandIn(const std::string& folder, const std::string& name, const std::string& body) {
  writeFile(folder + "/" + name, "#!/bin/sh\n" + body + "\n", 0755);
}

void writeRecordingStandIn(const std::string& folder, const std::string& name) {
  // "$0" is the script's own path, so the record lands beside it wherever the folder is.
  writeStandIn(folder, name, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$0.calls\"\necho --- >> \"$0.calls\"");
}

std::string recordedCalls(const std::string& folder, const std::string& name) {
  return readFile(folder + "/" + name + ".calls");
}

}  // namespace kestrow::testing
