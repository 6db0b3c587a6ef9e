#include "core/os/windows_paths.h"

#include <algorithm>
#include <optional>

#include "core/base/ascii.h"
#include "core/base/paths.h"

namespace kestrow::sys::rules {

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool startsWithDrive(std::string_view path) { return path.size() >= 2 && isAsciiLetter(path[0]) && path[1] == ':'; }

// The names Microsoft's file-naming rules reserve for devices, alone or before an extension
// ("NUL", "nul.txt", "Com1.tar.gz"), trailing spaces before the extension ignored as Windows does.
bool isReservedName(std::string_view element) {
  std::string_view base = element.substr(0, element.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
    if (ascii::equalsIgnoringCase(base, device)) return true;
  }
  if (base.size() < 4) return false;
  std::string_view stem = base.substr(0, 3);
  if (!ascii::equalsIgnoringCase(stem, "COM") && !ascii::equalsIgnoringCase(stem, "LPT")) return false;
  std::string_view number = base.substr(3);
  // A digit, or the superscripts one, two and three, which Windows takes for digits here.
  return (number.size() == 1 && ascii::isDigit(number[0])) || number == "\u00B9" || number == "\u00B2" ||
         number == "\u00B3";
}

// The refusal for one element of a cleaned drive path, if any.
std::optional<PathRefusal> elementRefusal(std::string_view element) {
  if (element.empty()) return std::nullopt;
  if (element.find(':') != std::string_view::npos) return PathRefusal::streamName;
  if (isReservedName(element)) return PathRefusal::reservedName;
  if (element.back() == '.' || element.back() == ' ') return PathRefusal::trailingDotOrSpace;
  return std::nullopt;
}

}  // namespace

std::string cleanWirePath(std::string_view path) {
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  if (startsWithDrive(slashed)) {
    // The colon becomes the root slash of the path cleaned after it, and is put back before it.
    slashed[1] = '/';
    std::string out{static_cast<char>(slashed[0] & ~0x20), ':'};
    return out.append(paths::clean(std::string_view(slashed).substr(1)));
  }
  if (slashed.starts_with("//")) {
    std::string rest = paths::clean(std::string_view(slashed).substr(2));
    std::string out = "//";
    if (rest != ".") out += rest;
    return out;
  }
  std::string out = paths::clean(slashed);
  // The ".." elements of a relative path can remove what stood before an element holding a colon
  // ("x/../C:y"), which is still an element of a relative path, not a drive: "./" keeps it one, and
  // the text cleans to itself again.
  if (startsWithDrive(out)) out.insert(0, "./");
  return out;
}

std::string_view refusalReason(PathRefusal refusal) {
  switch (refusal) {
    case PathRefusal::networkPath: return "names another computer or a device, which the agent does not open";
    case PathRefusal::noDrive: return "names no drive";
    case PathRefusal::streamName: return "holds a colon, which names an alternate data stream";
    case PathRefusal::reservedName: return "holds a name that Windows reserves for a device";
    case PathRefusal::trailingDotOrSpace: return "holds a name ending in a dot or a space";
  }
  return "names nothing";
}

std::expected<std::string, PathRefusal> windowsPath(std::string_view path, std::string_view startFolder) {
  std::string clean = cleanWirePath(path);
  if (clean.starts_with("//")) return std::unexpected(PathRefusal::networkPath);
  if (!startsWithDrive(clean)) {
    std::string start = cleanWirePath(startFolder);
    if (start.starts_with("//")) return std::unexpected(PathRefusal::networkPath);
    if (!startsWithDrive(start)) return std::unexpected(PathRefusal::noDrive);
    clean = cleanWirePath(clean.starts_with('/') ? start.substr(0, 2) + clean : start + "/" + clean);
  }
  // `clean` is "X:/" and elements with one slash between them, none empty, "." or "..".
  std::string_view elements = std::string_view(clean).substr(3);
  while (!elements.empty()) {
    std::size_t slash = elements.find('/');
    if (auto refusal = elementRefusal(elements.substr(0, slash))) return std::unexpected(*refusal);
    elements.remove_prefix(slash == std::string_view::npos ? elements.size() : slash + 1);
  }
  std::replace(clean.begin(), clean.end(), '/', '\\');
  std::string extended = "\\\\?\\";
  return extended += clean;
}

std::string wirePathFromWindows(std::string_view path) {
  std::string text(path);
  for (std::string_view prefix : {"\\\\?\\", "\\??\\"}) {
    if (!text.starts_with(prefix)) continue;
    std::string_view rest = std::string_view(text).substr(prefix.size());
    if (rest.size() >= 4 && ascii::equalsIgnoringCase(rest.substr(0, 4), "UNC\\")) {
      text = std::string("\\\\").append(rest.substr(4));
    } else if (startsWithDrive(rest)) {
      text = std::string(rest);
    }
    break;
  }
  return cleanWirePath(text);
}

}  // namespace kestrow::sys::rules
