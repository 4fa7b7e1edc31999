#pragma once
// Shared pieces of the dataset tests: a factory per dataset class (the generic suite runs
// against each), the ID/NAME table and the one-column-per-type table, a data link that
// writes down what it hears, and readers that collect a column.
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "TestDataSet.h"
#include "db/DB.h"
#include "memtab/MemTab.h"

struct TDataSetKind {
  std::string Name;
  // A closed dataset without fields; RandomAccess asks for GetRecordAt support.
  std::function<std::unique_ptr<TDataSet>(bool RandomAccess)> Make;
};

inline void PrintTo(const TDataSetKind& AKind, std::ostream* AOut) { *AOut << AKind.Name; }

inline std::vector<TDataSetKind> DataSetKinds() {
  return {
      {"MemTab",
       [](bool) {
         auto t = std::make_unique<TMemTab>();
         t->SetName("MemTab1");
         return std::unique_ptr<TDataSet>(std::move(t));
       }},
      {"TestDataSet",
       [](bool ARandomAccess) {
         auto t = std::make_unique<TTestDataSet>();
         t->SetName("Test1");
         t->RandomAccess = ARandomAccess;
         return std::unique_ptr<TDataSet>(std::move(t));
       }},
  };
}

// An open table of ID (integer) and NAME (string 20) with rows 1..N named "Name<i>",
// at its first record.
inline std::unique_ptr<TDataSet> MakeIdName(const TDataSetKind& AKind, int AN, bool ARandomAccess = true) {
  auto ds = AKind.Make(ARandomAccess);
  ds->FieldDefs().Add("ID", ftInteger);
  ds->FieldDefs().Add("NAME", ftString, 20);
  ds->Open();
  for (int i = 1; i <= AN; ++i) ds->AppendRecord({i, "Name" + std::to_string(i)});
  ds->First();
  return ds;
}

// The texts of a column from first to last; the position is restored.
inline std::vector<std::string> Column(TDataSet& ADataSet, const std::string& AField) {
  std::vector<std::string> result;
  TBookmark saved = ADataSet.GetBookmark();
  ADataSet.DisableControls();
  for (ADataSet.First(); !ADataSet.Eof(); ADataSet.Next())
    result.push_back(ADataSet.FieldByName(AField)->AsString());
  ADataSet.GotoBookmark(saved);
  ADataSet.EnableControls();
  return result;
}

inline std::string Str(TDataSet& ADataSet, const std::string& AField) {
  return ADataSet.FieldByName(AField)->AsString();
}

// A data link that writes down every hook it hears, one word each.
class TRecordingLink : public TDataLink {
 public:
  std::vector<std::string> Log;
  void Clear() { Log.clear(); }

 protected:
  void ActiveChanged() override { Log.push_back(Active() ? "active" : "inactive"); }
  void DataSetChanged() override { Log.push_back("changed"); }
  void DataSetScrolled(int ADistance) override { Log.push_back("scrolled " + std::to_string(ADistance)); }
  void RecordChanged(TField* AField) override {
    Log.push_back("record " + (AField ? AField->FieldName() : "-"));
  }
  void LayoutChanged() override { Log.push_back("layout"); }
  void EditingChanged() override { Log.push_back(Editing() ? "editing" : "not editing"); }
};
