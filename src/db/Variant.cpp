/*
 * Implements a tagged value whose type tag selects which storage member counts: Booleans and
 * integers use the integer member, while floating point, currency and dates share the double. The
 * As... methods switch on the tag and end in CastError for a kind or text they cannot convert.
 * Equality first settles Null, arrays, text pairs and Unassigned, and only then uses those
 * conversions, so the order of its tests matters.
 */
#include "db/Variant.h"

#include <cmath>

#include "db/DBConsts.h"
#include "rtl/TextConv.h"

using namespace DBConsts;

void Variant::CastError() { throw EVariantError(SInvalidVarCast); }

Variant Variant::MakeNull() {
  Variant v;
  v.FType = varNull;
  return v;
}

// The double constructor stores the value and only the tag is changed, so dates keep their
// fraction and need no storage of their own.
Variant Variant::FromDateTime(TDateTime AValue) {
  Variant v(AValue);
  v.FType = varDate;
  return v;
}

Variant Variant::FromCurrency(double AValue) {
  Variant v(AValue);
  v.FType = varCurrency;
  return v;
}

Variant Variant::FromArray(std::vector<Variant> AItems) {
  Variant v;
  v.FType = varArray;
  v.FArray = std::move(AItems);
  return v;
}

bool Variant::IsNumeric() const {
  switch (FType) {
    case varBoolean:
    case varInteger:
    case varInt64:
    case varDouble:
    case varCurrency:
    case varDate:
      return true;
    default:
      return false;
  }
}

bool Variant::AsBoolean() const {
  switch (FType) {
    case varEmpty:
      return false;
    case varBoolean:
    case varInteger:
    case varInt64:
      return FInt != 0;
    case varDouble:
    case varCurrency:
    case varDate:
      return FDouble != 0;
    case varString: {
      // The words are matched after trimming and in any case; other text must be a number, so "0"
      // gives false and "2.5" gives true.
      std::string t = LowerCase(Trim(FString));
      if (t == "true") return true;
      if (t == "false") return false;
      double d = 0;
      if (TryStrToFloat(FString, d)) return d != 0;
      break;
    }
    default:
      break;
  }
  // CastError never returns, which is why no value follows it here or in the other conversions.
  CastError();
}

int64_t Variant::AsInt64() const {
  switch (FType) {
    case varEmpty:
      return 0;
    case varBoolean:
    case varInteger:
    case varInt64:
      return FInt;
    case varDouble:
    case varCurrency:
    case varDate: {
      double r = std::nearbyint(FDouble);  // the toolkit rounds half to even
      // The upper bound is exclusive because 2^63 is a valid double but does not fit int64_t. The
      // negated form also rejects NaN, for which both comparisons are false.
      if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) CastError();
      return static_cast<int64_t>(r);
    }
    case varString: {
      int64_t i = 0;
      // Whole numbers are parsed as integers first to stay exact: 9007199254740993 would lose its
      // last digit as a double. Other numeric text goes through the rounding above, so "2.5" gives
      // 2.
      if (TryStrToInt64(FString, i)) return i;
      double d = 0;
      if (TryStrToFloat(FString, d)) return Variant(d).AsInt64();
      break;
    }
    default:
      break;
  }
  CastError();
}

int32_t Variant::AsInteger() const {
  // Rounding comes before the range check, so 2147483647.4 fits and 2147483647.5 is refused.
  int64_t v = AsInt64();
  if (v < INT32_MIN || v > INT32_MAX) CastError();
  return static_cast<int32_t>(v);
}

double Variant::AsFloat() const {
  switch (FType) {
    case varEmpty:
      return 0;
    case varBoolean:
    case varInteger:
    case varInt64:
      return static_cast<double>(FInt);
    case varDouble:
    case varCurrency:
    case varDate:
      return FDouble;
    case varString: {
      double d = 0;
      if (TryStrToFloat(FString, d)) return d;
      break;
    }
    default:
      break;
  }
  CastError();
}

