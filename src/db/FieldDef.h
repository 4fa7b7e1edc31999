#pragma once
// TFieldDef and TFieldDefs: the field definitions of a dataset (name, type, size, required
// flag and number), from which the dataset makes its fields when it has no persistent ones.
#include <memory>
#include <string>
#include <vector>

#include "db/DBTypes.h"

class TComponent;
class TDataSet;
class TField;
class TFieldDefs;

class TFieldDef {
 public:
  TFieldDef(TFieldDefs* AOwner, const std::string& AName, TFieldType ADataType, int ASize, bool ARequired,
            int AFieldNo);

  const std::string& Name() const { return FName; }
  void SetName(const std::string& AValue) { FName = AValue; }
  TFieldType DataType() const { return FDataType; }
  void SetDataType(TFieldType AValue) { FDataType = AValue; }
  int Size() const { return FSize; }
  void SetSize(int AValue) { FSize = AValue; }
  bool Required() const { return FRequired; }
  void SetRequired(bool AValue) { FRequired = AValue; }
  // The number a stored field bound to this definition gets (from 1).
  int FieldNo() const { return FFieldNo; }
  void SetFieldNo(int AValue) { FFieldNo = AValue; }
  int Precision() const { return FPrecision; }
  void SetPrecision(int AValue) { FPrecision = AValue; }
  TFieldDefs* Collection() const { return FOwner; }

  // A new field of the class for DataType with this definition's name, size and required
  // flag, listed by AOwner (not owned by it: the caller keeps the pointer). EDatabaseError
  // "Field '%s' is of an unknown type" for a type without a field class.
  std::unique_ptr<TField> CreateField(TComponent* AOwner) const;

 private:
  TFieldDefs* FOwner;
  std::string FName;
  TFieldType FDataType;
  int FSize;
  bool FRequired;
  int FFieldNo;
  int FPrecision = 0;
};

class TFieldDefs {
 public:
  explicit TFieldDefs(TDataSet* ADataSet) : FDataSet(ADataSet) {}
  TFieldDefs(const TFieldDefs&) = delete;
  TFieldDefs& operator=(const TFieldDefs&) = delete;

  TDataSet* DataSet() const { return FDataSet; }
  int Count() const { return static_cast<int>(FItems.size()); }
  TFieldDef* Items(int AIndex) const { return FItems.at(static_cast<size_t>(AIndex)).get(); }
  TFieldDef* operator[](int AIndex) const { return Items(AIndex); }

  // Appends a definition numbered Count (after the append). EDatabaseError "Duplicate
  // field name '%s'" when the name is taken.
  TFieldDef* Add(const std::string& AName, TFieldType ADataType, int ASize = 0, bool ARequired = false);
  // Appends a definition with the given number.
  TFieldDef* AddFieldDef(const std::string& AName, TFieldType ADataType, int ASize, bool ARequired,
                         int AFieldNo);
  void Clear();
  // Position of the definition of that name (ignoring case), or -1.
  int IndexOf(const std::string& AName) const;
  // EDatabaseError "Field '%s' not found" when there is none.
  TFieldDef* Find(const std::string& AName) const;

  // Whether the definitions reflect the dataset; Update asks the dataset to rebuild them
  // (InitFieldDefs) when they do not.
  bool Updated() const { return FUpdated; }
  void SetUpdated(bool AValue) { FUpdated = AValue; }
  void Update();

 private:
  TDataSet* FDataSet;
  std::vector<std::unique_ptr<TFieldDef>> FItems;
  bool FUpdated = false;
};
