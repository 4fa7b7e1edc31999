#pragma once
// TKvMask: the scanner's file specification rule (MatchSpec), compiled once per walk.
#include <string>
#include <string_view>

// The compiled form of a file specification: MatchSpec's rule with the mask prepared once,
// so a walk pays only for the name. Matches(name) == MatchSpec(spec, name) for every name.
class TKvMask {
 public:
  explicit TKvMask(std::string_view ASpec);
  bool Matches(std::string_view AName) const;

 private:
  std::u32string FMask;     // lower-cased, ".*" appended where the rule says so
  std::u32string FMaskExt;  // its extension (from the last dot)
  bool FHasWild = false;
  bool FMaskExtHasStar = false;
  bool FAll = false;  // "*.*": every name matches
};
