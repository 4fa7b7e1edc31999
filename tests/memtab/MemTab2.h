#pragma once
// The main window's table: MemTab2 with its four persistent fields Size, Time, Path (250)
// and Flag (2), Filtered on. ASizeField picks the class of Size (the window may use the
// 64-bit one).
#include <memory>

#include "memtab/MemTab.h"

// Opens up the table's protected operations for tests.
class TMemTabProbe : public TMemTab {
 public:
  using TMemTab::AllocRecordBuffer;
  using TMemTab::CursorPosChanged;
  using TMemTab::FreeRecordBuffer;
  using TMemTab::GetRecord;
  using TMemTab::InternalAddRecord;
  using TMemTab::InternalFirst;
  using TMemTab::SetState;
  using TMemTab::TMemTab;
};

template <class TSizeField = TIntegerField>
struct TMemTab2 {
  TMemTabProbe Table;
  TSizeField Size;
  TDateTimeField Time;
  TStringField Path;
  TStringField Flag;

  TMemTab2() {
    Table.SetName("MemTab2");
    Table.SetFiltered(true);
    Size.SetFieldName("Size");
    Time.SetFieldName("Time");
    Path.SetFieldName("Path");
    Path.SetSize(250);
    Flag.SetFieldName("Flag");
    Flag.SetSize(2);
    for (TField* f : {static_cast<TField*>(&Size), static_cast<TField*>(&Time), static_cast<TField*>(&Path),
                      static_cast<TField*>(&Flag)})
      f->SetDataSet(&Table);
  }
  ~TMemTab2() { Table.Close(); }

  // Insert, as the window shows a group, or Append.
  void Add(int ASize, const std::string& APath, bool AAppend = false, const std::string& AFlag = "") {
    if (AAppend)
      Table.Append();
    else
      Table.Insert();
    Time.SetAsDateTime(45000.5);
    Size.SetAsInteger(ASize);
    Path.SetAsString(APath);
    Flag.SetAsString(AFlag);
    Table.Post();
  }
};
