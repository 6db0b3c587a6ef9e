// What a file system does with names, probed once per file system: whether it keeps apart names
// that differ only in letter case, and whether it takes a name that is not UTF-8. Linux file
// systems do both; APFS and HFS+ as macOS formats them do neither (APFS refuses a byte name with
// EILSEQ, HFS+ stores it percent-escaped), so tests leave out the cases that need them there and
// say why.
#pragma once

#include <string>

namespace kestrow::testing {

struct NameRules {
  bool caseSensitive = true;  // "a" and "A" are two names
  bool anyBytes = true;       // a name that is not UTF-8 can be created and reads back as written
};

// The rules of the file system that holds the existing folder `folder`, probed by creating and
// removing scratch files in it the first time that file system is asked about.
NameRules nameRulesOf(const std::string& folder);

// Prints, for the test's output, that `what` is left out because of `why`.
void noteLeftOut(const std::string& what, const std::string& why);

}  // namespace kestrow::testing
