// Which files "/read" and "/hash" send the content of, once opened: a pure decision over the
// file's type and where its content lies, so that every case is tested apart from the file system.
// A refusal comes before the status is sent, so that no reply of 200 ever stops short for it.
#pragma once

#include "core/os/sys.h"

namespace kestrow::files {

enum class ContentVerdict {
  serve,
  notRegular,  // a pipe, socket or character device: reading it may never reach an end
  inCloud,     // a regular file whose content a file provider keeps only in the cloud (macOS)
};

// The verdict on an opened item of kind `kind`, whose content lies only in the cloud when
// `onlyInCloud`. A folder is served: its reading fails at once, into an empty body.
ContentVerdict judgeOpenedContent(sys::ItemKind kind, bool onlyInCloud);

}  // namespace kestrow::files
