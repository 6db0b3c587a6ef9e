#include "files/store_road.h"

namespace kestrow::files {

StoreRoad chooseRoad(const TargetFacts& target) {
  if (target.kind == TargetFacts::missing && !target.throughLink) {
    return target.spoolBeside ? StoreRoad::placeNew : StoreRoad::inPlace;
  }
  if (!target.writable) return StoreRoad::refuse;
  if (!target.spoolBeside || target.throughLink || target.kind != TargetFacts::regularFile) return StoreRoad::inPlace;
  return target.links == 1 && target.owner == target.self ? StoreRoad::replace : StoreRoad::inPlace;
}

sys::Permissions modeAfterWrite(sys::Permissions mode) {
  sys::Permissions kept = mode & 07777 & ~sys::setUserIdBit;
  if (kept & sys::groupExecuteBit) kept &= ~sys::setGroupIdBit;
  return kept;
}

std::uint64_t roomToRewriteInPlace(std::uint64_t oldSize, std::uint64_t newSize) {
  return oldSize == 0 ? 0 : newSize;
}

}  // namespace kestrow::files
