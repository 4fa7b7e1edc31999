#include "rtl/Escape.h"

#include "rtl/SysUtils.h"

namespace {

const TEscapeRule* RuleFor(char32_t AChar, bool ALast, std::span<const TEscapeRule> ARules) {
  for (const TEscapeRule& r : ARules)
    if (AChar >= r.First && AChar <= r.Last && (!r.LastOnly || ALast)) return &r;
  return nullptr;
}

// The ASCII characters some rule may apply to, as two 64-bit sets: every other ASCII
// character is written as itself without asking the rules.
struct TAsciiSet {
  uint64_t Bits[2] = {0, 0};
  explicit TAsciiSet(std::span<const TEscapeRule> ARules) {
    for (const TEscapeRule& r : ARules) {
      if (r.First > 0x7F || r.Last < r.First) continue;
      const unsigned last = r.Last > 0x7F ? 0x7F : static_cast<unsigned>(r.Last);
      for (unsigned c = r.First; c <= last; ++c) Bits[c >> 6] |= uint64_t{1} << (c & 63);
    }
  }
  bool Has(unsigned char AChar) const { return (Bits[AChar >> 6] >> (AChar & 63)) & 1; }
};

}  // namespace

void AppendEscaped(std::string& AOut, std::string_view AText, std::span<const TEscapeRule> ARules) {
  static constexpr char hex[] = "0123456789abcdef";
  const TAsciiSet asked(ARules);
  // Characters written as themselves go out in runs: most texts are such a run whole.
  size_t plain = 0, i = 0;
  while (i < AText.size()) {
    const size_t start = i;
    const unsigned char b = static_cast<unsigned char>(AText[i]);
    char32_t c = b;
    if (b < 0x80) {
      ++i;
      if (!asked.Has(b)) continue;
    } else {
      c = NextChar(AText, i);
    }
    const TEscapeRule* rule = RuleFor(c, i == AText.size(), ARules);
    if (!rule) continue;
    AOut.append(AText, plain, start - plain);
    plain = i;
    switch (rule->Kind) {
      case TEscapeKind::esBytes:
        AppendByteEscapes(AOut, AText.substr(start, i - start));
        break;
      case TEscapeKind::esUnicode:
        AOut += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) AOut += hex[(c >> shift) & 0xF];
        break;
      case TEscapeKind::esText:
        AOut += rule->Text;
        break;
    }
  }
  AOut.append(AText, plain, AText.size() - plain);
}
