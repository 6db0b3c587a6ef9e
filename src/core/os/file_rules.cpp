#include "core/os/file_rules.h"

#include <charconv>
#include <limits>

namespace kestrow::sys::rules {

ByteRange wholeBlocksInside(std::uint64_t offset, std::uint64_t count, std::uint64_t blockSize) {
  if (blockSize == 0 || count > std::numeric_limits<std::uint64_t>::max() - offset) return {};
  const std::uint64_t end = offset + count;
  const std::uint64_t firstWhole = offset % blockSize == 0 ? offset : offset - offset % blockSize + blockSize;
  const std::uint64_t endWhole = end - end % blockSize;
  // A start rounded up past the top of the range of numbers wrapped to a small number: no block.
  if (firstWhole < offset || endWhole <= firstWhole) return {};
  return {firstWhole, endWhole - firstWhole};
}

std::string standInName(StandInOwner owner, std::uint64_t random) {
  std::string name(standInPrefix);
  name += std::to_string(owner.pid);
  name += '-';
  name += std::to_string(owner.started);
  name += '-';
  for (int shift = 44; shift >= 0; shift -= 4) name += "0123456789abcdef"[(random >> shift) & 15];
  return name;
}

namespace {

// Reads the decimal number at the front of `text` (digits only, no leading zero unless it is 0)
// and drops it and the one `separator` after it; nothing when `text` does not start so.
template <typename Number>
std::optional<Number> takeNumber(std::string_view& text, char separator) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || digits == text.size() || text[digits] != separator) return std::nullopt;
  if (digits > 1 && text[0] == '0') return std::nullopt;
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + digits, value);
  if (error != std::errc() || end != text.data() + digits) return std::nullopt;
  text.remove_prefix(digits + 1);
  return value;
}

}  // namespace

std::optional<StandInOwner> standInOwner(std::string_view name) {
  if (!name.starts_with(standInPrefix)) return std::nullopt;
  name.remove_prefix(standInPrefix.size());
  auto pid = takeNumber<ProcessId>(name, '-');
  if (!pid || *pid <= 0) return std::nullopt;
  auto started = takeNumber<std::uint64_t>(name, '-');
  if (!started) return std::nullopt;
  if (name.size() < 12) return std::nullopt;
  for (char c : name.substr(0, 12)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  // What follows the random digits, if anything, is the target a ready stand-in records.
  const std::string_view rest = name.substr(12);
  if (!rest.empty() && (rest.size() < 2 || rest[0] != '-')) return std::nullopt;
  return StandInOwner{*pid, *started};
}

std::optional<std::string> readyStandInName(std::string_view standIn, std::string_view target) {
  if (!standInOwner(standIn) || standInTarget(standIn) || target.empty() || target.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string name = std::string(standIn) + "-" + std::string(target);
  if (name.size() > longestName) return std::nullopt;
  return name;
}

std::optional<std::string_view> standInTarget(std::string_view name) {
  if (!standInOwner(name)) return std::nullopt;
  name.remove_prefix(standInPrefix.size());
  // Past the owner's two numbers and the 12 random digits.
  for (int dash = 0; dash < 2; ++dash) name.remove_prefix(name.find('-') + 1);
  if (name.size() == 12) return std::nullopt;
  return name.substr(13);
}

DeadStandIn fateOfDeadStandIn(std::string_view name, RecordedTarget target) {
  if (!standInTarget(name)) return DeadStandIn::remove;
  switch (target) {
    case RecordedTarget::missing:
      return DeadStandIn::putInPlace;
    case RecordedTarget::sameContent:
      return DeadStandIn::leave;
    case RecordedTarget::none:
    case RecordedTarget::otherContent:
      break;
  }
  return DeadStandIn::remove;
}

std::optional<std::uint64_t> linuxStartTime(std::string_view statText) {
  std::size_t close = statText.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = statText.substr(close + 1);
  // After the name come the state (field 3) and the fields after it, one space before each.
  for (int field = 3; field <= 22; ++field) {
    if (rest.empty() || rest[0] != ' ') return std::nullopt;
    rest.remove_prefix(1);
    std::size_t end = rest.find_first_of(" \n");
    if (end == std::string_view::npos) end = rest.size();
    if (field == 22) {
      std::uint64_t value = 0;
      auto [stop, error] = std::from_chars(rest.data(), rest.data() + end, value);
      if (error != std::errc() || stop != rest.data() + end || end == 0) return std::nullopt;
      return value;
    }
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

bool ownerHasEnded(StandInOwner owner, ProcessNow now) {
  switch (now.kind) {
    case ProcessNow::none:
      return true;
    case ProcessNow::running:
      return owner.started != 0 && now.started != owner.started;
    case ProcessNow::unknown:
      return false;
  }
  return false;
}

bool namesTheChosenFile(const NameFacts& now, std::uint64_t device, std::uint64_t number) {
  return now.regularFile && now.device == device && now.number == number && now.links == 1;
}

}  // namespace kestrow::sys::rules
