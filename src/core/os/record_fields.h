// Reading a fixed-width field out of the bytes of a record that a kernel lays out for export (the
// socket lists of macOS, Linux's socket-diagnostics records): copied out, so that no alignment is
// assumed. The caller has checked that the field lies within the bytes.
#pragma once

#include <cstddef>
#include <cstring>
#include <span>

namespace kestrow::sys::detail {

template <typename Value>
Value fieldAt(std::span<const char> record, std::size_t offset) {
  Value value;
  std::memcpy(&value, record.data() + offset, sizeof value);
  return value;
}

}  // namespace kestrow::sys::detail
