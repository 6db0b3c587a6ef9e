// The rules behind the file-system calls that only some systems make: the whole blocks a hole may
// be punched on (macOS's block sizes among them), the stand-in names and what they say of their
// owner, and the start time Linux gives a process.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/os/file_rules.h"

namespace kestrow::sys::rules {
namespace {

constexpr std::uint64_t mib = 1 << 20;

TEST(FileRulesTest, HolesArePunchedOnTheWholeBlocksInsideARange) {
  struct Case {
    std::uint64_t offset, count, block;
    ByteRange expected;
  };
  const Case cases[] = {
      // The spool gives back 1 MiB pieces from the old size of the target on: odd offsets.
      {5 * mib + 17, mib, 4096, {5 * mib + 4096, mib - 4096}},
      {5 * mib + 17, mib, 16384, {5 * mib + 16384, mib - 16384}},
      {5 * mib + 17, mib, 512, {5 * mib + 512, mib - 512}},
      // Aligned at both ends: the range itself.
      {0, mib, 4096, {0, mib}},
      {8192, 8192, 4096, {8192, 8192}},
      // Aligned start, odd end: the tail block keeps its room.
      {4096, 3 * 4096 + 100, 4096, {4096, 3 * 4096}},
      // Odd start, aligned end.
      {100, 2 * 4096 - 100, 4096, {4096, 4096}},
      // Less than a whole block inside: nothing.
      {100, 4000, 4096, {0, 0}},
      {4096, 4095, 4096, {0, 0}},
      {0, 0, 4096, {0, 0}},
      // Around exactly one block.
      {4095, 4096, 4096, {0, 0}},
      {4097, 4095, 4096, {0, 0}},
      {4095, 4097, 4096, {4096, 4096}},
      {4095, 8193, 4096, {4096, 8192}},
      // A block size the system did not give.
      {0, mib, 0, {0, 0}},
      // Ranges at the top of the numbers do not wrap.
      {UINT64_MAX - 10, 5, 4096, {0, 0}},
      {UINT64_MAX - 10, 20, 4096, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wholeBlocksInside(c.offset, c.count, c.block), c.expected)
        << c.offset << " + " << c.count << " on blocks of " << c.block;
  }
}

TEST(FileRulesTest, AStandInNameRecordsItsOwnerAndOnlySuchANameIsReadAsOne) {
  EXPECT_EQ(standInName({4242, 987654321}, 0x0123456789abULL), ".kestrow-upload-4242-987654321-0123456789ab");
  EXPECT_EQ(standInName({1, 0}, 0xffffffffffffffffULL), ".kestrow-upload-1-0-ffffffffffff");
  EXPECT_EQ(standInOwner(".kestrow-upload-4242-987654321-0123456789ab"), (StandInOwner{4242, 987654321}));
  EXPECT_EQ(standInOwner(".kestrow-upload-1-0-ffffffffffff"), (StandInOwner{1, 0}));
  EXPECT_EQ(standInOwner(".kestrow-upload-2147483647-18446744073709551615-000000000000"),
            (StandInOwner{2147483647, 18446744073709551615ULL}));
  for (const char* name : {
           ".kestrow-upload-0123456789ab",                    // an earlier version's: no owner recorded
           ".kestrow-upload-4242-987654321-0123456789a",      // 11 digits
           ".kestrow-upload-4242-987654321-0123456789abc",    // 13 digits
           ".kestrow-upload-4242-987654321-0123456789AB",     // capitals
           ".kestrow-upload-4242-987654321-0123456789ab.tmp",
           ".kestrow-upload-0-5-0123456789ab",                // no process has id 0
           ".kestrow-upload-04242-5-0123456789ab",            // leading zero
           ".kestrow-upload--5-0123456789ab",
           ".kestrow-upload-4242--0123456789ab",
           ".kestrow-upload-2147483648-5-0123456789ab",       // past the ids' range
           ".kestrow-upload-4242-18446744073709551616-0123456789ab",
           ".kestrow-upload-+42-5-0123456789ab",
           "kestrow-upload-4242-5-0123456789ab",
           "x.kestrow-upload-4242-5-0123456789ab",
           "",
       }) {
    EXPECT_EQ(standInOwner(name), std::nullopt) << name;
  }
}

// A stand-in about to be renamed over its target on a volume that cannot exchange two names records
// the target in its name, so that the sweep after a power cut inside the rename puts it in place.
TEST(FileRulesTest, AReadyStandInRecordsItsTargetAndIsPutThereWhenTheTargetIsGone) {
  const std::string standIn = ".kestrow-upload-4242-987654321-0123456789ab";
  const std::string ready = standIn + "-Report 2026.docx";
  EXPECT_EQ(readyStandInName(standIn, "Report 2026.docx"), ready);
  EXPECT_EQ(standInOwner(ready), (StandInOwner{4242, 987654321}));
  EXPECT_EQ(standInTarget(ready), "Report 2026.docx");
  EXPECT_EQ(standInTarget(standIn + "-a-b-c"), "a-b-c");
  EXPECT_EQ(standInTarget(standIn), std::nullopt);
  EXPECT_EQ(standInTarget(standIn + "-"), std::nullopt);
  EXPECT_EQ(standInOwner(standIn + "-"), std::nullopt);

  // Only a plain stand-in becomes a ready one, for a name of the same folder that fits.
  const std::string longest(longestName - standIn.size() - 1, 'n');
  EXPECT_EQ(readyStandInName(standIn, longest), standIn + "-" + longest);
  EXPECT_EQ(readyStandInName(standIn, longest + "n"), std::nullopt);
  EXPECT_EQ(readyStandInName(standIn, ""), std::nullopt);
  EXPECT_EQ(readyStandInName(standIn, "a/b"), std::nullopt);
  EXPECT_EQ(readyStandInName(ready, "x"), std::nullopt);
  EXPECT_EQ(readyStandInName("notes.txt", "x"), std::nullopt);

  using T = RecordedTarget;
  struct Case {
    std::string name;
    RecordedTarget target;
    DeadStandIn expected;
  };
  const Case cases[] = {
      {ready, T::missing, DeadStandIn::putInPlace},  // the rename lost the old file before naming the new
      {ready, T::otherContent, DeadStandIn::remove},  // cut off before the rename: the old file is whole
      // Cut off after the target's entry took the new clusters: both names may share them.
      {ready, T::sameContent, DeadStandIn::leave},
      {standIn, T::none, DeadStandIn::remove},  // still receiving, or never meant for a name
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fateOfDeadStandIn(c.name, c.target), c.expected) << c.name << static_cast<int>(c.target);
  }
}

TEST(FileRulesTest, AnOwnerHasEndedWhenItsIdIsFreeOrTakenByALaterProcess) {
  struct Case {
    std::uint64_t started;  // as the stand-in's name records it
    ProcessNow now;
    bool ended;
  };
  const Case cases[] = {
      {1000, {ProcessNow::running, 1000}, false},
      {1000, {ProcessNow::running, 1001}, true},
      {1000, {ProcessNow::running, 0}, true},
      {1000, {ProcessNow::none}, true},
      {1000, {ProcessNow::unknown}, false},
      // A maker that could not read its own start time wrote 0: the process with its id may be that
      // maker, running still, so only a free id says it has ended.
      {0, {ProcessNow::running, 1000}, false},
      {0, {ProcessNow::running, 0}, false},
      {0, {ProcessNow::none}, true},
      {0, {ProcessNow::unknown}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ownerHasEnded({4242, c.started}, c.now), c.ended) << c.started << " against " << c.now.kind << " "
                                                                << c.now.started;
  }
}

TEST(FileRulesTest, LinuxStartTimeIsTheTwentySecondFieldAfterTheName) {
  const std::string tail = " 0 0 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 8811 12345678 300 18446744073709551615\n";
  EXPECT_EQ(linuxStartTime("1234 (agent) S 1" + tail), 8811u);
  EXPECT_EQ(linuxStartTime("1234 (a b) c) (d) R 1" + tail), 8811u);  // a name with spaces and parentheses
  EXPECT_EQ(linuxStartTime("1234 ()) S 1" + tail), 8811u);
  EXPECT_EQ(linuxStartTime("1 (init) S 0 1 1 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 7"), 7u);  // last field
  EXPECT_EQ(linuxStartTime("1234 (agent) S 1 0 0 0 -1"), std::nullopt);                     // cut short
  EXPECT_EQ(linuxStartTime("1234 agent S 1" + tail), std::nullopt);                          // no name
  EXPECT_EQ(linuxStartTime("1234 (agent) S 1 0 0 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 x 1"), std::nullopt);
  EXPECT_EQ(linuxStartTime(""), std::nullopt);
}

}  // namespace
}  // namespace kestrow::sys::rules
