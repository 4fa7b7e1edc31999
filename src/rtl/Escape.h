#pragma once
// The one escaping loop of every output form (paths shown, the command line's text, JSON,
// the window's texts): each form is a table of rules.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// How an output form writes a character it escapes: each of its bytes as "\xNN", its code
// point as "\uXXXX" (both lower-case hexadecimal), or a fixed text.
enum class TEscapeKind : uint8_t { esBytes, esUnicode, esText };
// One line of an output form's rule table: the characters First to Last are written as Kind
// says (LastOnly: only as the last character of the text). The first line that applies
// wins; a character no line applies to is written as itself. Bytes that are not valid UTF-8
// come as the characters 0xDC80 to 0xDCFF (see NextChar).
struct TEscapeRule {
  char32_t First;
  char32_t Last;
  TEscapeKind Kind;
  const char* Text = nullptr;  // esText
  bool LastOnly = false;
};
// Appends AText to AOut as the rule table ARules writes it.
void AppendEscaped(std::string& AOut, std::string_view AText, std::span<const TEscapeRule> ARules);
