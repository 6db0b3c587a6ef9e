// The path forms of a walk: the root's name, the prefix that children's paths are built on, and
// when a root's children must be read by path rather than relative to the open root.
#pragma once

#include <string>
#include <string_view>

namespace kestrow::walks {

// The root's name: its last element, trailing slashes ignored; "/" for a path of slashes only.
std::string_view rootName(std::string_view root);

// True when the path holds a ".." element. Cleaning removes such an element together with the one
// before it, which names another folder than the system's own resolution when that one is a link;
// such a root's children are then read by their clean paths, never relative to the root.
bool hasParentElement(std::string_view path);

// What a clean folder path's children are built on, so that prefix + name equals the clean join.
std::string childPrefix(const std::string& cleanPath);

}  // namespace kestrow::walks
