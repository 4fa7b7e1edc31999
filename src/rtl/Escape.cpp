/*
 * Walks a text character by character and appends each to the output, either unchanged or
 * rewritten by the first rule whose range holds it. Existing output is kept.
 */
#include "rtl/Escape.h"

#include "rtl/SysUtils.h"

void AppendEscaped(std::string& AOut, std::string_view AText, std::span<const TEscapeRule> ARules) {
  static constexpr char hex[] = "0123456789abcdef";
  size_t i = 0;
  while (i < AText.size()) {
    const size_t start = i;
    const char32_t c = NextChar(AText, i);
    const std::string_view bytes = AText.substr(start, i - start);
    const TEscapeRule* rule = nullptr;
    for (const TEscapeRule& r : ARules) {
      // NextChar has already moved i past this character, so i equal to the size marks the last
      // one.
      if (c >= r.First && c <= r.Last && (!r.LastOnly || i == AText.size())) {
        rule = &r;
        break;
      }
    }
    if (!rule) {
      AOut += bytes;
      continue;
    }
    switch (rule->Kind) {
      case TEscapeKind::esBytes:
        AppendByteEscapes(AOut, bytes);
        break;
      case TEscapeKind::esUnicode:
        AOut += "\\u";
        // Top four bits first: 0x1F gives 001f.
        for (int shift = 12; shift >= 0; shift -= 4) AOut += hex[(c >> shift) & 0xF];
        break;
      case TEscapeKind::esText:
        AOut += rule->Text;
        break;
    }
  }
}
