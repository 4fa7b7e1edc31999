#include "dupes/GroupTable.h"

#include "db/DataSource.h"
#include "db/Field.h"
#include "fscomp/FileIdentity.h"
#include "memtab/MemTab.h"
#include "rtl/Finally.h"

TGroupTable::TGroupTable(TComponent* AOwner, std::unique_ptr<TMemTab> ATable,
                         std::unique_ptr<TNumericField> ASize)
    : FTable(ATable ? std::move(ATable) : std::make_unique<TMemTab>(AOwner)),
      FSize(ASize ? std::move(ASize) : std::make_unique<TLargeintField>(AOwner)),
      FTime(std::make_unique<TDateTimeField>(AOwner)),
      FPath(std::make_unique<TStringField>(AOwner)),
      FFlag(std::make_unique<TStringField>(AOwner)),
      FContent(std::make_unique<TStringField>(AOwner)),
      FMark(std::make_unique<TStringField>(AOwner)),
      FDataSource(std::make_unique<TDataSource>(AOwner)) {
  FTable->SetName("MemTab2");
  FTable->SetFiltered(true);
  FSize->SetName("MemTab2Size");
  FSize->SetFieldName("Size");
  FTime->SetName("MemTab2Time");
  FTime->SetFieldName("Time");
  FPath->SetName("MemTab2Path");
  FPath->SetFieldName("Path");
  FPath->SetSize(250);
  FFlag->SetName("MemTab2Flag");
  FFlag->SetFieldName("Flag");
  FFlag->SetSize(2);
  FContent->SetName("MemTab2Content");
  FContent->SetFieldName("Content");
  FContent->SetSize(8);  // "…" takes three bytes, letters go to "ZZZ" in a group of 18,278 contents
  FContent->SetFieldKind(fkCalculated);
  FMark->SetName("MemTab2Mark");
  FMark->SetFieldName("Mark");
  FMark->SetSize(4);  // one check-box character, three bytes
  FMark->SetFieldKind(fkCalculated);
  for (TField* f : {static_cast<TField*>(FSize.get()), static_cast<TField*>(FTime.get()),
                    static_cast<TField*>(FPath.get()), static_cast<TField*>(FFlag.get()),
                    static_cast<TField*>(FContent.get()), static_cast<TField*>(FMark.get())})
    f->SetDataSet(FTable.get());
  FTable->OnCalcFields = [this](TDataSet*) { CalcFields(); };
  FDataSource->SetName("DataSource2");
  FDataSource->SetDataSet(FTable.get());
}

TGroupTable::~TGroupTable() {
  // The source and the fields go first (members in reverse); the table must be closed
  // before its fields leave it.
  FTable->Close();
}

void TGroupTable::Reset() {
  FComparison.reset();
  FMarks.clear();
  FTable->Close();
  FRows.clear();
  FFlagGone.clear();
  FList = nullptr;
  FTable->Open();
}

void TGroupTable::ForgetRecords() {
  StopComparing();
  FRows.clear();
  FFlagGone.clear();
  FList = nullptr;
}

void TGroupTable::ShowCopies(TFileList& AList, std::string_view AName) {
  Reset();
  std::vector<size_t> copies = AList.CopiesOf(AName);

  // Gone or not: usually one system call per copy, on every core for a large group. A copy
  // marked once stays marked.
  const std::vector<char> gone = GoneCopies(AList, copies);
  for (size_t k = 0; k < copies.size(); ++k)
    if (gone[k]) AList.MarkGone(copies[k]);

  // Rows in the reverse order of recording, each appended at the end (constant cost per
  // row), then the first row made current: the copy recorded last is first and current.
  FTable->DisableControls();
  TFinally enable([&] { FTable->EnableControls(); });
  for (auto it = copies.rbegin(); it != copies.rend(); ++it) {
    const TFileRec r = AList[*it];
    FTable->Append();
    FTime->SetAsDateTime(r.FileTime);
    FSize->SetAsLargeInt(static_cast<int64_t>(r.FileSize));
    FPath->SetAsString(r.FullPath);
    FFlag->SetAsString(std::string(r.FileFlag));
    FTable->Post();
  }
  if (!copies.empty()) FTable->First();
  FList = &AList;
  FRows.assign(copies.rbegin(), copies.rend());
  FFlagGone.resize(FRows.size());
  for (size_t row = 0; row < FRows.size(); ++row) FFlagGone[row] = AList.IsGone(FRows[row]);
}

std::optional<size_t> TGroupTable::RecordAt(int ARecNo) const {
  if (!FList || ARecNo < 1 || ARecNo > static_cast<int>(FRows.size())) return std::nullopt;
  const size_t index = FRows[static_cast<size_t>(ARecNo - 1)];
  if (index >= FList->Count()) return std::nullopt;
  return index;
}

std::optional<size_t> TGroupTable::CurrentRecord() const {
  if (!FTable->Active() || FTable->IsEmpty()) return std::nullopt;
  const std::optional<size_t> r = RecordAt(FTable->RecNo());
  if (!r) return std::nullopt;
  // The row must show this very copy: its Path is the first part of the recorded path.
  const std::string shown = FPath->AsString();
  if (shown.empty() || !FList->FullPath(*r).starts_with(shown)) return std::nullopt;
  return r;
}

