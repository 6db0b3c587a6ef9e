// runningPlatform on Windows: the processor of the system itself (not the one a 32-bit or emulated
// process is shown), as GetNativeSystemInfo reports it.
#include <windows.h>

#include "support/expected_texts.h"

namespace kestrow::testing {

std::string runningPlatform() {
  SYSTEM_INFO system{};
  ::GetNativeSystemInfo(&system);
  std::string arch;
  if (system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64) arch = "amd64";
  if (system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM64) arch = "arm64";
  return "windows/" + arch;
}

}  // namespace kestrow::testing
