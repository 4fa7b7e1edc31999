#include "fscomp/KvMask.h"

#include "rtl/SysUtils.h"

namespace {

// The lower-cased characters of a text, one at a time: a walk tests every name, and most are
// decided by their last few characters or their first.
class TLowerChars {
 public:
  explicit TLowerChars(std::string_view AText) : FText(AText) {}
  bool AtEnd() const { return FPos >= FText.size(); }
  char32_t Next() {
    const unsigned char b = static_cast<unsigned char>(FText[FPos]);
    if (b < 0x80) {
      ++FPos;
      return b >= 'A' && b <= 'Z' ? b + 32 : b;
    }
    return CharLower(NextChar(FText, FPos));
  }

 private:
  std::string_view FText;
  size_t FPos = 0;
};

// Lower-cases AText into AOut, one code point per character.
void LowerInto(std::string_view AText, std::u32string& AOut) {
  AOut.clear();
  for (TLowerChars chars(AText); !chars.AtEnd();) AOut += chars.Next();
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

// The name is read lower-cased where it is needed, not copied: a '.' byte is always a
// character of its own in UTF-8 (and in what is not UTF-8, read byte by byte), and no
// character lower-cases to one, so the name's last '.' byte is its last dot character.
bool TKvMask::Matches(std::string_view AName) const {
  if (FAll) return true;
  if (!FHasWild) {
    TLowerChars name(AName);
    for (char32_t c : FMask)
      if (name.AtEnd() || name.Next() != c) return false;
    return name.AtEnd();
  }

  // Extension test: the name's text from its last dot ("." when it has none) against the
  // mask's, position by position up to a '*'; without one, of the same length. A '?' passes
  // also where the name's extension has already ended ("*.?*" takes "readme" and "a."); only
  // a mask with a '*' gets that far, as one without asks for the same length.
  const size_t dot = AName.rfind('.');
  TLowerChars ext(dot == std::string_view::npos ? std::string_view(".") : AName.substr(dot));
  bool star = false;
  for (char32_t c : FMaskExt) {
    if (c == U'*') {
      star = true;
      break;
    }
    if (ext.AtEnd()) {
      if (c == U'?' && FMaskExtHasStar) continue;
      return false;
    }
    const char32_t n = ext.Next();
    if (c != U'?' && n != c) return false;
  }
  if (!star && !ext.AtEnd()) return false;

  // Base test: the name's text before its last dot (all of it when it has none) against
  // the mask position by position; the mask beyond the base is not looked at.
  TLowerChars base(dot == std::string_view::npos ? AName : AName.substr(0, dot));
  for (size_t i = 0; !base.AtEnd(); ++i) {
    if (i >= FMask.size()) return false;
    const char32_t c = FMask[i];
    if (c == U'*') return true;
    const char32_t n = base.Next();
    if (c != U'?' && c != n) return false;
  }
  return true;
}
