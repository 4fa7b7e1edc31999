#pragma once
// TField and its classes, one per accepted field type, and TFields, a dataset's list of
// fields.
//
// A field reads and writes its value through its dataset (GetFieldData/SetFieldData) in
// the field type's native form, the bytes a record buffer holds after the has-value byte:
//   ftString     Size + 1 bytes: the text (at most Size bytes), zero-terminated
//   ftSmallint   int16            ftInteger, ftAutoInc   int32       ftWord   uint16
//   ftBoolean    int16, 0 False, anything else True
//   ftFloat, ftCurrency   double  ftLargeint   int64
//   ftBCD        TBcd (34 bytes)
//   ftDate       int32: days since 1 January 0001, plus one (1899-12-30 is 693594)
//   ftTime       int32: milliseconds since midnight
//   ftDateTime   double: the TDateTime itself (lossless)
//   ftBytes      Size bytes       ftVarBytes   uint16 length, then Size bytes
// Typed access (AsString, AsInteger, ...) converts to and from that form. A null field
// reads as "", 0, False or Null; a closed dataset's fields read as null.
//
// Ownership: a persistent field is created and owned (std::unique_ptr) by whoever makes it
// and joins a dataset through SetDataSet; fields the dataset makes itself (CreateFields)
// are the dataset's. Either way the dataset lists the field, and a destroyed field leaves
// its dataset's list.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/DBTypes.h"
#include "db/Variant.h"
#include "rtl/Component.h"
#include "rtl/DateTime.h"

class TDataSet;
class TField;

using TFieldNotifyEvent = std::function<void(TField* Sender)>;

// The native form of an ftBCD value: Precision digits in Fraction (two per byte, high
// nibble first, most significant first); SignSpecialPlaces holds the sign in bit 7 and the
// number of digits after the decimal point in bits 0..5.
struct TBcd {
  uint8_t Precision = 0;
  uint8_t SignSpecialPlaces = 0;
  uint8_t Fraction[32] = {};
};
static_assert(sizeof(TBcd) == 34);
// Decimal text (sign, digits, "." or the decimal separator, digits; at most 64 digits) to
// BCD, rounded half away from zero to at most APlaces digits after the point.
bool TryStrToBcd(std::string_view S, int APlaces, TBcd& AValue);
// Plain decimal text with the process-wide decimal separator, without trailing zeros.
std::string BcdToStr(const TBcd& AValue);

class TField : public TComponent {
 public:
  explicit TField(TComponent* AOwner = nullptr);
  ~TField() override;

