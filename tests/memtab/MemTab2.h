#pragma once
// The main window's table as the group view builds it (TGroupTable: MemTab2 with its four
// persistent fields Size, Time, Path (250) and Flag (2), the calculated field Content,
// Filtered on), here over a table
// whose protected operations tests may call. ASizeField picks the class of Size: the
// described 32-bit one by default, the window's 64-bit one on request.
#include <memory>

#include "dupes/GroupTable.h"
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
  TGroupTable Group{nullptr, std::make_unique<TMemTabProbe>(), std::make_unique<TSizeField>()};
  TMemTabProbe& Table = static_cast<TMemTabProbe&>(*Group.Table());
  TSizeField& Size = static_cast<TSizeField&>(*Group.Size());
  TDateTimeField& Time = *Group.Time();
  TStringField& Path = *Group.Path();
  TStringField& Flag = *Group.Flag();

  // Insert, as the described window shows a group, or Append.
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
