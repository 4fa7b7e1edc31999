/*
 * Converts between the native bytes of a field and the text, number, date and variant forms that
 * callers use. Getters read through GetData and setters write through SetData; both end at the
 * owning dataset, except that during OnValidate reads come from the proposed value. The base class
 * refuses conversions and derived classes override those their type supports, so a range check
 * usually sits in one setter that the others call. GetData returns false for null, which the typed
 * getters turn into zero, false or empty text. Dataset, name, kind and size can be changed only
 * while the dataset is closed.
 */
#include "db/Field.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "db/DBConsts.h"
#include "db/DataSet.h"
#include "rtl/TextConv.h"

using namespace DBConsts;

namespace {
// Days from 1 January 0001 (day 1) to 30 December 1899: the native date's offset.
constexpr int32_t DateDelta = 693594;
constexpr double MSecsPerDay = 86400000.0;

// The longest prefix of S of at most AMax bytes that does not end inside a UTF-8
// character. Bytes that are not UTF-8 are cut like single characters.
size_t Utf8CutLength(const std::string& S, size_t AMax) {
  if (S.size() <= AMax) return S.size();
  size_t cut = AMax;
  size_t back = 0;
  // Steps back over continuation bytes (binary 10xxxxxx), at most three because a UTF-8 character
  // has at most four bytes. For the bytes a b c C3 A9 and a limit of 4, S[4] is A9, so cut moves
  // to 3; the two-byte character there would end at 5, and the text is cut to "abc".
  while (cut > 0 && back < 3 && (static_cast<unsigned char>(S[cut]) & 0xC0) == 0x80) {
    --cut;
    ++back;
  }
  // The byte at the limit does not continue a character, so the plain cut splits nothing.
  if (back == 0) return AMax;
  // S[cut] should start the character that straddles the limit; if it does not, the bytes
  // were not UTF-8 and the plain cut stands.
  auto lead = static_cast<unsigned char>(S[cut]);
  size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (len > 1 && cut + len > AMax) return cut;
  return AMax;
}

std::string ToText(double AValue) { return FloatToStr(AValue); }
}  // namespace

// ---- TBcd ---------------------------------------------------------------------------------

bool TryStrToBcd(std::string_view S, int APlaces, TBcd& AValue) {
  // The number is handled as decimal text throughout, so no binary rounding enters. AValue is
  // assigned only on success.
  std::string t = Trim(S);
  const std::string& sep = FormatSettings().DecimalSeparator;
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  std::string intDigits, fracDigits;
  bool point = false;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c >= '0' && c <= '9') {
      (point ? fracDigits : intDigits) += c;
    } else if (!point && (c == '.' || (!sep.empty() && t.compare(i, sep.size(), sep) == 0))) {
      point = true;
      // The loop's own ++i skips one byte, so a separator of several bytes advances by one less
      // here.
      if (c != '.') i += sep.size() - 1;
    } else {
      return false;
    }
  }
  // "5." and ".5" are accepted, while a lone sign or point is not.
  if (intDigits.empty() && fracDigits.empty()) return false;
  // The places share a byte with the sign bit 0x80, and BcdToStr reads them back from the low six
  // bits, so 63 is the limit.
  APlaces = std::clamp(APlaces, 0, 63);
  // Round half away from zero to APlaces digits after the point.
  if (static_cast<int>(fracDigits.size()) > APlaces) {
    // The first dropped digit decides. For 12.995 with two places it is 5; the kept digits "1299"
    // then carry through both nines to "1300", which gives 13.
    bool up = fracDigits[static_cast<size_t>(APlaces)] >= '5';
    fracDigits.resize(static_cast<size_t>(APlaces));
    std::string all = intDigits + fracDigits;
    if (up) {
      int k = static_cast<int>(all.size()) - 1;
      while (k >= 0 && all[static_cast<size_t>(k)] == '9') all[static_cast<size_t>(k--)] = '0';
      if (k >= 0)
        ++all[static_cast<size_t>(k)];
      else
        all.insert(all.begin(), '1');
    }
    // The split is counted from the right because a carry can lengthen the integer part: 9.99 to
    // one place becomes "100", that is "10" and "0".
    intDigits = all.substr(0, all.size() - fracDigits.size());
    fracDigits = all.substr(all.size() - fracDigits.size());
  }
  while (!fracDigits.empty() && fracDigits.back() == '0') fracDigits.pop_back();
  // When there are only zeros, find_first_not_of returns npos and the minimum turns that into the
  // whole length. Zeros that lead the fraction stay, as they hold its place: 0.05 gives the digits
  // "05" with two places.
  intDigits.erase(0, std::min(intDigits.find_first_not_of('0'), intDigits.size()));
  std::string digits = intDigits + fracDigits;
  // Zero in any spelling is stored as a single digit without a sign, so "-0.00" loses its minus.
  if (digits.empty()) {
    digits = "0";
    negative = false;
  }
  if (digits.size() > 64) return false;
  TBcd result;
  result.Precision = static_cast<uint8_t>(digits.size());
  result.SignSpecialPlaces = static_cast<uint8_t>((negative ? 0x80 : 0) | fracDigits.size());
  for (size_t k = 0; k < digits.size(); ++k) {
    auto d = static_cast<uint8_t>(digits[k] - '0');
    // Two digits go into a byte, the first in the high half: 12.5 has precision 3, one place and
    // the bytes 12 50 in hexadecimal.
    result.Fraction[k / 2] |= static_cast<uint8_t>(k % 2 == 0 ? d << 4 : d);
  }
  AValue = result;
  return true;
}

