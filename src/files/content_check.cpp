#include "files/content_check.h"

#include <sys/stat.h>

namespace kestrow::files {

ContentVerdict judgeOpenedContent(mode_t mode, bool onlyInCloud) {
  if (S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode)) return ContentVerdict::notRegular;
  // A read would have to download it, which the system refuses this process (EDEADLK) part way or
  // at once: refused now, with the reason an open refused for it gives.
  if (S_ISREG(mode) && onlyInCloud) return ContentVerdict::inCloud;
  return ContentVerdict::serve;
}

}  // namespace kestrow::files