  // Joins ADataSet's field list (leaving the old one). EDatabaseError "Cannot perform this
  // operation on an open dataset" when either dataset is open; "Duplicate field name '%s'"
  // when the new one has a field of that name.
  TDataSet* DataSet() const { return FDataSet; }
  void SetDataSet(TDataSet* AValue);
  const std::string& FieldName() const { return FFieldName; }
  void SetFieldName(const std::string& AValue);
  TFieldType DataType() const { return FDataType; }
  TFieldKind FieldKind() const { return FFieldKind; }
  void SetFieldKind(TFieldKind AValue);
  bool Calculated() const { return FFieldKind == fkCalculated; }
  bool Lookup() const { return FFieldKind == fkLookup; }
  // The declared size: characters of a text, bytes of a byte field, decimal places of a
  // BCD field; 0 for the other types.
  int Size() const { return FSize; }
  void SetSize(int AValue);
  // Bytes of the native value (without the has-value byte).
  virtual int DataSize() const { return 0; }
  // Set when the dataset binds its fields at open: the definition's number (from 1) for a
  // stored field, -1 for a calculated or lookup field; Offset is a calculated field's
  // place in the calculated-field area.
  int FieldNo() const { return FFieldNo; }
  int Offset() const { return FOffset; }
  // Position in the dataset's field list, or -1.
  int Index() const;
  bool Required() const { return FRequired; }
  void SetRequired(bool AValue) { FRequired = AValue; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool AValue) { FReadOnly = AValue; }
  bool Visible() const { return FVisible; }
  void SetVisible(bool AValue) { FVisible = AValue; }
  // The column title: DisplayLabel when set, else FieldName.
  std::string DisplayLabel() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
  void SetDisplayLabel(const std::string& AValue) { FDisplayLabel = AValue; }
  std::string DisplayName() const { return DisplayLabel(); }
  // Width in characters a grid gives the column by default.
  int DisplayWidth() const { return FDisplayWidth > 0 ? FDisplayWidth : DefaultDisplayWidth(); }
  void SetDisplayWidth(int AValue) { FDisplayWidth = AValue; }
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment AValue) { FAlignment = AValue; }

  // A lookup field's value is LookupDataSet.Lookup(LookupKeyFields, the values of this
  // dataset's KeyFields, LookupResultField), computed with the calculated fields.
  TDataSet* LookupDataSet() const { return FLookupDataSet; }
  void SetLookupDataSet(TDataSet* AValue);
  const std::string& KeyFields() const { return FKeyFields; }
  void SetKeyFields(const std::string& AValue) { FKeyFields = AValue; }
  const std::string& LookupKeyFields() const { return FLookupKeyFields; }
  void SetLookupKeyFields(const std::string& AValue) { FLookupKeyFields = AValue; }
  const std::string& LookupResultField() const { return FLookupResultField; }
  void SetLookupResultField(const std::string& AValue) { FLookupResultField = AValue; }

  // Values. A type that does not convert fails with EDatabaseError "Cannot access field
  // '%s' as type %s"; a text that does not convert with EConvertError; a number outside
  // the field's range with "%s is not a valid value for field '%s'. The allowed range is
  // %s to %s". Writing needs the dataset in a writing state ("Dataset not in edit or
  // insert mode").
  bool IsNull() const;
  virtual std::string AsString() const;
  virtual void SetAsString(const std::string& AValue);
  virtual int32_t AsInteger() const;
  virtual void SetAsInteger(int32_t AValue);
  virtual int64_t AsLargeInt() const;
  virtual void SetAsLargeInt(int64_t AValue);
  virtual double AsFloat() const;
  virtual void SetAsFloat(double AValue);
  virtual TDateTime AsDateTime() const;
  virtual void SetAsDateTime(TDateTime AValue);
  virtual bool AsBoolean() const;
  virtual void SetAsBoolean(bool AValue);
  virtual Variant AsVariant() const;
  // Null and Unassigned clear the field.
  virtual void SetAsVariant(const Variant& AValue);
  Variant Value() const { return AsVariant(); }
  void SetValue(const Variant& AValue) { SetAsVariant(AValue); }
  // The text a grid shows.
  virtual std::string DisplayText() const { return AsString(); }
  // Makes the field null.
  void Clear() { SetData(nullptr); }

  // Raw access in the native form: GetData copies DataSize bytes into ABuffer (when given)
  // and returns whether the field has a value; SetData stores ABuffer (null: no value).
  // EDatabaseError "Field '%s' has no dataset" without a dataset.
  bool GetData(void* ABuffer, bool ANativeFormat = true) const;
  void SetData(const void* ABuffer, bool ANativeFormat = true);
  // Runs OnValidate with ABuffer as the field's value (null: no value); the handler may
  // throw to refuse it. Datasets call this before storing a value.
  virtual void Validate(const void* ABuffer);

  TFieldNotifyEvent OnValidate;
  TFieldNotifyEvent OnChange;

 protected:
  void SetDataType(TFieldType AValue) { FDataType = AValue; }
  virtual int DefaultDisplayWidth() const { return 10; }
  // Whether the type takes a Size (texts, bytes, BCD).
  virtual bool HasSize() const { return false; }
  [[noreturn]] void AccessError(const char* ATypeName) const;
  [[noreturn]] void RangeError(const std::string& AValue, const std::string& AMin,
                               const std::string& AMax) const;
  void Notification(TComponent* AComponent, TOperation AOperation) override;

 private:
  friend class TDataSet;
  friend class TFields;

  void Change() {
    if (OnChange) OnChange(this);
  }
  void CalcLookupValue();

  TDataSet* FDataSet = nullptr;
  std::string FFieldName;
  TFieldType FDataType = ftUnknown;
  TFieldKind FFieldKind = fkData;
  int FSize = 0;
  int FFieldNo = 0;
  int FOffset = 0;
  bool FRequired = false;
  bool FReadOnly = false;
  bool FVisible = true;
  std::string FDisplayLabel;
  int FDisplayWidth = 0;
  TAlignment FAlignment = taLeftJustify;
  TDataSet* FLookupDataSet = nullptr;
  std::string FKeyFields;
  std::string FLookupKeyFields;
  std::string FLookupResultField;
  // While OnValidate runs, the field reads the value being validated.
  bool FValidating = false;
  const void* FValidateBuffer = nullptr;
};