std::string BcdToStr(const TBcd& AValue) {
  // Precision is capped at 64 digits and the places at the precision, so the split position below
  // cannot become negative.
  int precision = std::min<int>(AValue.Precision, 64);
  int places = std::min(AValue.SignSpecialPlaces & 0x3F, precision);
  std::string digits;
  for (int k = 0; k < precision; ++k) {
    uint8_t b = AValue.Fraction[k / 2];
    int d = k % 2 == 0 ? b >> 4 : b & 0x0F;
    // A half byte above 9 is shown as 9, which keeps the text purely decimal.
    digits += static_cast<char>('0' + std::min(d, 9));
  }
  std::string intPart = digits.substr(0, static_cast<size_t>(precision - places));
  std::string fracPart = digits.substr(static_cast<size_t>(precision - places));
  intPart.erase(0, std::min(intPart.find_first_not_of('0'), intPart.size()));
  while (!fracPart.empty() && fracPart.back() == '0') fracPart.pop_back();
  if (intPart.empty()) intPart = "0";
  std::string result = intPart;
  if (!fracPart.empty()) result += FormatSettings().DecimalSeparator + fracPart;
  // Tested after the zeros are stripped, so a negative zero is shown without a minus.
  bool zero = result.find_first_not_of("0.,") == std::string::npos && fracPart.empty() && intPart == "0";
  if ((AValue.SignSpecialPlaces & 0x80) && !zero) result.insert(result.begin(), '-');
  return result;
}

// ---- TField -------------------------------------------------------------------------------

TField::TField(TComponent* AOwner) : TComponent(AOwner) {}

TField::~TField() {
  if (FDataSet) FDataSet->FieldListChanged(this, false);
}

void TField::SetDataSet(TDataSet* AValue) {
  if (AValue == FDataSet) return;
  // Everything that can refuse the move is checked before the old dataset is told, so a refused
  // field stays where it was.
  if ((FDataSet && FDataSet->Active()) || (AValue && AValue->Active())) DatabaseError(SDataSetOpen);
  if (AValue && !FFieldName.empty() && AValue->FindField(FFieldName))
    DatabaseError(DBFmt(SDuplicateFieldName, {FFieldName}));
  if (FDataSet) FDataSet->FieldListChanged(this, false);
  FDataSet = AValue;
  if (FDataSet) FDataSet->FieldListChanged(this, true);
}

void TField::SetFieldName(const std::string& AValue) {
  if (FDataSet) {
    if (FDataSet->Active()) DatabaseError(SDataSetOpen);
    TField* other = FDataSet->FindField(AValue);
    // Names are compared without regard to case, so changing only the case of a name finds this
    // same field, which is allowed.
    if (other && other != this) DatabaseError(DBFmt(SDuplicateFieldName, {AValue}));
  }
  FFieldName = AValue;
}

void TField::SetFieldKind(TFieldKind AValue) {
  if (FDataSet && FDataSet->Active()) DatabaseError(SDataSetOpen);
  FFieldKind = AValue;
}

void TField::SetSize(int AValue) {
  if (FDataSet && FDataSet->Active()) DatabaseError(SDataSetOpen);
  // A size given to a type that has none is ignored without an error.
  if (!HasSize()) return;
  FSize = std::max(AValue, 0);
}

int TField::Index() const { return FDataSet ? FDataSet->Fields().IndexOf(this) : -1; }

