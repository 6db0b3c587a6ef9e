#include "files/content_check.h"

namespace kestrow::files {

ContentVerdict judgeOpenedContent(sys::ItemKind kind, bool onlyInCloud) {
  if (kind == sys::ItemKind::stream) return ContentVerdict::notRegular;
  // A read would have to download it, which the system refuses this process (EDEADLK) part way or
  // at once: refused now, with the reason an open refused for it gives.
  if (kind == sys::ItemKind::file && onlyInCloud) return ContentVerdict::inCloud;
  return ContentVerdict::serve;
}

}  // namespace kestrow::files
