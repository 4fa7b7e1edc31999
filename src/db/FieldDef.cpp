/*
 * Keeps a dataset's list of field definitions and turns a definition into a field object of the
 * class that matches its data type. The list owns its definitions and hands out raw pointers to
 * them. The duplicate check and Find both rest on one lookup that ignores case. Update has the
 * dataset fill the list, then does nothing until the updated flag is reset.
 */
#include "db/FieldDef.h"

#include "db/DBConsts.h"
#include "db/DataSet.h"
#include "db/Field.h"

using namespace DBConsts;

TFieldDef::TFieldDef(TFieldDefs* AOwner, const std::string& AName, TFieldType ADataType, int ASize,
                     bool ARequired, int AFieldNo)
    : FOwner(AOwner),
      FName(AName),
      FDataType(ADataType),
      FSize(ASize),
      FRequired(ARequired),
      FFieldNo(AFieldNo) {}

namespace {
// Maps a data type to its field class. A type without a case gives null, which CreateField reports
// as an error, so a new type needs a case here first.
std::unique_ptr<TField> NewField(TFieldType AType, TComponent* AOwner) {
  switch (AType) {
    case ftString:
      return std::make_unique<TStringField>(AOwner);
    case ftSmallint:
      return std::make_unique<TSmallintField>(AOwner);
    case ftInteger:
      return std::make_unique<TIntegerField>(AOwner);
    case ftWord:
      return std::make_unique<TWordField>(AOwner);
    case ftBoolean:
      return std::make_unique<TBooleanField>(AOwner);
    case ftFloat:
      return std::make_unique<TFloatField>(AOwner);
    case ftCurrency:
      return std::make_unique<TCurrencyField>(AOwner);
    case ftBCD:
      return std::make_unique<TBCDField>(AOwner);
    case ftDate:
      return std::make_unique<TDateField>(AOwner);
    case ftTime:
      return std::make_unique<TTimeField>(AOwner);
    case ftDateTime:
      return std::make_unique<TDateTimeField>(AOwner);
    case ftBytes:
      return std::make_unique<TBytesField>(AOwner);
    case ftVarBytes:
      return std::make_unique<TVarBytesField>(AOwner);
    case ftAutoInc:
      return std::make_unique<TAutoIncField>(AOwner);
    case ftBlob:
      return std::make_unique<TBlobField>(AOwner);
    case ftMemo:
      return std::make_unique<TMemoField>(AOwner);
    case ftWideString:
      return std::make_unique<TWideStringField>(AOwner);
    case ftLargeint:
      return std::make_unique<TLargeintField>(AOwner);
    default:
      return nullptr;
  }
}
}  // namespace

std::unique_ptr<TField> TFieldDef::CreateField(TComponent* AOwner) const {
  std::unique_ptr<TField> field = NewField(FDataType, AOwner);
  // This call must not return, because the next lines use the field.
  if (!field) DatabaseError(DBFmt(SUnknownFieldType, {FName}));
  field->SetFieldName(FName);
  // The definition's size, 0 included (a BCD of no decimal places): the field binds to it
  // only when they agree. Types without a size ignore it.
  field->SetSize(FSize);
  field->SetRequired(FRequired);
  return field;
}

TFieldDef* TFieldDefs::Add(const std::string& AName, TFieldType ADataType, int ASize, bool ARequired) {
  // Count() is read before the append, so the first definition gets number 1 and the third gets 3.
  return AddFieldDef(AName, ADataType, ASize, ARequired, Count() + 1);
}

TFieldDef* TFieldDefs::AddFieldDef(const std::string& AName, TFieldType ADataType, int ASize, bool ARequired,
                                   int AFieldNo) {
  // Unnamed definitions skip the check, so several can coexist. Checking before the append leaves
  // the list unchanged when a name is refused.
  if (!AName.empty() && IndexOf(AName) >= 0) DatabaseError(DBFmt(SDuplicateFieldName, {AName}));
  // Each definition is allocated separately, so growth of the vector moves only the owning
  // pointers and earlier returned pointers stay valid.
  FItems.push_back(std::make_unique<TFieldDef>(this, AName, ADataType, ASize, ARequired, AFieldNo));
  return FItems.back().get();
}

// Pointers obtained from Add, Find or Items dangle after this; the updated flag is left as it is.
void TFieldDefs::Clear() { FItems.clear(); }

int TFieldDefs::IndexOf(const std::string& AName) const {
  for (int i = 0; i < Count(); ++i)
    if (AnsiLowerCase(FItems[static_cast<size_t>(i)]->Name()) == AnsiLowerCase(AName)) return i;
  return -1;
}

TFieldDef* TFieldDefs::Find(const std::string& AName) const {
  int i = IndexOf(AName);
  if (i < 0) DatabaseError(DBFmt(SFieldNotFound, {AName}));
  return Items(i);
}

void TFieldDefs::Update() {
  if (FUpdated || !FDataSet) return;
  // The flag is set only once InitFieldDefs has returned, so an exception there leaves the next
  // Update to try again.
  FDataSet->InitFieldDefs();
  FUpdated = true;
}