void TField::SetLookupDataSet(TDataSet* AValue) {
  if (FLookupDataSet == AValue) return;
  // Requests and withdrawals of the notification are paired, because Notification relies on it to
  // clear the pointer when the lookup dataset is destroyed.
  if (FLookupDataSet) RemoveFreeNotification(FLookupDataSet);
  FLookupDataSet = AValue;
  if (FLookupDataSet) FreeNotification(FLookupDataSet);
}

void TField::Notification(TComponent* AComponent, TOperation AOperation) {
  TComponent::Notification(AComponent, AOperation);
  if (AOperation == opRemove && AComponent == FLookupDataSet) FLookupDataSet = nullptr;
}

void TField::AccessError(const char* ATypeName) const {
  DatabaseError(DBFmt(SFieldAccessError, {DisplayName(), ATypeName}));
}

void TField::RangeError(const std::string& AValue, const std::string& AMin, const std::string& AMax) const {
  DatabaseError(DBFmt(SFieldRangeError, {AValue, DisplayName(), AMin, AMax}));
}

bool TField::GetData(void* ABuffer, bool ANativeFormat) const {
  // While OnValidate runs, the field shows the value about to be written, so a handler can use
  // AsString and the like to inspect it. A null validation buffer stands for a null value. When
  // given, ABuffer must have room for DataSize() bytes; without it the call only tells whether
  // there is a value.
  if (FValidating) {
    if (!FValidateBuffer) return false;
    if (ABuffer) std::memcpy(ABuffer, FValidateBuffer, static_cast<size_t>(DataSize()));
    return true;
  }
  if (!FDataSet) DatabaseError(DBFmt(SDataSetMissing, {DisplayName()}));
  return FDataSet->GetFieldData(const_cast<TField*>(this), ABuffer, ANativeFormat);
}

void TField::SetData(const void* ABuffer, bool ANativeFormat) {
  if (!FDataSet) DatabaseError(DBFmt(SDataSetMissing, {DisplayName()}));
  // Writes are refused while ReadRecordAt runs, except in dsCalcFields: the calculated fields of
  // the record being read still have to be filled in.
  if (FDataSet->FReadingAt && FDataSet->State() != dsCalcFields) DatabaseError(SReadingRecordAt);
  FDataSet->SetFieldData(this, ABuffer, ANativeFormat);
}

// ABuffer holds the proposed value in native form, or is null for a null value, and must stay
// valid until the handler returns.
void TField::Validate(const void* ABuffer) {
  if (!OnValidate) return;
  FValidating = true;
  FValidateBuffer = ABuffer;
  // Resetting in a destructor covers a handler that rejects the value by throwing. Otherwise later
  // reads would still go to ABuffer, which may no longer exist.
  struct TReset {
    TField* F;
    ~TReset() {
      F->FValidating = false;
      F->FValidateBuffer = nullptr;
    }
  } reset{this};
  OnValidate(this);
}

void TField::CalcLookupValue() {
  // A lookup that cannot be made gives null, not an error.
  if (!FLookupDataSet || !FLookupDataSet->Active() || !FDataSet) {
    Clear();
    return;
  }
  // With several key fields, FieldValues supplies an array for Lookup to compare. A Null result
  // ends in Clear, because SetAsVariant treats it as a null value.
  SetAsVariant(
      FLookupDataSet->Lookup(FLookupKeyFields, FDataSet->FieldValues(FKeyFields), FLookupResultField));
}

bool TField::IsNull() const { return !GetData(nullptr); }

// AccessError does not return, so these bodies need no return value. A type becomes readable or
// writable in a given form only by overriding the matching pair.
std::string TField::AsString() const { AccessError("String"); }
void TField::SetAsString(const std::string&) { AccessError("String"); }
int32_t TField::AsInteger() const { AccessError("Integer"); }
void TField::SetAsInteger(int32_t) { AccessError("Integer"); }
// By default the 64-bit forms go through the 32-bit ones, so a type that overrides just those
// supports both.
int64_t TField::AsLargeInt() const { return AsInteger(); }
void TField::SetAsLargeInt(int64_t AValue) {
  // Checked before the narrowing cast, which would otherwise turn 4294967297 into 1.
  if (AValue < INT32_MIN || AValue > INT32_MAX)
    RangeError(IntToStr(AValue), IntToStr(INT32_MIN), IntToStr(INT32_MAX));
  SetAsInteger(static_cast<int32_t>(AValue));
}
double TField::AsFloat() const { AccessError("Float"); }
void TField::SetAsFloat(double) { AccessError("Float"); }
TDateTime TField::AsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTime(TDateTime) { AccessError("DateTime"); }
bool TField::AsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBoolean(bool) { AccessError("Boolean"); }
Variant TField::AsVariant() const { AccessError("Variant"); }
void TField::SetAsVariant(const Variant& AValue) {
  // Assigning null works for a type without variant support too; only a real value is refused.
  if (AValue.IsNull() || AValue.IsEmpty()) {
    Clear();
    return;
  }
  AccessError("Variant");
}

