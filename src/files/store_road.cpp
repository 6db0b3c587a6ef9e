#include "files/store_road.h"

namespace kestrow::files {

StoreRoad chooseRoad(const TargetFacts& target) {
  if (!target.spoolBeside || target.throughLink) return StoreRoad::inPlace;
  switch (target.kind) {
    case TargetFacts::missing:
      return StoreRoad::placeNew;
    case TargetFacts::regularFile:
      return target.links == 1 && target.owner == target.self ? StoreRoad::replace : StoreRoad::inPlace;
    case TargetFacts::other:
      return StoreRoad::inPlace;
  }
  return StoreRoad::inPlace;
}

std::uint64_t roomToRewriteInPlace(std::uint64_t oldSize, std::uint64_t newSize) {
  return oldSize == 0 ? 0 : newSize;
}

}  // namespace kestrow::files
