#include "fscomp/KvMask.h"

#include "rtl/SysUtils.h"

namespace {

// Lower-cases AText into AOut, one code point per character.
void LowerInto(std::string_view AText, std::u32string& AOut) {
  AOut.clear();
  size_t i = 0;
  while (i < AText.size()) {
    unsigned char b = static_cast<unsigned char>(AText[i]);
    if (b < 0x80) {
      AOut += static_cast<char32_t>(b >= 'A' && b <= 'Z' ? b + 32 : b);
      ++i;
    } else {
      AOut += CharLower(NextChar(AText, i));
    }
  }
}

std::u32string ExtOf(const std::u32string& AText, size_t& ADotPos) {
  size_t p = AText.rfind(U'.');
  if (p == std::u32string::npos) {
    ADotPos = 0;
    return U".";
  }
  ADotPos = p + 1;
  return AText.substr(p);
}

}  // namespace

TKvMask::TKvMask(std::string_view ASpec) {
  LowerInto(ASpec, FMask);
  FHasWild = FMask.find_first_of(U"*?") != std::u32string::npos;
  if (!FHasWild) return;
  if (FMask.find(U'.') == std::u32string::npos && FMask.back() == U'*') FMask += U".*";
  size_t dot;
  FMaskExt = ExtOf(FMask, dot);
  FMaskExtHasStar = FMaskExt.find(U'*') != std::u32string::npos;
  FAll = FMask == U"*.*";
}

bool TKvMask::Matches(std::string_view AName) const {
  if (FAll) return true;
  thread_local std::u32string name;
  LowerInto(AName, name);
  if (!FHasWild) return name == FMask;

  // Extension test.
  size_t p = name.rfind(U'.');
  size_t dotPos = p == std::u32string::npos ? 0 : p + 1;
  std::u32string_view ext = dotPos ? std::u32string_view(name).substr(p) : std::u32string_view(U".");
  if (ext.size() != FMaskExt.size() && !FMaskExtHasStar) return false;
  if (ext != FMaskExt) {
    for (size_t i = 0; i < FMaskExt.size(); ++i) {
      char32_t c = FMaskExt[i];
      if (c == U'*') break;
      if (c == U'?') continue;
      if (i >= ext.size() || ext[i] != c) return false;
    }
  }

  // Base test: the name's text before its last dot (all of it when it has none) against
  // the mask position by position; the mask beyond the base is not looked at.
  size_t baseLen = dotPos ? dotPos - 1 : name.size();
  for (size_t i = 0; i < baseLen; ++i) {
    if (i >= FMask.size()) return false;
    char32_t c = FMask[i];
    if (c == U'*') return true;
    if (c != U'?' && c != name[i]) return false;
  }
  return true;
}