// ---- TStringField -------------------------------------------------------------------------

TStringField::TStringField(TComponent* AOwner) : TField(AOwner) {
  SetDataType(ftString);
  SetSize(20);
}

std::string TStringField::AsString() const {
  std::string buffer(static_cast<size_t>(DataSize()), '\0');
  if (!GetData(buffer.data())) return "";
  // The text ends at the first zero byte or after Size() bytes, so a value that fills the field
  // needs no terminator.
  buffer.resize(strnlen(buffer.data(), static_cast<size_t>(Size())));
  return buffer;
}

void TStringField::SetAsString(const std::string& AValue) {
  // The zero fill marks the end of a shorter value for AsString. Longer text is cut at a character
  // boundary, without an error.
  std::string buffer(static_cast<size_t>(DataSize()), '\0');
  size_t len = Utf8CutLength(AValue, static_cast<size_t>(Size()));
  std::memcpy(buffer.data(), AValue.data(), len);
  SetData(buffer.data());
}

int32_t TStringField::AsInteger() const {
  std::string s = AsString();
  // Only null reads as 0; a stored empty string goes to StrToInt like any other text. The same
  // holds for the large integer, float and date forms.
  return s.empty() && IsNull() ? 0 : StrToInt(s);
}

int64_t TStringField::AsLargeInt() const {
  std::string s = AsString();
  return s.empty() && IsNull() ? 0 : StrToInt64(s);
}

double TStringField::AsFloat() const {
  std::string s = AsString();
  return s.empty() && IsNull() ? 0 : StrToFloat(s);
}

void TStringField::SetAsFloat(double AValue) { SetAsString(ToText(AValue)); }

TDateTime TStringField::AsDateTime() const {
  std::string s = AsString();
  return s.empty() && IsNull() ? 0 : StrToDateTime(s);
}

bool TStringField::AsBoolean() const {
  std::string s = AsString();
  // The first letter alone decides: "Yes" and "true" are true, whereas "1", empty text and null
  // are false.
  return !s.empty() && (s[0] == 'T' || s[0] == 't' || s[0] == 'Y' || s[0] == 'y');
}

Variant TStringField::AsVariant() const {
  if (IsNull()) return Null;
  return Variant(AsString());
}

void TStringField::SetAsVariant(const Variant& AValue) {
  if (AValue.IsNull() || AValue.IsEmpty())
    Clear();
  else
    SetAsString(AValue.AsString());
}

TWideStringField::TWideStringField(TComponent* AOwner) : TStringField(AOwner) { SetDataType(ftWideString); }

// ---- Integer fields -----------------------------------------------------------------------

TNumericField::TNumericField(TComponent* AOwner) : TField(AOwner) { SetAlignment(taRightJustify); }

TIntegerField::TIntegerField(TComponent* AOwner) : TIntegerField(AOwner, ftInteger, INT32_MIN, INT32_MAX) {}

// The range passed here is what the storage type can hold, and SetAsLargeInt enforces it before
// narrowing.
TIntegerField::TIntegerField(TComponent* AOwner, TFieldType AType, int64_t AMinRange, int64_t AMaxRange)
    : TNumericField(AOwner), FMinRange(AMinRange), FMaxRange(AMaxRange) {
  SetDataType(AType);
}

TSmallintField::TSmallintField(TComponent* AOwner)
    : TIntegerField(AOwner, ftSmallint, INT16_MIN, INT16_MAX) {}
TWordField::TWordField(TComponent* AOwner) : TIntegerField(AOwner, ftWord, 0, UINT16_MAX) {}
TAutoIncField::TAutoIncField(TComponent* AOwner) : TIntegerField(AOwner, ftAutoInc, INT32_MIN, INT32_MAX) {}

int TIntegerField::DataSize() const { return DataType() == ftSmallint || DataType() == ftWord ? 2 : 4; }

int32_t TIntegerField::AsInteger() const {
  // The dataset copies as many bytes as the type stores, so each local must match that width and
  // sign: the bytes FF FF are -1 in a smallint field and 65535 in a word field.
  switch (DataType()) {
    case ftSmallint: {
      int16_t v = 0;
      return GetData(&v) ? v : 0;
    }
    case ftWord: {
      uint16_t v = 0;
      return GetData(&v) ? v : 0;
    }
    default: {
      int32_t v = 0;
      return GetData(&v) ? v : 0;
    }
  }
}

