// The facts a folder reading keeps by each name's offset: found again whatever order the names are
// sorted in, and absent where the reading gave none (every reading on Linux and macOS), so that a
// listing or a walk falls back to a lookup exactly there.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "core/os/sys.h"

namespace kestrow::sys {
namespace {

void add(FolderNames& names, const std::string& name, std::optional<EntryFacts> facts) {
  const auto offset = static_cast<std::uint32_t>(names.bytes.size());
  names.names.push_back({offset, static_cast<std::uint32_t>(name.size()), EntryType::notFolder});
  names.bytes.append(name.c_str(), name.size() + 1);
  if (facts) names.facts.emplace_back(offset, *facts);
}

TEST(FolderFacts, EachNameFindsItsOwnFactsAfterASortAndNoneWhereTheReadingGaveNone) {
  FolderNames names;
  add(names, "zeta", EntryFacts{ItemKind::file, 26, 1000});
  add(names, "alpha", EntryFacts{ItemKind::file, 1, 2000});
  add(names, "link", std::nullopt);  // a reparse point: looked at by itself
  add(names, "mid", EntryFacts{ItemKind::folder, 0, 3000});
  std::sort(names.names.begin(), names.names.end(),
            [&](const auto& a, const auto& b) { return names.view(a) < names.view(b); });
  std::vector<std::pair<std::string, std::optional<std::int64_t>>> found;
  for (const auto& name : names.names) {
    auto facts = names.factsOf(name);
    found.emplace_back(names.view(name), facts ? std::optional(facts->size * 10000 + facts->modSeconds) : std::nullopt);
  }
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> expected{
      {"alpha", 12000}, {"link", std::nullopt}, {"mid", 3000}, {"zeta", 261000}};
  EXPECT_EQ(found, expected);

  names.clear();
  add(names, "plain", std::nullopt);
  EXPECT_EQ(names.factsOf(names.names[0]), std::nullopt);
}

}  // namespace
}  // namespace kestrow::sys
