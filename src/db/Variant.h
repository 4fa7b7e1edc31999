#pragma once
// Variant: a value of one of a few kinds, as the dataset framework passes field values
// around: Unassigned (empty), Null, Boolean, 32- and 64-bit integers, floating point,
// currency, date-time, text, and arrays of variants.
//
// Conversions follow the toolkit: Unassigned reads as 0, False or ""; Null cannot be
// converted (EVariantError "Invalid variant type conversion"), except by VarToStr, which
// gives "". Text converts to a number only when it is one.
//
// Equality (operator==): Null equals Null and nothing else; Unassigned compares as 0, ""
// or False; numbers compare by value across kinds (integers exactly); text compares with
// text byte by byte; text against a number or date is converted to that kind first (and
// fails with "Invalid variant type conversion" when it is not one); arrays are equal when
// they have the same length and equal elements; an array against a non-array fails.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "rtl/DateTime.h"
#include "rtl/SysUtils.h"

class EVariantError : public Exception {
  using Exception::Exception;
};

enum class TVarType {
  varEmpty,
  varNull,
  varBoolean,
  varInteger,
  varInt64,
  varDouble,
  varCurrency,
  varDate,
  varString,
  varArray
};
using enum TVarType;

class Variant {
 public:
  Variant() = default;  // Unassigned
  Variant(bool AValue) : FType(varBoolean), FInt(AValue) {}
  Variant(int AValue) : FType(varInteger), FInt(AValue) {}
  Variant(unsigned AValue) : FType(varInt64), FInt(AValue) {}
  Variant(long AValue) : FType(varInt64), FInt(AValue) {}
  Variant(long long AValue) : FType(varInt64), FInt(AValue) {}
  Variant(double AValue) : FType(varDouble), FDouble(AValue) {}
  Variant(const char* AValue) : FType(varString), FString(AValue) {}
  Variant(std::string AValue) : FType(varString), FString(std::move(AValue)) {}

  static Variant MakeNull();
  static Variant FromDateTime(TDateTime AValue);
  static Variant FromCurrency(double AValue);
  static Variant FromArray(std::vector<Variant> AItems);

  TVarType VarType() const { return FType; }
  bool IsNull() const { return FType == varNull; }
  bool IsEmpty() const { return FType == varEmpty; }
  bool IsArray() const { return FType == varArray; }

  bool AsBoolean() const;
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  double AsFloat() const;
  TDateTime AsDateTime() const;
  std::string AsString() const;

  // Arrays are indexed from 0. EVariantError "Variant is not an array" on a non-array,
  // "Variant array index out of bounds" outside 0..HighBound.
  int ArrayHighBound() const;
  const Variant& operator[](int AIndex) const;
  Variant& operator[](int AIndex);

  bool operator==(const Variant& AOther) const;

 private:
  bool IsNumeric() const;
  [[noreturn]] static void CastError();

  TVarType FType = varEmpty;
  int64_t FInt = 0;
  double FDouble = 0;
  std::string FString;
  std::vector<Variant> FArray;
};

// The Null value.
inline const Variant Null = Variant::MakeNull();
inline const Variant Unassigned{};

Variant VarArrayOf(std::initializer_list<Variant> AItems);
inline bool VarIsNull(const Variant& V) { return V.IsNull(); }
inline bool VarIsEmpty(const Variant& V) { return V.IsEmpty(); }
inline bool VarIsArray(const Variant& V) { return V.IsArray(); }
// Null and Unassigned are empty text; anything else as Variant::AsString.
std::string VarToStr(const Variant& V);