void TIntegerField::SetAsInteger(int32_t AValue) { SetAsLargeInt(AValue); }

void TIntegerField::SetAsLargeInt(int64_t AValue) {
  int64_t lo = FMinRange, hi = FMaxRange;
  // Two zeros mean that no limits are set. Limits can narrow the type's range but not widen it: 0
  // to 100000 on a smallint field allows 0 to 32767.
  if (FMinValue != 0 || FMaxValue != 0) {
    lo = std::max<int64_t>(lo, FMinValue);
    hi = std::min<int64_t>(hi, FMaxValue);
  }
  if (AValue < lo || AValue > hi) RangeError(IntToStr(AValue), IntToStr(lo), IntToStr(hi));
  // The value lies within the type's range here, so none of these casts changes it.
  switch (DataType()) {
    case ftSmallint: {
      auto v = static_cast<int16_t>(AValue);
      SetData(&v);
      break;
    }
    case ftWord: {
      auto v = static_cast<uint16_t>(AValue);
      SetData(&v);
      break;
    }
    default: {
      auto v = static_cast<int32_t>(AValue);
      SetData(&v);
      break;
    }
  }
}

void TIntegerField::SetAsFloat(double AValue) {
  // In the default rounding mode halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
  double r = std::nearbyint(AValue);
  // Written as a negated test so that NaN fails as well. The bound only keeps the cast to int64_t
  // defined; the field's own range is checked in SetAsLargeInt.
  if (!(r >= -9.2e18 && r <= 9.2e18)) RangeError(ToText(AValue), IntToStr(FMinRange), IntToStr(FMaxRange));
  SetAsLargeInt(static_cast<int64_t>(r));
}

std::string TIntegerField::AsString() const { return IsNull() ? "" : IntToStr(AsInteger()); }

void TIntegerField::SetAsString(const std::string& AValue) {
  // Empty text means null, not zero.
  if (AValue.empty()) {
    Clear();
    return;
  }
  SetAsLargeInt(StrToInt64(AValue));
}

Variant TIntegerField::AsVariant() const {
  if (IsNull()) return Null;
  return Variant(AsInteger());
}

void TIntegerField::SetAsVariant(const Variant& AValue) {
  if (AValue.IsNull() || AValue.IsEmpty())
    Clear();
  else
    SetAsLargeInt(AValue.AsInt64());
}

// ---- TLargeintField -----------------------------------------------------------------------

TLargeintField::TLargeintField(TComponent* AOwner) : TNumericField(AOwner) { SetDataType(ftLargeint); }

int64_t TLargeintField::AsLargeInt() const {
  int64_t v = 0;
  return GetData(&v) ? v : 0;
}

void TLargeintField::SetAsLargeInt(int64_t AValue) { SetData(&AValue); }

int32_t TLargeintField::AsInteger() const {
  int64_t v = AsLargeInt();
  // A value that does not fit raises an error and is never truncated.
  if (v < INT32_MIN || v > INT32_MAX) RangeError(IntToStr(v), IntToStr(INT32_MIN), IntToStr(INT32_MAX));
  return static_cast<int32_t>(v);
}

void TLargeintField::SetAsFloat(double AValue) {
  double r = std::nearbyint(AValue);
  // The upper test is strict because 2^63 is one more than an int64_t can hold, and INT64_MAX
  // itself has no exact double. The lower limit, -2^63, is exact and allowed.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
    RangeError(ToText(AValue), IntToStr(INT64_MIN), IntToStr(INT64_MAX));
  SetAsLargeInt(static_cast<int64_t>(r));
}

std::string TLargeintField::AsString() const { return IsNull() ? "" : IntToStr(AsLargeInt()); }

void TLargeintField::SetAsString(const std::string& AValue) {
  if (AValue.empty()) {
    Clear();
    return;
  }
  SetAsLargeInt(StrToInt64(AValue));
}

Variant TLargeintField::AsVariant() const {
  if (IsNull()) return Null;
  return Variant(static_cast<long long>(AsLargeInt()));
}

void TLargeintField::SetAsVariant(const Variant& AValue) {
  if (AValue.IsNull() || AValue.IsEmpty())
    Clear();
  else
    SetAsLargeInt(AValue.AsInt64());
}

// ---- TFloatField, TCurrencyField ------------------------------------------------------------

