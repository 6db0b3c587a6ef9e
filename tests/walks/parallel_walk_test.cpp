// The walk read ahead on helper threads against the single-threaded walk, item for item, on
// generated trees; and how soon a walk that is stopped or abandoned ends.
#include "walks/dirsize.h"
#include "walks/read_ahead_source.h"
#include "walks/walk.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <latch>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/base/ascii.h"
#include "core/os/sys.h"
#include "core/serving/helper_pool.h"
#include "core/base/thread_start.h"
#include "core/base/unicode.h"
#include "support/name_rules.h"
#include "support/scratch_folder.h"
#include "walks/skip_set.h"
#include "spare_descriptors.h"

namespace kestrow::walks {
namespace {

namespace fs = std::filesystem;

// Every visit as one line: path, name, error text, folder flag, metadata; then the walk's outcome.
struct Record {
  std::vector<std::string> lines;
  Outcome outcome = Outcome::proceed;
  bool operator==(const Record&) const = default;
  friend void PrintTo(const Record& record, std::ostream* out) { *out << record.lines.size() << " items"; }
};

// The visit step under test: records the item, then answers by `answer`.
using Answer = std::function<Outcome(const WalkItem&, std::size_t files)>;

Record record(const std::string& root, std::size_t threads, const Answer& answer,
              const std::function<bool(std::string_view)>& needsMetadata = {}, HelperPool* helpers = nullptr) {
  Record result;
  std::size_t files = 0;
  auto visit = [&](const WalkItem& item) {
    std::string line(item.path);
    line.append("|").append(item.name).append("|").append(item.error ? item.error->text() : "");
    line.append(item.isDir ? "|dir" : "|file");
    if (item.hasMetadata) line.append("|").append(std::to_string(item.size)).append("|").append(std::to_string(item.modTime));
    result.lines.push_back(std::move(line));
    if (!item.error && !item.isDir) ++files;
    return answer ? answer(item, files) : Outcome::proceed;
  };
  WalkOptions options;
  options.fileNeedsMetadata = needsMetadata;
  options.threads = threads;
  options.helpers = helpers;
  result.outcome = walk(root, visit, options).value();
  return result;
}

// The first line where two records part, for a readable failure.
std::string firstDifference(const Record& a, const Record& b) {
  for (std::size_t i = 0; i < std::min(a.lines.size(), b.lines.size()); ++i) {
    if (a.lines[i] != b.lines[i]) return "item " + std::to_string(i) + ": " + a.lines[i] + " vs " + b.lines[i];
  }
  if (a.lines.size() != b.lines.size()) {
    return "lengths " + std::to_string(a.lines.size()) + " vs " + std::to_string(b.lines.size());
  }
  return "outcomes differ";
}

class ParallelWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(root.c_str(), 0755);  // walked by an unprivileged user too
  }
  // The scratch folder removes the tree once the folders locked against reading are open again.
  void TearDown() override {
    for (const auto& locked : lockedFolders) ::chmod(locked.c_str(), 0755);
  }

  void file(const std::string& relative, std::int64_t seconds = 1'600'000'000) {
    const std::string path = root + "/" + relative;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << std::string(relative.size() % 7, 'x');
    fs::last_write_time(path, fs::file_time_type::clock::from_sys(
                                  std::chrono::sys_seconds(std::chrono::seconds(seconds))));
  }