TDateTime Variant::AsDateTime() const {
  // Text is read only as a date and time, with no fallback to a plain number; the other kinds
  // convert as AsFloat does.
  if (FType == varString) {
    TDateTime d = 0;
    if (TryStrToDateTime(FString, d)) return d;
    CastError();
  }
  return AsFloat();
}

std::string Variant::AsString() const {
  switch (FType) {
    case varEmpty:
      return "";
    case varBoolean:
      return FInt ? "True" : "False";
    case varInteger:
    case varInt64:
      return IntToStr(FInt);
    case varDouble:
    case varCurrency:
      return FloatToStr(FDouble);
    case varDate:
      return DateTimeToStr(FDouble);
    case varString:
      return FString;
    default:
      break;
  }
  CastError();
}

int Variant::ArrayHighBound() const {
  // An empty array gives -1, so a loop from 0 to the high bound does not run.
  if (FType != varArray) throw EVariantError(SVarNotArray);
  return static_cast<int>(FArray.size()) - 1;
}

const Variant& Variant::operator[](int AIndex) const {
  if (FType != varArray) throw EVariantError(SVarNotArray);
  if (AIndex < 0 || AIndex >= static_cast<int>(FArray.size())) throw EVariantError(SVarArrayBounds);
  return FArray[static_cast<size_t>(AIndex)];
}

Variant& Variant::operator[](int AIndex) {
  // Reuses the checks of the const overload. Casting const away is valid because this object is
  // itself not const.
  return const_cast<Variant&>(static_cast<const Variant&>(*this)[AIndex]);
}

bool Variant::operator==(const Variant& AOther) const {
  const Variant& a = *this;
  const Variant& b = AOther;
  // Null has to be settled first, since the conversions further down would raise an error for it.
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  if (a.IsArray() || b.IsArray()) {
    // This precedes the Unassigned test, so an array against Unassigned raises an error too.
    if (!(a.IsArray() && b.IsArray())) CastError();
    // With unequal lengths no elements are compared, so elements of incompatible kinds cannot
    // raise an error.
    if (a.FArray.size() != b.FArray.size()) return false;
    for (size_t i = 0; i < a.FArray.size(); ++i)
      if (!(a.FArray[i] == b.FArray[i])) return false;
    return true;
  }
  if (a.IsEmpty() && b.IsEmpty()) return true;
  // Two texts are finished here, so the typed side chosen below is never text.
  if (a.FType == varString && b.FType == varString) return a.FString == b.FString;
  if (a.IsEmpty() || b.IsEmpty()) {
    const Variant& other = a.IsEmpty() ? b : a;
    if (other.FType == varString) return other.FString.empty();
    return other.AsFloat() == 0;
  }
  // A number (or date, or Boolean) against text or another number: compare in the kind of
  // the non-text side.
  const Variant& typed = a.FType == varString ? b : a;
  const Variant& other = &typed == &a ? b : a;
  if (typed.FType == varBoolean) return typed.AsBoolean() == other.AsBoolean();
  if (typed.FType == varDate) return typed.FDouble == other.AsDateTime();
  bool typedIntegral = typed.FType == varInteger || typed.FType == varInt64;
  bool otherIntegral = other.FType == varInteger || other.FType == varInt64 || other.FType == varBoolean;
  // Comparing as integers keeps large values apart: 9007199254740992 and 9007199254740993 would be
  // equal as doubles.
  if (typedIntegral && otherIntegral) return typed.FInt == other.FInt;
  return typed.AsFloat() == other.AsFloat();
}

Variant VarArrayOf(std::initializer_list<Variant> AItems) {
  return Variant::FromArray(std::vector<Variant>(AItems));
}

std::string VarToStr(const Variant& V) {
  // Null must be caught before AsString, which rejects it; an array still raises an error there.
  if (V.IsNull() || V.IsEmpty()) return "";
  return V.AsString();
}