TFloatField::TFloatField(TComponent* AOwner) : TNumericField(AOwner) { SetDataType(ftFloat); }

double TFloatField::AsFloat() const {
  double v = 0;
  return GetData(&v) ? v : 0;
}

void TFloatField::SetAsFloat(double AValue) { SetData(&AValue); }

int32_t TFloatField::AsInteger() const {
  // Rounding comes before the test, so 2147483647.4 still passes as 2147483647, while NaN is
  // refused.
  double r = std::nearbyint(AsFloat());
  if (!(r >= INT32_MIN && r <= INT32_MAX))
    RangeError(ToText(AsFloat()), IntToStr(INT32_MIN), IntToStr(INT32_MAX));
  return static_cast<int32_t>(r);
}

int64_t TFloatField::AsLargeInt() const {
  double r = std::nearbyint(AsFloat());
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
    RangeError(ToText(AsFloat()), IntToStr(INT64_MIN), IntToStr(INT64_MAX));
  return static_cast<int64_t>(r);
}

std::string TFloatField::AsString() const { return IsNull() ? "" : ToText(AsFloat()); }

void TFloatField::SetAsString(const std::string& AValue) {
  if (AValue.empty()) {
    Clear();
    return;
  }
  SetAsFloat(StrToFloat(AValue));
}

Variant TFloatField::AsVariant() const {
  if (IsNull()) return Null;
  return Variant(AsFloat());
}

void TFloatField::SetAsVariant(const Variant& AValue) {
  if (AValue.IsNull() || AValue.IsEmpty())
    Clear();
  else
    SetAsFloat(AValue.AsFloat());
}

TCurrencyField::TCurrencyField(TComponent* AOwner) : TFloatField(AOwner) { SetDataType(ftCurrency); }

// The value is read as in TFloatField; only the kind of variant differs, which tells the receiver
// that it is a currency amount.
Variant TCurrencyField::AsVariant() const {
  if (IsNull()) return Null;
  return Variant::FromCurrency(AsFloat());
}

// ---- TBooleanField ------------------------------------------------------------------------

TBooleanField::TBooleanField(TComponent* AOwner) : TField(AOwner) { SetDataType(ftBoolean); }

bool TBooleanField::AsBoolean() const {
  int16_t v = 0;
  // Any nonzero value counts as true, though SetAsBoolean writes just 0 or 1.
  return GetData(&v) && v != 0;
}

void TBooleanField::SetAsBoolean(bool AValue) {
  int16_t v = AValue ? 1 : 0;
  SetData(&v);
}

std::string TBooleanField::AsString() const {
  if (IsNull()) return "";
  return AsBoolean() ? "True" : "False";
}

void TBooleanField::SetAsString(const std::string& AValue) {
  // This must come before the prefix tests: empty text is a prefix of "true" and would be stored
  // as true.
  if (AValue.empty()) {
    Clear();
    return;
  }
  std::string lower = AnsiLowerCase(AValue);
  // Any beginning of the word is enough, in any case: "T", "tr" and "TRUE" are all true.
  if (std::string("true").starts_with(lower))
    SetAsBoolean(true);
  else if (std::string("false").starts_with(lower))
    SetAsBoolean(false);
  else
    DatabaseError(DBFmt(SNotBooleanValue, {AValue, DisplayName()}));
}

Variant TBooleanField::AsVariant() const {
  if (IsNull()) return Null;
  return Variant(AsBoolean());
}

void TBooleanField::SetAsVariant(const Variant& AValue) {
  if (AValue.IsNull() || AValue.IsEmpty())
    Clear();
  else
    SetAsBoolean(AValue.AsBoolean());
}

// ---- TBCDField ----------------------------------------------------------------------------

TBCDField::TBCDField(TComponent* AOwner) : TNumericField(AOwner) {
  SetDataType(ftBCD);
  SetSize(4);
}

std::string TBCDField::AsString() const {
  TBcd v;
  if (!GetData(&v)) return "";
  return BcdToStr(v);
}

void TBCDField::SetAsString(const std::string& AValue) {
  if (AValue.empty()) {
    Clear();
    return;
  }
  TBcd v;
  // Surplus decimals are rounded to Size() places; text that is not a number, or needs more than
  // 64 digits, is refused.
  if (!TryStrToBcd(AValue, Size(), v)) throw EConvertError(DBFmt(SInvalidBcdValue, {AValue}));
  SetData(&v);
}

double TBCDField::AsFloat() const {
  std::string s = AsString();
  // Empty text can only come from null here, since BcdToStr gives at least "0".
  return s.empty() ? 0 : StrToFloat(s);
}

