#include "core/os/attribute_rules.h"

#include <algorithm>

namespace kestrow::sys::rules {

AttributeCarry carryOnReplace(std::string_view name) {
  if (name == "security.capability") return AttributeCarry::drop;
  if (name == "security.ima" || name == "security.evm") return AttributeCarry::onlyInPlace;
  if (name == "com.apple.macl" || name == "com.apple.rootless") return AttributeCarry::onlyInPlace;
  if (name == "com.apple.provenance") return AttributeCarry::systemKept;
  return AttributeCarry::copy;
}

std::optional<AttributePlan> planAttributes(const std::vector<Attribute>& old, const std::vector<std::string>& fresh) {
  AttributePlan plan;
  for (const Attribute& attribute : old) {
    switch (carryOnReplace(attribute.name)) {
      case AttributeCarry::onlyInPlace:
        return std::nullopt;
      case AttributeCarry::drop:
      case AttributeCarry::systemKept:
        break;
      case AttributeCarry::copy:
        plan.set.push_back(attribute);
        break;
    }
  }
  for (const std::string& name : fresh) {
    const AttributeCarry rule = carryOnReplace(name);
    if (rule == AttributeCarry::onlyInPlace || rule == AttributeCarry::systemKept) continue;
    const bool carried = std::ranges::any_of(plan.set, [&](const Attribute& a) { return a.name == name; });
    if (!carried) plan.remove.push_back(name);
  }
  return plan;
}

std::optional<std::uint32_t> darwinFlagsToCarry(std::uint32_t flags) {
  using namespace darwin_flags;
  if (flags & (superUser | dataVault | immutable | appendOnly)) return std::nullopt;
  return flags & (noDump | opaque | tracked | hidden);
}

}  // namespace kestrow::sys::rules
