// What a replacing file carries of the old one: the plan that makes its extended attributes exactly
// the old file's, the attributes only a write in place keeps right, the macOS flags it takes, and
// what tells at the switch that the name still names the chosen file.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/os/attribute_rules.h"
#include "core/os/file_rules.h"

namespace kestrow::sys::rules {
namespace {

const Attribute acl{"system.posix_acl_access", std::string("\x02\x00\x00\x00", 4)};
const Attribute tag{"user.xdg.tags", "red"};
const Attribute label{"security.selinux", "user_u:object_r:user_home_t:s0"};

TEST(AttributeRulesTest, TheNewFileEndsWithExactlyTheOldFilesAttributes) {
  struct Case {
    const char* what;
    std::vector<Attribute> old;
    std::vector<std::string> fresh;  // what the new file came with
    std::optional<AttributePlan> expected;
  };
  const Case cases[] = {
      {"nothing on either", {}, {}, AttributePlan{}},
      {"the old file's list and tags", {acl, tag}, {}, AttributePlan{{acl, tag}, {}}},
      // A folder's default list reaches every new file in it; the old file had none.
      {"a list the folder gave the new file", {}, {"system.posix_acl_access"}, AttributePlan{{}, {"system.posix_acl_access"}}},
      {"a list on both: the old one's value wins", {acl}, {"system.posix_acl_access"}, AttributePlan{{acl}, {}}},
      {"a label on both", {label, tag}, {"security.selinux"}, AttributePlan{{label, tag}, {}}},
      // A write removes file capabilities, so the new content goes without them, whoever wrote it.
      {"capabilities", {tag, {"security.capability", "caps"}}, {}, AttributePlan{{tag}, {}}},
      {"capabilities the new file got", {{"security.capability", "caps"}}, {"security.capability"},
       AttributePlan{{}, {"security.capability"}}},
      // The kernel's records of the content: only the in-place write keeps them true.
      {"an integrity hash", {tag, {"security.ima", "hash"}}, {}, std::nullopt},
      {"an integrity signature", {{"security.evm", "sig"}}, {}, std::nullopt},
      // What macOS sets on each file itself stays as it set it on either file; what no program may
      // give a file keeps the old one in place.
      {"provenance on both", {tag, {"com.apple.provenance", "old"}}, {"com.apple.provenance"}, AttributePlan{{tag}, {}}},
      {"apps let open the file", {{"com.apple.macl", "grant"}}, {}, std::nullopt},
      {"system integrity protection on the new file", {}, {"com.apple.rootless"}, AttributePlan{}},
      // macOS keeps these as extended attributes too: copied by name.
      {"Finder information and quarantine",
       {{"com.apple.FinderInfo", std::string(32, '\0')}, {"com.apple.quarantine", "0081;65f0;Safari;"}},
       {},
       AttributePlan{{{"com.apple.FinderInfo", std::string(32, '\0')}, {"com.apple.quarantine", "0081;65f0;Safari;"}}, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(planAttributes(c.old, c.fresh), c.expected) << c.what;
}

TEST(AttributeRulesTest, MacFlagsTheOwnerSetAreCarried) {
  using namespace darwin_flags;
  struct Case {
    const char* what;
    std::uint32_t flags;
    std::optional<std::uint32_t> expected;
  };
  const Case cases[] = {
      {"none", 0, 0u},
      {"hidden in Finder", hidden, hidden},
      {"no dump, tracked, opaque", noDump | tracked | opaque, noDump | tracked | opaque},
      // How the old file is stored says nothing of the new one.
      {"compressed", compressed | hidden, hidden},
      // Locked and append-only files are refused by the in-place open before a replace is tried;
      // the superuser's flags and data vaults cannot be given by the agent.
      {"locked", immutable, std::nullopt},
      {"append only", appendOnly, std::nullopt},
      {"system immutable", 0x00020000, std::nullopt},
      {"restricted", 0x00080000, std::nullopt},
      {"data vault", dataVault, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(darwinFlagsToCarry(c.flags), c.expected) << c.what;
}

TEST(AttributeRulesTest, OnlyTheChosenFileWithOneNameIsSwitchedOut) {
  struct Case {
    const char* what;
    NameFacts now;
    bool expected;
  };
  const Case cases[] = {
      {"the chosen file", {true, 7, 42, 1}, true},
      {"a second name made meanwhile", {true, 7, 42, 2}, false},
      {"another file", {true, 7, 43, 1}, false},
      {"the same number on another volume", {true, 8, 42, 1}, false},
      {"a link swapped in", {false, 7, 42, 1}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(namesTheChosenFile(c.now, 7, 42), c.expected) << c.what;
}

}  // namespace
}  // namespace kestrow::sys::rules