void TBCDField::SetAsFloat(double AValue) {
  // Infinity and NaN would print as words, not digits.
  if (!std::isfinite(AValue)) throw EConvertError(DBFmt(SInvalidBcdValue, {ToText(AValue)}));
  // The largest double has 309 digits before the point; with a sign, the point, 63 places and the
  // terminator that makes 375 characters, so the text always fits.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", std::clamp(Size(), 0, 63), AValue);
  TBcd v;
  // The text already has the field's number of places, so nothing is rounded a second time. The
  // parser takes "." whatever the DecimalSeparator setting is.
  if (!TryStrToBcd(buf, Size(), v)) throw EConvertError(DBFmt(SInvalidBcdValue, {buf}));
  SetData(&v);
}

int32_t TBCDField::AsInteger() const {
  double r = std::nearbyint(AsFloat());
  if (!(r >= INT32_MIN && r <= INT32_MAX)) RangeError(AsString(), IntToStr(INT32_MIN), IntToStr(INT32_MAX));
  return static_cast<int32_t>(r);
}

int64_t TBCDField::AsLargeInt() const {
  double r = std::nearbyint(AsFloat());
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
    RangeError(AsString(), IntToStr(INT64_MIN), IntToStr(INT64_MAX));
  return static_cast<int64_t>(r);
}

Variant TBCDField::AsVariant() const {
  if (IsNull()) return Null;
  return Variant::FromCurrency(AsFloat());
}

void TBCDField::SetAsVariant(const Variant& AValue) {
  // A string variant goes to the decimal parser and keeps its digits exactly; other kinds pass
  // through a double.
  if (AValue.IsNull() || AValue.IsEmpty())
    Clear();
  else if (AValue.VarType() == varString)
    SetAsString(AValue.AsString());
  else
    SetAsFloat(AValue.AsFloat());
}

// ---- Date and time fields -----------------------------------------------------------------

TDateTimeField::TDateTimeField(TComponent* AOwner) : TDateTimeField(AOwner, ftDateTime) {}
TDateTimeField::TDateTimeField(TComponent* AOwner, TFieldType AType) : TField(AOwner) { SetDataType(AType); }
TDateField::TDateField(TComponent* AOwner) : TDateTimeField(AOwner, ftDate) {}
TTimeField::TTimeField(TComponent* AOwner) : TDateTimeField(AOwner, ftTime) {}

int TDateTimeField::DataSize() const { return DataType() == ftDateTime ? 8 : 4; }

TDateTime TDateTimeField::AsDateTime() const {
  if (DataType() == ftDateTime) {
    double v = 0;
    return GetData(&v) ? v : 0;
  }
  int32_t v = 0;
  if (!GetData(&v)) return 0;
  // A date is stored as a day number and a time as milliseconds since midnight: 693595 reads as
  // 1.0, which is 31 December 1899, and 43200000 reads as 0.5, which is noon.
  return DataType() == ftDate ? static_cast<double>(v) - DateDelta : v / MSecsPerDay;
}

void TDateTimeField::SetAsDateTime(TDateTime AValue) {
  if (DataType() == ftDateTime) {
    SetData(&AValue);
    return;
  }
  // The bound keeps the day number within 32 bits even after DateDelta is added: 2000000000 +
  // 693594 is below 2147483647.
  if (!std::isfinite(AValue) || std::fabs(AValue) > 2.0e9) RangeError(ToText(AValue), "-2E9", "2E9");
  int32_t v = 0;
  if (DataType() == ftDate) {
    // The time of day is dropped, so 1.75 is stored as day 693595.
    v = static_cast<int32_t>(std::trunc(AValue)) + DateDelta;
  } else {
    // The fraction counts as a positive time of day for negative dates too: -1.25 gives 0.25,
    // which is 21600000 milliseconds or six o'clock.
    double frac = std::fabs(AValue - std::trunc(AValue));
    // A fraction just below one can round up to 86400000, a full day; the remainder turns that
    // into 0, midnight.
    v = static_cast<int32_t>(std::llround(frac * MSecsPerDay)) % static_cast<int32_t>(MSecsPerDay);
  }
  SetData(&v);
}

std::string TDateTimeField::AsString() const {
  if (IsNull()) return "";
  switch (DataType()) {
    case ftDate:
      return DateToStr(AsDateTime());
    case ftTime:
      return TimeToStr(AsDateTime());
    default:
      return DateTimeToStr(AsDateTime());
  }
}

