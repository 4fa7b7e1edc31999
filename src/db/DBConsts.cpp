/*
 * Expands a message template in one left-to-right pass; inserted texts are not scanned again, so a
 * "%" inside an argument stays literal.
 */
#include "db/DBConsts.h"

std::string DBFmt(std::string_view AFormat, std::initializer_list<std::string> AArgs) {
  std::string result;
  auto arg = AArgs.begin();
  for (size_t i = 0; i < AFormat.size(); ++i) {
    char c = AFormat[i];
    if (c == '%' && i + 1 < AFormat.size()) {
      char n = AFormat[i + 1];
      if (n == '%') {
        result += '%';
        ++i;
        continue;
      }
      if ((n == 's' || n == 'd') && arg != AArgs.end()) {
        result += *arg++;
        ++i;
        continue;
      }
    }
    // Once the arguments run out, a further "%s" stays as written.
    result += c;
  }
  return result;
}