  // A tree with what a walk can meet: folders wider than one read-ahead task, deeper than the
  // folders a walk holds open, names that sort differently by bytes and by letter case, links of
  // every kind, skip-set folders, special files, paths longer than the system takes, empty and
  // locked folders, and a random part.
  void makeTree() {
    for (int i = 0; i < 1300; ++i) {
      const std::string name = "wide/f" + std::to_string(i * 7919 % 100000);
      if (i % 97 == 0) {
        file(name + ".d/inner");
      } else {
        file(name, 1'500'000'000 + i);
      }
    }
    std::string deep = "deep";
    for (int level = 0; level < 3 * static_cast<int>(heldFolderLimit); ++level) {
      deep += "/d";
      file(deep + "/f");
    }
    // A file system that ignores letter case, or takes UTF-8 names only, gets the names it keeps apart.
    const testing::NameRules rules = testing::nameRulesOf(root);
    auto isUtf8 = [](const std::string& text) {
      for (std::size_t pos = 0, length = 0; pos < text.size(); pos += length) {
        if ((length = unicode::sequenceLength(text, pos)) == 0) return false;
      }
      return true;
    };
    std::set<std::string> taken;
    for (const std::string name : {"B", "a", "b", "\xC3\x89", "e", "E", "Z", "_", "~", "\xFF", ".hidden", "\xC3\x9F",
                                   "1", "10", "9"}) {
      std::string folded = name;
      std::transform(folded.begin(), folded.end(), folded.begin(), [](char c) { return ascii::toLower(c); });
      if (!rules.anyBytes && !isUtf8(name)) {
        testing::noteLeftOut("a name that is not UTF-8", "this file system takes UTF-8 names only");
        continue;
      }
      if (!rules.caseSensitive && !taken.insert(folded).second) {
        testing::noteLeftOut("the name " + name, "this file system ignores letter case");
        continue;
      }
      file(std::string("case/") + name);
      file(std::string("case/") + name + "-dir/x");
    }
    for (const char* name : {"Caches/a", "NODE_MODULES/b", ".git/c", "Program Files (x86)/d", "keep/caches",
                             "keep/node_modules"}) {
      file(std::string("skip/") + name);
    }
    fs::create_directories(root + "/links");
    fs::create_symlink("../wide", root + "/links/to-folder");
    fs::create_symlink("../case/a", root + "/links/to-file");
    fs::create_symlink("nowhere", root + "/links/dangling");
    fs::create_symlink("../skip", root + "/links/node_modules");
    ::mkfifo((root + "/links/fifo").c_str(), 0644);
    fs::create_directories(root + "/empty");
    makeLongChain();
    for (const char* name : {"locked", "wide/f1.locked", "case/listless"}) {
      file(std::string(name) + "/hidden");
      lockedFolders.push_back(root + "/" + name);
    }
    std::mt19937 random(11);
    for (int i = 0; i < 600; ++i) {
      std::string path = "random";
      for (int depth = static_cast<int>(random() % 6); depth > 0; --depth) path += "/r" + std::to_string(random() % 4);
      file(path + "/f" + std::to_string(random() % 50), 1'000'000'000 + static_cast<std::int64_t>(random() % 1000));
    }
  }

  // Folders whose paths reach past PATH_MAX: made step by step relative to an open folder.
  void makeLongChain() {
    fs::create_directories(root + "/long");
    int fd = ::open((root + "/long").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    const std::string name(200, 'm');
    for (int level = 0; level < 24; ++level) {
      ::mkdirat(fd, name.c_str(), 0755);
      ::close(::openat(fd, "file", O_CREAT | O_WRONLY, 0644));
      // As long as the next folder's path: one level reaches past the limit while its folder does not.
      ::close(::openat(fd, std::string(200, 'f').c_str(), O_CREAT | O_WRONLY, 0644));
      int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
      ASSERT_GE(fd, 0);
    }
    ::close(fd);
  }

  void lock() {
    ::chmod(lockedFolders[0].c_str(), 0);
    ::chmod(lockedFolders[1].c_str(), 0311);  // passable, not listable
    ::chmod(lockedFolders[2].c_str(), 0);
  }

  // Runs `check` as an unprivileged user when this test runs as root, since root reads every
  // folder; the locked folders then cannot be read. Returns what `check` reports ("" for success).
  static std::string asUnprivileged(const std::function<std::string()>& check) {
    if (::geteuid() != 0) return check();
    int pipe[2];
    if (::pipe(pipe) != 0) return "pipe failed";
    pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe[0]);
      std::string report = ::setgid(65534) == 0 && ::setuid(65534) == 0 ? check() : "could not drop privileges";
      (void)!::write(pipe[1], report.data(), report.size());
      ::_exit(0);
    }
    ::close(pipe[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status)) return "the unprivileged walk did not end normally";
    return report;
  }

  testing::ScratchFolder scratch{"pwalk"};
  std::string root = scratch.path();
  std::vector<std::string> lockedFolders;
};

// The single-threaded record against the parallel ones, "" when every one is equal.
std::string compareAll(const std::string& start, const Answer& answer,
                       const std::function<bool(std::string_view)>& needsMetadata = {}) {
  const Record reference = record(start, 1, answer, needsMetadata);
  // A pool of its own, large enough for every walk below: the process's pool has only as many
  // helpers as there are processors, and a forked child must not use helpers started before.
  HelperPool helpers(8);
  for (std::size_t threads : {2, 3, 8}) {
    const Record parallel = record(start, threads, answer, needsMetadata, &helpers);
    if (parallel != reference) {
      return start + " on " + std::to_string(threads) + " threads: " + firstDifference(reference, parallel);
    }
  }
  return "";
}

// A thread starter that starts threads as the system does until its `failFrom`-th call, and from
// that call on finds none to be had, as a process at its limit of threads does.
StartThread failingFrom(int failFrom, int& calls) {
  return [failFrom, &calls](std::function<void()> body) -> std::optional<std::thread> {
    if (++calls >= failFrom) return std::nullopt;
    return startSystemThread(std::move(body));
  };
}

TEST_F(ParallelWalkTest, SameItemsAsTheSingleThreadedWalk) {
  makeTree();
  lock();
  const std::string base = root;
  std::string report = asUnprivileged([&]() -> std::string {
    const Record whole = record(base, 1, {});
    const std::size_t files = whole.lines.size();
    // The tree holds the failures it is made for.
    for (const std::string& failure : std::vector<std::string>{"open " + base + "/locked: permission denied",
                                                              "name too long"}) {
      if (std::ranges::none_of(whole.lines, [&](const std::string& line) { return line.find(failure) != std::string::npos; })) {
        return "no item failed with " + failure;
      }
    }
    // Answers that stop after the n-th file, for n at every boundary that read-ahead tasks have.
    std::vector<std::size_t> stops = {1, 2, 3, namesPerTask - 1, namesPerTask, namesPerTask + 1, 2 * namesPerTask,
                                      files / 2, files - 1, files, files + 1};
    std::vector<std::pair<std::string, Answer>> answers = {
        {"all", {}},
        {"skip set", [](const WalkItem& item, std::size_t) {
           return item.isDir && isSkippedFolder(item.name) ? Outcome::skip : Outcome::proceed;
         }},
        {"a file's skip", [](const WalkItem& item, std::size_t) {
           return item.name == "f7919" || item.name == "b" ? Outcome::skip : Outcome::proceed;
         }},
        {"folders skipped", [](const WalkItem& item, std::size_t) {
           return item.isDir && item.name.find('1') != std::string_view::npos ? Outcome::skip : Outcome::proceed;
         }},
    };
    for (std::size_t stop : stops) {
      answers.emplace_back("stop at " + std::to_string(stop), [stop](const WalkItem&, std::size_t files) {
        return files >= stop ? Outcome::stop : Outcome::proceed;
      });
    }
    for (const auto& [label, answer] : answers) {
      for (const std::string& start : {base, base + "/", base + "//wide/../deep/./d", base + "/case/a",
                                       base + "/links/to-folder", base + "/links/to-folder/", base + "/locked",
                                       base + "/nothing", base + "/links/to-folder/..", base + "/links/to-folder/../case"}) {
        if (auto difference = compareAll(start, answer); !difference.empty()) return label + ": " + difference;
      }
    }
    // Metadata read only for the names a search would list.
    auto someNames = [](std::string_view name) { return name.find('3') != std::string_view::npos; };
    if (auto difference = compareAll(base, {}, someNames); !difference.empty()) return "some metadata: " + difference;
    // Relative roots keep relative paths.
    const fs::path saved = fs::current_path();
    fs::current_path(base + "/case");
    std::string relative;
    for (const char* start : {".", "..", "../wide"}) {
      if (auto difference = compareAll(start, {}); !difference.empty() && relative.empty()) {
        relative = "relative: " + difference;
      }
    }
    fs::current_path(saved);
    return relative;
  });
  EXPECT_EQ(report, "");
}

// Folder totals summed on several threads, without walk order, against the ordered single-threaded
// walk: every start of the tree above, with and without the skip set, with a cap above the tree and
// one that the tree passes, and with descriptors running out.
TEST_F(ParallelWalkTest, FolderTotalsAsTheOrderedWalk) {
  makeTree();
  lock();
  const std::string base = root;
  auto text = [](const SizeTotals& t) {
    return std::to_string(t.dirs) + " dirs " + std::to_string(t.files) + " files " + std::to_string(t.size) +
           " bytes " + std::to_string(t.modified) + (t.truncated ? " truncated" : "");
  };
  std::string report = asUnprivileged([&]() -> std::string {
    HelperPool helpers(8);  // started in the process that walks
    // Roots whose ".." passes a link: the system's resolution and the clean path name other folders.
    for (const std::string& start : {base, base + "/", base + "//wide/../deep/./d", base + "/case/a",
                                     base + "/links/to-folder", base + "/links/to-folder/", base + "/locked",
                                     base + "/nothing", base + "/skip", base + "/long", base + "/links/to-folder/..",
                                     base + "/links/to-folder/../case"}) {
      for (bool skipSys : {true, false}) {
        for (std::int64_t cap : {std::int64_t{1'000'000}, std::int64_t{1000}}) {
          const std::string ordered = text(sizeTree(start, cap, skipSys, {}, 1));
          for (std::size_t threads : {2, 3, 8}) {
            const std::string summed = text(sizeTree(start, cap, skipSys, {}, threads, &helpers));
            if (summed != ordered) {
              return start + " cap " + std::to_string(cap) + " skip " + std::to_string(skipSys) + " on " +
                     std::to_string(threads) + " threads: " + summed + " vs " + ordered;
            }
          }
        }
      }
    }
    return "";
  });
  EXPECT_EQ(report, "");
  // The tree holds what the totals must leave out: unreadable folders, paths past the limit.
  const SizeTotals whole = sizeTree(root, 1'000'000, false, {}, 1);
  EXPECT_GT(whole.files, 1000);
  for (int spare : {2, 4}) {
    const SizeTotals summed = testing::withSpareDescriptors(spare, [&] { return sizeTree(root, 1'000'000, false, {}, 8); });
    EXPECT_EQ(text(summed), text(whole)) << spare << " spare";
  }
}

// Walks that get fewer helpers than they ask for, or none, from a pool that is busy or cannot start
// threads, against the single-threaded walk: the same items, and the same totals.
TEST_F(ParallelWalkTest, SameItemsWhateverHelpersThePoolGives) {
  makeTree();
  const Record reference = record(root, 1, {});
  auto totals = [](const SizeTotals& t) {
    return std::to_string(t.dirs) + " " + std::to_string(t.files) + " " + std::to_string(t.size) + " " +
           std::to_string(t.modified);
  };
  const std::string referenceTotals = totals(sizeTree(root, 1'000'000, false, {}, 1));
  {
    HelperPool none(0);
    EXPECT_EQ(record(root, 8, {}, {}, &none), reference) << "no helpers";
    EXPECT_EQ(totals(sizeTree(root, 1'000'000, false, {}, 8, &none)), referenceTotals) << "no helpers";
  }
  {
    int calls = 0;
    HelperPool failing(8, failingFrom(3, calls));  // two helpers start, then none can
    const Record parallel = record(root, 8, {}, {}, &failing);
    EXPECT_EQ(parallel, reference) << "failing pool: " << firstDifference(reference, parallel);
    EXPECT_EQ(totals(sizeTree(root, 1'000'000, false, {}, 8, &failing)), referenceTotals) << "failing pool";
    EXPECT_GE(calls, 3);  // a start failed
  }
  {
    // Two walks and a sum at once, sharing three helpers: whoever comes last finds them busy.
    HelperPool shared(3);
    Record first, second;
    std::string summed;
    std::thread a([&] { first = record(root, 8, {}, {}, &shared); });
    std::thread b([&] { second = record(root, 8, {}, {}, &shared); });
    std::thread c([&] { summed = totals(sizeTree(root, 1'000'000, false, {}, 8, &shared)); });
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(first, reference) << "first of two: " << firstDifference(reference, first);
    EXPECT_EQ(second, reference) << "second of two: " << firstDifference(reference, second);
    EXPECT_EQ(summed, referenceTotals) << "sum beside them";
  }
}

TEST_F(ParallelWalkTest, SameItemsWhenDescriptorsRunOut) {
  makeTree();
  const Record reference = record(root, 1, {});
  // Where reading a folder takes a second descriptor (a folder stream), no walk can read anything
  // with one to spare, so the cases start at two there.
  const bool readsWithOne = testing::withSpareDescriptors(1, [&] {
    auto folder = sys::openFolder(root);
    sys::FolderNames names;
    return folder && sys::readFolderNames(folder->get(), root, names).has_value();
  });
  for (int spare : {1, 2, 4}) {
    if (spare == 1 && !readsWithOne) continue;
    const Record parallel = testing::withSpareDescriptors(spare, [&] { return record(root, 8, {}); });
    EXPECT_EQ(parallel, reference) << spare << " spare: " << firstDifference(reference, parallel);
  }
}

// A tree of `folders` folders of `perFolder` files each.
void makeFlatTree(const std::string& root, int folders, int perFolder) {
  for (int d = 0; d < folders; ++d) {
    const std::string folder = root + "/d" + std::to_string(1000 + d);
    fs::create_directories(folder);
    for (int f = 0; f < perFolder; ++f) ::close(::open((folder + "/f" + std::to_string(f)).c_str(), O_CREAT | O_WRONLY, 0644));
  }
}

TEST_F(ParallelWalkTest, FolderTotalsWhenHelpersCannotStart) {
  makeFlatTree(root, 200, 50);
  const SizeTotals ordered = sizeTree(root, 1'000'000, false, {}, 1);
  ASSERT_EQ(ordered.dirs, 201);
  ASSERT_EQ(ordered.files, 200 * 50);
  // No helper at all, the first one only, and several before the limit.
  for (int failFrom : {1, 2, 4}) {
    int calls = 0;
    HelperPool pool(8, failingFrom(failFrom, calls));
    const SizeTotals summed = sizeTree(root, 1'000'000, false, {}, 8, &pool);
    EXPECT_GE(calls, failFrom) << failFrom;  // a start failed
    EXPECT_EQ(summed.dirs, ordered.dirs) << failFrom;
    EXPECT_EQ(summed.files, ordered.files) << failFrom;
    EXPECT_EQ(summed.size, ordered.size) << failFrom;
    EXPECT_EQ(summed.modified, ordered.modified) << failFrom;
    EXPECT_FALSE(summed.truncated) << failFrom;
  }
}

// A walk ends early in two ways: its visit step stops it, or its client leaves, which the walk
// sees at its next poll. Either way the work done past that point is counted, not timed: the
// metadata the helpers read and the items the walk still visits.
TEST_F(ParallelWalkTest, WorkPastAStopOrALeaveIsBounded) {
  const int folders = 1400, perFolder = 100;  // more than twice what eight helpers may read ahead
  makeFlatTree(root, folders, perFolder);
  enum class End { stop, leave };
  for (End end : {End::stop, End::leave}) {
    for (std::size_t threads : {1, 2, 8}) {
      std::atomic<std::size_t> metadataAsked{0};
      std::atomic<bool> gone{false};
      WalkOptions options;
      options.fileNeedsMetadata = [&](std::string_view) {
        ++metadataAsked;
        return true;
      };
      options.threads = threads;
      options.abandoned = [&] { return gone.load(); };
      std::size_t files = 0, visitedAfter = 0;
      const Outcome outcome = walk(root, [&](const WalkItem& item) {
        if (gone) ++visitedAfter;
        if (item.isDir || ++files <= 1000) return Outcome::proceed;
        if (end == End::stop) return Outcome::stop;
        gone = true;
        return Outcome::proceed;
      }, options).value();
      const std::string label = (end == End::stop ? "stop, " : "leave, ") + std::to_string(threads) + " threads";
      EXPECT_EQ(outcome, Outcome::stop) << label;
      // A leave is seen within one poll's worth of items.
      const std::size_t lateItems = end == End::stop ? 0 : abandonPollItems;
      EXPECT_LE(visitedAfter, lateItems) << label;
      // What the window lets the helpers read past the end: the window's names, and past it a
      // task each, one folder of names or one metadata task.
      const std::size_t bound = 1001 + lateItems + namesAhead + (threads + 2) * std::max<std::size_t>(perFolder, 1);
      EXPECT_LE(metadataAsked.load(), bound) << label;
      EXPECT_LT(metadataAsked.load(), static_cast<std::size_t>(folders * perFolder) / 2) << label;
    }
  }
}

// The work folder totals do once their client has left, counted. The helpers start only when the
// client leaves, so that what they sum is all done past the leave.
TEST_F(ParallelWalkTest, FolderTotalsStopWhenTheClientLeaves) {
  const int folders = 300, perFolder = 200;
  makeFlatTree(root, folders, perFolder);
  for (std::size_t threads : {2, 8}) {
    const SizeTotals whole = sizeTree(root, 1'000'000, false, {}, threads);
    ASSERT_EQ(whole.files, folders * perFolder);

    // The client has gone before the walk begins: the first poll, before any helper starts, ends it.
    int polls = 0;
    const SizeTotals cut = sizeTree(root, 1'000'000, false, [&] { return ++polls > 0; }, threads);
    EXPECT_EQ(polls, 1) << threads;
    EXPECT_TRUE(cut.abandoned) << threads;
    EXPECT_EQ(cut.files, 0) << threads;
    EXPECT_EQ(cut.dirs, 0) << threads;

    // The client leaves at the first poll after the helpers were handed the walk. Each may already
    // have taken a folder when it sees the walk end, and finishes that one.
    std::latch leave(1);
    HelperPool held(threads, [&leave](std::function<void()> body) {
      return startSystemThread([&leave, body = std::move(body)] {
        leave.wait();
        body();
      });
    });
    polls = 0;
    const SizeTotals midway = sizeTree(root, 1'000'000, false, [&] {
      if (++polls < 2) return false;
      leave.count_down();
      return true;
    }, threads, &held);
    EXPECT_EQ(polls, 2) << threads;
    EXPECT_TRUE(midway.abandoned) << threads;
    EXPECT_LE(midway.files, static_cast<std::int64_t>(threads) * perFolder) << threads;
    EXPECT_LE(midway.dirs, 1 + 2 * static_cast<std::int64_t>(threads)) << threads;
  }
}

}  // namespace
}  // namespace kestrow::walks