void TDateTimeField::SetAsString(const std::string& AValue) {
  if (AValue.empty()) {
    Clear();
    return;
  }
  // One parser serves all three types, and SetAsDateTime keeps the part that the type stores.
  SetAsDateTime(StrToDateTime(AValue));
}

Variant TDateTimeField::AsVariant() const {
  if (IsNull()) return Null;
  return Variant::FromDateTime(AsDateTime());
}

void TDateTimeField::SetAsVariant(const Variant& AValue) {
  if (AValue.IsNull() || AValue.IsEmpty())
    Clear();
  else
    SetAsDateTime(AValue.AsDateTime());
}

// ---- Byte fields --------------------------------------------------------------------------

TBinaryField::TBinaryField(TComponent* AOwner, TFieldType AType) : TField(AOwner) {
  SetDataType(AType);
  SetSize(16);
}
TBytesField::TBytesField(TComponent* AOwner) : TBinaryField(AOwner, ftBytes) {}
TVarBytesField::TVarBytesField(TComponent* AOwner) : TBinaryField(AOwner, ftVarBytes) {}

std::string TBinaryField::AsString() const {
  std::string buffer(static_cast<size_t>(DataSize()), '\0');
  if (!GetData(buffer.data())) return "";
  // An ftBytes value has a fixed length and comes back whole, padding included. An ftVarBytes
  // value begins with a two-byte count, which is capped at Size() before it is used.
  if (DataType() == ftBytes) return buffer;
  uint16_t len = 0;
  std::memcpy(&len, buffer.data(), 2);
  len = static_cast<uint16_t>(std::min<int>(len, Size()));
  return buffer.substr(2, len);
}

void TBinaryField::SetAsString(const std::string& AValue) {
  std::string buffer(static_cast<size_t>(DataSize()), '\0');
  // Bytes beyond Size() are dropped. Storing the two bytes 01 02 gives 01 02 followed by zeros in
  // an ftBytes field, and the count 2 followed by 01 02 in an ftVarBytes field.
  size_t len = std::min(AValue.size(), static_cast<size_t>(Size()));
  if (DataType() == ftBytes) {
    std::memcpy(buffer.data(), AValue.data(), len);
  } else {
    // The count has to fit its two bytes, so at most 65535 bytes are kept even when Size() is
    // larger.
    auto l = static_cast<uint16_t>(std::min<size_t>(len, UINT16_MAX));
    std::memcpy(buffer.data(), &l, 2);
    std::memcpy(buffer.data() + 2, AValue.data(), l);
  }
  SetData(buffer.data());
}

Variant TBinaryField::AsVariant() const {
  if (IsNull()) return Null;
  return Variant(AsString());
}

void TBinaryField::SetAsVariant(const Variant& AValue) {
  if (AValue.IsNull() || AValue.IsEmpty())
    Clear();
  else
    SetAsString(AValue.AsString());
}

// ---- BLOB fields --------------------------------------------------------------------------

TBlobField::TBlobField(TComponent* AOwner) : TBlobField(AOwner, ftBlob) {}
TBlobField::TBlobField(TComponent* AOwner, TFieldType AType) : TField(AOwner) { SetDataType(AType); }
TMemoField::TMemoField(TComponent* AOwner) : TBlobField(AOwner, ftMemo) {}

// ---- TFields ------------------------------------------------------------------------------

TField* TFields::FindField(const std::string& AFieldName) const {
  // Case is ignored, and the first match in list order wins.
  std::string wanted = AnsiLowerCase(AFieldName);
  for (TField* f : FList)
    if (AnsiLowerCase(f->FieldName()) == wanted) return f;
  return nullptr;
}

TField* TFields::FieldByName(const std::string& AFieldName) const {
  TField* f = FindField(AFieldName);
  if (!f) DatabaseError(DBFmt(SFieldNotFound, {AFieldName}));
  return f;
}

TField* TFields::FieldByNumber(int AFieldNo) const {
  // FieldNo is the number given when fields are bound to their definitions; it need not agree with
  // the position that IndexOf returns.
  for (TField* f : FList)
    if (f->FieldNo() == AFieldNo) return f;
  return nullptr;
}

int TFields::IndexOf(const TField* AField) const {
  auto it = std::find(FList.begin(), FList.end(), AField);
  return it == FList.end() ? -1 : static_cast<int>(it - FList.begin());
}

void TFields::Remove(TField* AField) {
  // Only the pointer leaves the list; the field itself is not deleted, and a field that is not
  // listed changes nothing.
  FList.erase(std::remove(FList.begin(), FList.end(), AField), FList.end());
}