// ftString: a text of at most Size bytes (default 20). A longer text is cut to Size bytes,
// never inside a UTF-8 character.
class TStringField : public TField {
 public:
  explicit TStringField(TComponent* AOwner = nullptr);
  int DataSize() const override { return Size() + 1; }
  std::string AsString() const override;
  void SetAsString(const std::string& AValue) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t AValue) override { SetAsString(IntToStr(AValue)); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t AValue) override { SetAsString(IntToStr(AValue)); }
  double AsFloat() const override;
  void SetAsFloat(double AValue) override;
  TDateTime AsDateTime() const override;
  void SetAsDateTime(TDateTime AValue) override { SetAsString(DateTimeToStr(AValue)); }
  // True when the text begins with T, t, Y or y.
  bool AsBoolean() const override;
  void SetAsBoolean(bool AValue) override { SetAsString(AValue ? "True" : "False"); }
  Variant AsVariant() const override;
  void SetAsVariant(const Variant& AValue) override;

 protected:
  int DefaultDisplayWidth() const override { return Size(); }
  bool HasSize() const override { return true; }
};

// ftWideString: a text field of another type, refused by the in-memory table.
class TWideStringField : public TStringField {
 public:
  explicit TWideStringField(TComponent* AOwner = nullptr);
};

class TNumericField : public TField {
 public:
  explicit TNumericField(TComponent* AOwner = nullptr);
};

// ftInteger (and, through the classes below, ftSmallint, ftWord and ftAutoInc). MinValue
// and MaxValue narrow the accepted range when either is not 0.
class TIntegerField : public TNumericField {
 public:
  explicit TIntegerField(TComponent* AOwner = nullptr);
  int DataSize() const override;
  std::string AsString() const override;
  void SetAsString(const std::string& AValue) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t AValue) override;
  int64_t AsLargeInt() const override { return AsInteger(); }
  void SetAsLargeInt(int64_t AValue) override;
  double AsFloat() const override { return AsInteger(); }
  void SetAsFloat(double AValue) override;
  Variant AsVariant() const override;
  void SetAsVariant(const Variant& AValue) override;
  int32_t MinValue() const { return FMinValue; }
  void SetMinValue(int32_t AValue) { FMinValue = AValue; }
  int32_t MaxValue() const { return FMaxValue; }
  void SetMaxValue(int32_t AValue) { FMaxValue = AValue; }

 protected:
  TIntegerField(TComponent* AOwner, TFieldType AType, int64_t AMinRange, int64_t AMaxRange);
  int DefaultDisplayWidth() const override { return 11; }

 private:
  int64_t FMinRange;
  int64_t FMaxRange;
  int32_t FMinValue = 0;
  int32_t FMaxValue = 0;
};

class TSmallintField : public TIntegerField {
 public:
  explicit TSmallintField(TComponent* AOwner = nullptr);

 protected:
  int DefaultDisplayWidth() const override { return 6; }
};

class TWordField : public TIntegerField {
 public:
  explicit TWordField(TComponent* AOwner = nullptr);

 protected:
  int DefaultDisplayWidth() const override { return 6; }
};

// ftAutoInc: an integer field of another type, refused by the in-memory table.
class TAutoIncField : public TIntegerField {
 public:
  explicit TAutoIncField(TComponent* AOwner = nullptr);
};

// ftLargeint: a signed 64-bit integer (file sizes of 2 GiB and more). AsInteger fails
// with the range error for a value outside 32 bits; AsFloat may round above 2^53.
class TLargeintField : public TNumericField {
 public:
  explicit TLargeintField(TComponent* AOwner = nullptr);
  int DataSize() const override { return 8; }
  std::string AsString() const override;
  void SetAsString(const std::string& AValue) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t AValue) override { SetAsLargeInt(AValue); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t AValue) override;
  double AsFloat() const override { return static_cast<double>(AsLargeInt()); }
  void SetAsFloat(double AValue) override;
  Variant AsVariant() const override;
  void SetAsVariant(const Variant& AValue) override;

 protected:
  int DefaultDisplayWidth() const override { return 15; }
};

// ftFloat: a double.
class TFloatField : public TNumericField {
 public:
  explicit TFloatField(TComponent* AOwner = nullptr);
  int DataSize() const override { return 8; }
  std::string AsString() const override;
  void SetAsString(const std::string& AValue) override;
  // Rounded half to even; the range error outside 32 (or 64) bits.
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t AValue) override { SetAsFloat(AValue); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t AValue) override { SetAsFloat(static_cast<double>(AValue)); }
  double AsFloat() const override;
  void SetAsFloat(double AValue) override;
  Variant AsVariant() const override;
  void SetAsVariant(const Variant& AValue) override;
};