void TGroupTable::MarkPathGone(std::string_view APath) {
  if (!FTable->Active()) return;
  const int current = FTable->RecNo();
  for (size_t row = 0; row < FRows.size(); ++row) {
    const std::optional<size_t> r = RecordAt(static_cast<int>(row) + 1);
    if (!r || !FList->HasPath(*r, APath)) continue;
    FList->MarkGone(*r);
    if (row < FFlagGone.size()) FFlagGone[row] = 1;
    // The comparison learns it from the record: it reads this copy no more.
    if (FComparison) FComparison->MarkGone(row);
    if (FTable->RecNo() != static_cast<int>(row) + 1) FTable->SetRecNo(static_cast<int>(row) + 1);
    FTable->Edit();
    FFlag->SetAsString("D");
    FTable->Post();
  }
  if (FTable->RecNo() != current) FTable->SetRecNo(current);
}

void TGroupTable::RecordsChanged() {
  if (!FTable->Active() || !FList || FTable->State() != dsBrowse || FTable->IsEmpty()) return;
  const int current = FTable->RecNo();
  FTable->DisableControls();
  TFinally enable([&] { FTable->EnableControls(); });
  for (size_t row = 0; row < FRows.size() && row < FFlagGone.size(); ++row) {
    const std::optional<size_t> r = RecordAt(static_cast<int>(row) + 1);
    if (!r || static_cast<bool>(FFlagGone[row]) == FList->IsGone(*r)) continue;
    const bool gone = FList->IsGone(*r);
    FFlagGone[row] = gone;
    if (gone && FComparison) FComparison->MarkGone(row);
    FTable->SetRecNo(static_cast<int>(row) + 1);
    FTable->Edit();
    FFlag->SetAsString(gone ? "D" : "");
    FTable->Post();
  }
  if (FTable->RecNo() != current) FTable->SetRecNo(current);
  FTable->Resync({});
}

std::vector<size_t> TGroupTable::RecordsAt(const std::vector<int>& ARecNos) const {
  std::vector<size_t> records;
  records.reserve(ARecNos.size());
  for (int n : ARecNos)
    if (const std::optional<size_t> r = RecordAt(n)) records.push_back(*r);
  return records;
}

bool TGroupTable::WholePath(const TField* AField, int ARecNo, std::string& AText) const {
  if (AField != FPath.get()) return false;
  const std::optional<size_t> r = RecordAt(ARecNo);
  if (!r) return false;
  AText = FList->FullPath(*r);
  return true;
}

// ---- The Content column ---------------------------------------------------------------

void TGroupTable::CompareContents(std::function<void()> AOnChanged, TContentOptions AOptions) {
  FComparison.reset();
  if (!FList) return;
  std::vector<TContentCopy> copies = ContentCopiesOf(*FList, FRows);
  FMarks.assign(copies.size(), TContentMark{});
  FComparison = std::make_unique<TContentComparison>(FList->Root(), std::move(copies), std::move(AOnChanged),
                                                     std::move(AOptions));
  if (FTable->Active() && FTable->State() == dsBrowse && !FTable->IsEmpty()) FTable->Resync({});
}

void TGroupTable::StopComparing() {
  if (!FComparison) return;
  FComparison->Cancel();
  // Joins the thread: no read of the old group continues once this returns. The marks
  // taken last stay shown.
  FComparison.reset();
}

bool TGroupTable::UpdateContent() {
  if (!FComparison) return false;
  std::vector<TContentMark> marks = FComparison->Marks();
  if (marks == FMarks) return false;
  FMarks = std::move(marks);
  // Fetching the rows again computes their Content anew; the grid repaints once for it.
  if (FTable->Active() && FTable->State() == dsBrowse && !FTable->IsEmpty()) FTable->Resync({});
  return true;
}

TContentUniqueness TGroupTable::ContentUniqueness(int ARecNo) const {
  if (!FComparison || ARecNo < 1) return TContentUniqueness::cuUnknown;
  return FComparison->Uniqueness(static_cast<size_t>(ARecNo - 1));
}

int TGroupTable::CalcRow() const {
  // Rows are never inserted before others, so a record's place in the store is its row.
  return FTable->StoreIndex(FTable->CalcBuffer());
}

bool TGroupTable::ShownGone() const {
  const int row = FTable->StoreIndex(FTable->ActiveBuffer());
  const std::optional<size_t> r = RecordAt(row + 1);
  return r && FList->IsGone(*r);
}

bool TGroupTable::ShownMarked() const {
  const int row = FTable->StoreIndex(FTable->ActiveBuffer());
  const std::optional<size_t> r = RecordAt(row + 1);
  return r && FList->IsMarked(*r);
}

void TGroupTable::CalcFields() {
  const int row = CalcRow();
  if (row < 0) return;
  const std::optional<size_t> r = RecordAt(row + 1);
  // A gone copy shows nothing, whatever the comparison last said of it.
  if (r && FList->IsGone(*r)) return;
  if (r) FMark->SetAsString(FList->IsMarked(*r) ? "\u2612" : "\u2610");
  if (static_cast<size_t>(row) >= FMarks.size()) return;  // stays empty
  FContent->SetAsString(ContentText(FMarks[static_cast<size_t>(row)]));
}
