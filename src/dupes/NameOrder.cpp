#include "dupes/NameOrder.h"

#include <algorithm>

#include "rtl/SysUtils.h"

namespace {

// A name for sorting: its first characters (when ASCII, lower-cased) packed into two numbers.
struct TSortKey {
  uint64_t Prefix[2] = {0, 0};  // up to 16 characters, the first in the highest byte
  uint32_t Length = 0;          // how many: up to the name's end or its first byte that is not ASCII
  uint32_t Index = 0;           // in the names sorted
};

TSortKey SortKeyOf(std::string_view AName, uint32_t AIndex) {
  TSortKey k;
  k.Index = AIndex;
  for (; k.Length < 16 && k.Length < AName.size(); ++k.Length) {
    const unsigned char c = static_cast<unsigned char>(AName[k.Length]);
    if (c >= 0x80) break;
    k.Prefix[k.Length / 8] |= uint64_t{CharLower(c)} << (56 - 8 * (k.Length % 8));
  }
  return k;
}

// The first ABytes (1 to 8) bytes of a packed word, as a number.
uint64_t Leading(uint64_t AWord, uint32_t ABytes) { return AWord >> (64 - 8 * ABytes); }

// NameLess's order: where both names are ASCII up to a difference, that difference decides.
bool KeyLess(const TSortKey& A, const TSortKey& B, const std::vector<std::string_view>& ANames) {
  const uint32_t shared = std::min(A.Length, B.Length);
  for (uint32_t w = 0; w < 2 && shared > 8 * w; ++w) {
    const uint32_t bytes = std::min<uint32_t>(8, shared - 8 * w);
    const uint64_t a = Leading(A.Prefix[w], bytes), b = Leading(B.Prefix[w], bytes);
    if (a != b) return a < b;
  }
  return NameLess(ANames[A.Index], ANames[B.Index]);
}

}  // namespace

bool NameLess(std::string_view A, std::string_view B) { return AnsiCompareText(A, B) < 0; }

std::vector<uint32_t> NameOrder(const std::vector<std::string_view>& ANames) {
  // The keys are freed before the caller's next allocation takes their room.
  std::vector<TSortKey> keys;
  keys.reserve(ANames.size());
  for (size_t i = 0; i < ANames.size(); ++i) keys.push_back(SortKeyOf(ANames[i], static_cast<uint32_t>(i)));
  std::sort(keys.begin(), keys.end(),
            [&](const TSortKey& a, const TSortKey& b) { return KeyLess(a, b, ANames); });
  std::vector<uint32_t> order;
  order.reserve(keys.size());
  for (const TSortKey& k : keys) order.push_back(k.Index);
  return order;
}