// ftCurrency: a double as well.
class TCurrencyField : public TFloatField {
 public:
  explicit TCurrencyField(TComponent* AOwner = nullptr);
  Variant AsVariant() const override;
};

// ftBoolean: texts "True" and "False"; setting a text accepts any beginning of either,
// ignoring case ("" clears).
class TBooleanField : public TField {
 public:
  explicit TBooleanField(TComponent* AOwner = nullptr);
  int DataSize() const override { return 2; }
  std::string AsString() const override;
  void SetAsString(const std::string& AValue) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool AValue) override;
  Variant AsVariant() const override;
  void SetAsVariant(const Variant& AValue) override;

 protected:
  int DefaultDisplayWidth() const override { return 5; }
};

// ftBCD: an exact decimal with Size digits after the point (default 4).
class TBCDField : public TNumericField {
 public:
  explicit TBCDField(TComponent* AOwner = nullptr);
  int DataSize() const override { return static_cast<int>(sizeof(TBcd)); }
  std::string AsString() const override;
  void SetAsString(const std::string& AValue) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t AValue) override { SetAsString(IntToStr(AValue)); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t AValue) override { SetAsString(IntToStr(AValue)); }
  double AsFloat() const override;
  void SetAsFloat(double AValue) override;
  Variant AsVariant() const override;
  void SetAsVariant(const Variant& AValue) override;

 protected:
  bool HasSize() const override { return true; }
};

// ftDateTime, and through the classes below ftDate and ftTime. Texts in the process-wide
// formats ("" clears).
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TComponent* AOwner = nullptr);
  int DataSize() const override;
  std::string AsString() const override;
  void SetAsString(const std::string& AValue) override;
  double AsFloat() const override { return AsDateTime(); }
  void SetAsFloat(double AValue) override { SetAsDateTime(AValue); }
  TDateTime AsDateTime() const override;
  void SetAsDateTime(TDateTime AValue) override;
  Variant AsVariant() const override;
  void SetAsVariant(const Variant& AValue) override;

 protected:
  TDateTimeField(TComponent* AOwner, TFieldType AType);
  int DefaultDisplayWidth() const override { return 18; }
};

class TDateField : public TDateTimeField {
 public:
  explicit TDateField(TComponent* AOwner = nullptr);
};

class TTimeField : public TDateTimeField {
 public:
  explicit TTimeField(TComponent* AOwner = nullptr);
};

// ftBytes (TBytesField, Size bytes, default 16) and ftVarBytes (TVarBytesField, up to Size
// bytes). AsString and AsVariant carry the bytes as a text.
class TBinaryField : public TField {
 public:
  std::string AsString() const override;
  void SetAsString(const std::string& AValue) override;
  Variant AsVariant() const override;
  void SetAsVariant(const Variant& AValue) override;

 protected:
  TBinaryField(TComponent* AOwner, TFieldType AType);
  bool HasSize() const override { return true; }
};

class TBytesField : public TBinaryField {
 public:
  explicit TBytesField(TComponent* AOwner = nullptr);
  int DataSize() const override { return Size(); }
};

class TVarBytesField : public TBinaryField {
 public:
  explicit TVarBytesField(TComponent* AOwner = nullptr);
  int DataSize() const override { return Size() + 2; }
};

// ftBlob and ftMemo: declared so that such definitions can exist; their values are not
// reachable through record buffers (DataSize 0), and the in-memory table refuses them.
class TBlobField : public TField {
 public:
  explicit TBlobField(TComponent* AOwner = nullptr);

 protected:
  TBlobField(TComponent* AOwner, TFieldType AType);
  bool HasSize() const override { return true; }
};

class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TComponent* AOwner = nullptr);
};

// A dataset's fields in order. Lists, does not own.
class TFields {
 public:
  int Count() const { return static_cast<int>(FList.size()); }
  TField* Fields(int AIndex) const { return FList.at(static_cast<size_t>(AIndex)); }
  TField* operator[](int AIndex) const { return Fields(AIndex); }
  // By name, ignoring case; nullptr when there is none.
  TField* FindField(const std::string& AFieldName) const;
  // EDatabaseError "Field '%s' not found" when there is none.
  TField* FieldByName(const std::string& AFieldName) const;
  // The field bound to definition number AFieldNo, or nullptr.
  TField* FieldByNumber(int AFieldNo) const;
  int IndexOf(const TField* AField) const;
  auto begin() const { return FList.begin(); }
  auto end() const { return FList.end(); }

 private:
  friend class TField;
  friend class TDataSet;
  void Add(TField* AField) { FList.push_back(AField); }
  void Remove(TField* AField);

  std::vector<TField*> FList;
};
