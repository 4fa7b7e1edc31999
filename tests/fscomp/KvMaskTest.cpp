#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fscomp/KvMask.h"
#include "rtl/SysUtils.h"

namespace {

// The mask rule read plainly: both texts lower-cased whole, then the extension from the
// last dot and the base position by position. The compiled mask must agree with it on
// every name, however it gets there.
bool PlainRule(std::string_view ASpec, std::string_view AName) {
  auto lower = [](std::string_view s) {
    std::u32string r;
    for (size_t i = 0; i < s.size();) r += CharLower(NextChar(s, i));
    return r;
  };
  std::u32string mask = lower(ASpec);
  const std::u32string name = lower(AName);
  if (mask.find_first_of(U"*?") == std::u32string::npos) return name == mask;
  if (mask.find(U'.') == std::u32string::npos && mask.back() == U'*') mask += U".*";
  if (mask == U"*.*") return true;
  const size_t maskDot = mask.rfind(U'.');
  const std::u32string maskExt = maskDot == std::u32string::npos ? U"." : mask.substr(maskDot);
  const size_t p = name.rfind(U'.');
  const std::u32string ext = p == std::u32string::npos ? U"." : name.substr(p);
  const bool star = maskExt.find(U'*') != std::u32string::npos;
  if (ext.size() != maskExt.size() && !star) return false;
  for (size_t i = 0; ext != maskExt && i < maskExt.size() && maskExt[i] != U'*'; ++i)
    if (maskExt[i] != U'?' && (i >= ext.size() || ext[i] != maskExt[i])) return false;
  const size_t baseLen = p == std::u32string::npos ? name.size() : p;
  for (size_t i = 0; i < baseLen; ++i) {
    if (i >= mask.size()) return false;
    if (mask[i] == U'*') return true;
    if (mask[i] != U'?' && mask[i] != name[i]) return false;
  }
  return true;
}

}  // namespace

// Every name made of the pieces below, up to three of them, against masks that test each
// branch: literal names, extensions with '?' and '*', bases longer and shorter than the
// mask, and names whose bytes are not UTF-8 (a sequence cut short by the dot, a lone
// continuation byte) or whose characters lower-case across ranges (the Kelvin sign to 'k').
TEST(KvMask, AgreesWithThePlainRuleOnEveryName) {
  const std::vector<std::string> pieces = {"",  "a",      "Z",   ".", "..",   "zip",  "ZIP",
                                           "K", "\u212A", "ü",   "Ü", "\xC3", "\x80", "\xE2\x84",
                                           "*", "?",      "é.é", "ß", "tar",  " ",    "ab"};
  const std::vector<std::string> masks = {
      "*.zip",   "*.ZIP",  "*.z*", "*.?",     "*.",  "*",    "*.*",   "a*",     "a?.zip", "?.?",
      "k.zip",   "ü*",     "*.ü",  "\u212A*", "a.b", "",     "zip",   "*.\xC3", "??",     "a?c",
      "*.tar.*", "Ü?.Z?P", "*.*p", "\x80*.*", "é.é", "*.?*", "*.c?*", "?*.?*",  "*.??z*"};
  std::vector<std::string> names = {""};
  for (int depth = 0; depth < 3; ++depth) {
    const size_t n = names.size();
    for (size_t i = 0; i < n; ++i)
      for (const std::string& p : pieces) names.push_back(names[i] + p);
  }
  size_t checked = 0;
  for (const std::string& m : masks) {
    const TKvMask mask(m);
    for (const std::string& name : names) {
      ASSERT_EQ(mask.Matches(name), PlainRule(m, name)) << "mask '" << m << "', name '" << name << "'";
      ++checked;
    }
  }
  EXPECT_GT(checked, 200000u);
}
