// The one loop behind walk(), over a folder source. The loop decides everything the visit step
// sees: the root read as given, pre-order in the order of each folder's names, the path-length
// limit, folder or not, error items, what a skip or a stop ends, and the polls for an abandoned
// walk. The source only reads: a folder's names, a name's metadata, and it drops what the walk
// will not enter. InlineSource reads on the walking thread; ReadAheadSource has helper threads
// read ahead of it. The loop calls its source on the walking thread alone.
//
// A source addresses the folders on the path from the root by their level (the root is 0) and
// provides:
//   Source(const WalkOptions&, extra...)
//   listRoot(path, prefix, readRelative) -> std::expected<void, Error>   lists level 0
//   startReadingAhead()                     called once the walk enters the root
//   names(level) -> const sys::FolderNames&  sorted; valid until that level is left
//   prefix(level) -> const std::string&     what the folder's children's names are appended to
//   metadata(level, index, path) -> NameMetadata          for a name that is not a known folder
//   listChild(level, index, path) -> std::expected<void, Error>   lists the name as level + 1
//   leave(level, cutShort)                  the walk is done with the folder; cutShort when it
//                                           did not enter it or a skip ended its visit
// A listing that fails for want of a descriptor, after the source let go of what it holds and
// waited, ends the walk with that failure: a folder passed over for it would leave a partial
// result that looks whole.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/os/error.h"
#include "core/os/sys.h"
#include "core/os/wire_paths.h"
#include "walks/folder_source.h"
#include "walks/walk.h"
#include "walks/walk_rules.h"

namespace kestrow::walks {

template <typename Source>
class WalkLoop {
 public:
  template <typename... SourceArgs>
  WalkLoop(const VisitStep& visit, const WalkOptions& options, SourceArgs&&... sourceArgs)
      : visit_(visit), options_(options), source_(options, std::forward<SourceArgs>(sourceArgs)...) {}

  std::expected<Outcome, Error> run(std::string_view root) {
    const std::string rootPath(root);
    WalkItem item{.path = rootPath, .name = rootName(root)};
    // The root is read as given: a link there is an item of its own, never followed.
    auto st = sys::lstat(rootPath);
    if (!st) {
      item.error = &st.error();
      return visit_(item);
    }
    item.isDir = st->kind == sys::ItemKind::folder;
    item.hasMetadata = true;
    item.size = st->size;
    item.modTime = st->modSeconds;
    if (!item.isDir) return visit_(item);

    auto listed = source_.listRoot(rootPath, wire::childPrefix(wire::clean(root)), !hasParentElement(root));
    if (!listed && outOfDescriptors(listed.error())) return std::unexpected(std::move(listed.error()));
    if (!listed) item.error = &listed.error();
    Outcome outcome = visit_(item);
    if (item.error || outcome != Outcome::proceed) return outcome;

    source_.startReadingAhead();
    next_.assign(1, 0);
    while (!next_.empty()) {
      const std::size_t level = next_.size() - 1;
      const sys::FolderNames& names = source_.names(level);
      if (next_[level] == names.names.size()) {
        leave(false);
        continue;
      }
      const std::size_t index = next_[level]++;
      childPath_.assign(source_.prefix(level)).append(names.view(names.names[index]));
      if (options_.abandoned && ++items_ % abandonPollItems == 0 && options_.abandoned()) return Outcome::stop;
      outcome = visitChild(level, index);
      if (failure_) return std::unexpected(std::move(*failure_));
      if (outcome == Outcome::stop) return outcome;
      if (outcome == Outcome::skip) {  // a non-folder's skip ends its folder's visit
        leave(true);
        if (next_.empty()) return outcome;
      }
    }
    return Outcome::proceed;
  }

 private:
  // Visits the child `index` of the folder at `level`, whose path is in childPath_. Returns stop, a
  // non-folder's skip (which ends its folder's visit), or proceed; a folder to enter is entered.
  Outcome visitChild(std::size_t level, std::size_t index) {
    const sys::FolderNames& names = source_.names(level);
    const auto& name = names.names[index];
    WalkItem item{.path = childPath_, .name = names.view(name)};

    // Read by full path, the item would be refused as too long; it is left out the same way when
    // read relative to its folder.
    if (!childPathFits(source_.prefix(level).size(), name.length)) return visitFailed(item, sysError("lstat", childPath_, ErrorKind::nameTooLong));

    item.isDir = name.type == sys::EntryType::folder;
    if (!item.isDir) {
      const NameMetadata meta = source_.metadata(level, index, childPath_);
      if (meta.kind == NameMetadata::failed) return visitFailed(item, sysError("lstat", childPath_, meta.error));
      if (meta.kind == NameMetadata::read) {
        item.isDir = meta.isDir;
        item.hasMetadata = true;
        item.size = meta.size;
        item.modTime = meta.modTime;
      }
    }
    if (!item.isDir) return visit_(item);

    auto listed = source_.listChild(level, index, childPath_);
    if (!listed && outOfDescriptors(listed.error())) {
      failure_ = std::move(listed.error());
      source_.leave(level + 1, true);
      return Outcome::stop;
    }
    if (!listed) item.error = &listed.error();
    const Outcome outcome = visit_(item);
    if (item.error || outcome != Outcome::proceed) {
      source_.leave(level + 1, true);
      return outcome == Outcome::stop ? Outcome::stop : Outcome::proceed;
    }
    next_.push_back(0);
    return Outcome::proceed;
  }

  // Visits an item below the root whose metadata could not be read: only the visit step's stop
  // counts, as the walk moves on to the next name after anything else.
  Outcome visitFailed(WalkItem& item, const Error& error) {
    item.error = &error;
    return visit_(item) == Outcome::stop ? Outcome::stop : Outcome::proceed;
  }

  void leave(bool cutShort) {
    source_.leave(next_.size() - 1, cutShort);
    next_.pop_back();
  }

  const VisitStep& visit_;
  const WalkOptions& options_;
  Source source_;
  std::vector<std::size_t> next_;  // per level from the root: the next name to visit
  std::uint64_t items_ = 0;
  std::string childPath_;
  std::optional<Error> failure_;  // a folder could not be opened for want of a descriptor
};

}  // namespace kestrow::walks
