// The path forms of a walk's root: its name, and whether its children must be read by path rather
// than relative to the open root. Children's paths are built on paths::childPrefix.
#pragma once

#include <string_view>

namespace kestrow::walks {

// The root's name: its last element, trailing slashes ignored; "/" for a path of slashes only.
std::string_view rootName(std::string_view root);

// True when the path holds a ".." element. Cleaning removes such an element together with the one
// before it, which names another folder than the system's own resolution when that one is a link;
// such a root's children are then read by their clean paths, never relative to the root.
bool hasParentElement(std::string_view path);

}  // namespace kestrow::walks
