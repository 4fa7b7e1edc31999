#include "dupes/GroupTable.h"

#include <algorithm>
#include <numeric>

#include "db/DataSource.h"
#include "db/Field.h"
#include "dupes/Cleanup.h"
#include "fscomp/FileIdentity.h"
#include "memtab/MemTab.h"
#include "rtl/Finally.h"

namespace {

// The Flag a record shows, as one letter: 'D' gone, 'N' a new file at its path, 0 present.
char FlagOf(const TFileList& AList, size_t ARecord) {
  return AList.IsReplaced(ARecord) ? 'N' : AList.IsGone(ARecord) ? 'D' : 0;
}

}  // namespace

TGroupTable::TGroupTable(TComponent* AOwner, std::unique_ptr<TMemTab> ATable,
                         std::unique_ptr<TNumericField> ASize)
    : FTable(ATable ? std::move(ATable) : std::make_unique<TMemTab>(AOwner)),
      FSize(ASize ? std::move(ASize) : std::make_unique<TLargeintField>(AOwner)),
      FTime(std::make_unique<TDateTimeField>(AOwner)),
      FPath(std::make_unique<TStringField>(AOwner)),
      FFlag(std::make_unique<TStringField>(AOwner)),
      FContent(std::make_unique<TStringField>(AOwner)),
      FMark(std::make_unique<TStringField>(AOwner)),
      FWhy(std::make_unique<TStringField>(AOwner)),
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
  FWhy->SetName("MemTab2Why");
  FWhy->SetFieldName("Why");
  FWhy->SetSize(48);  // the longest reason, "kept: no copy of its name in a keep folder", takes 42
  FWhy->SetFieldKind(fkCalculated);
  for (TField* f : {static_cast<TField*>(FSize.get()), static_cast<TField*>(FTime.get()),
                    static_cast<TField*>(FPath.get()), static_cast<TField*>(FFlag.get()),
                    static_cast<TField*>(FContent.get()), static_cast<TField*>(FMark.get()),
                    static_cast<TField*>(FWhy.get())})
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
  FPlace.clear();
  FFlagGone.clear();
  FLinkAt.clear();
  FList = nullptr;
  FTable->Open();
}

void TGroupTable::ForgetRecords() {
  StopComparing();
  FRows.clear();
  FPlace.clear();
  FFlagGone.clear();
  FLinkAt.clear();
  FList = nullptr;
}

void TGroupTable::ShowCopies(TFileList& AList, std::string_view AName) {
  Reset();
  std::vector<size_t> copies = AList.CopiesOf(AName);

  // Gone or not: usually one system call per copy, on every core for a large group. A copy
  // marked once stays marked.
  const std::vector<char> gone = GoneCopies(AList, copies);
  for (size_t k = 0; k < copies.size(); ++k)
    if (gone[k] && !AList.IsGone(copies[k])) AList.MarkGone(copies[k]);

  // The order found is the reverse order of recording: the copy recorded last is first.
  FList = &AList;
  FRows.assign(copies.rbegin(), copies.rend());
  FPlace.resize(FRows.size());
  std::iota(FPlace.begin(), FPlace.end(), size_t{0});
  FFlagGone.assign(FRows.size(), 0);
  SortRows();
  FillRows(0);
}

void TGroupTable::ShowGroup(TFileList& AList, const TCopyGroup& AGroup) {
  Reset();
  const std::vector<size_t>& copies = AGroup.Records;
  const std::vector<char> gone = GoneCopies(AList, copies);
  for (size_t k = 0; k < copies.size(); ++k)
    if (gone[k] && !AList.IsGone(copies[k])) AList.MarkGone(copies[k]);
  FList = &AList;
  FRows = copies;
  FPlace.resize(FRows.size());
  std::iota(FPlace.begin(), FPlace.end(), size_t{0});
  FFlagGone.assign(FRows.size(), 0);
  FLinkAt.assign(FRows.size(), 0);
  for (size_t k = 0; k < FRows.size(); ++k) FLinkAt[k] = !AGroup.Leads(k);
  FMarks.assign(FRows.size(), TContentMark{TContentState::csLetter, 0});
  SortRows();
  FillRows(0);
}

void TGroupTable::SetOrder(const TField* AField, bool ADescending) {
  FOrderField = AField;
  FOrderDescending = ADescending;
  if (!FList || FRows.empty() || !FTable->Active() || FTable->State() != dsBrowse) return;
  const int current = FTable->RecNo();
  const size_t place = current >= 1 && current <= static_cast<int>(FPlace.size())
                           ? FPlace[static_cast<size_t>(current - 1)]
                           : 0;
  SortRows();
  FillRows(place);
}

namespace {

// A content mark's rank: letters in their order, then unreadable, not known yet, nothing.
uint64_t ContentRank(const TContentMark& AMark) {
  switch (AMark.State) {
    case TContentState::csLetter:
      return AMark.Letter;
    case TContentState::csUnreadable:
      return uint64_t{1} << 32;
    case TContentState::csPending:
      return uint64_t{2} << 32;
    case TContentState::csGone:
      break;
  }
  return uint64_t{3} << 32;
}

}  // namespace

void TGroupTable::SortRows() {
  const size_t n = FRows.size();
  std::vector<size_t> rows(n);
  std::iota(rows.begin(), rows.end(), size_t{0});
  std::sort(rows.begin(), rows.end(), [this](size_t a, size_t b) { return FPlace[a] < FPlace[b]; });
  // A stable sort over the order found: rows that tie keep it, either way.
  auto sortBy = [&](auto ALess) {
    std::stable_sort(rows.begin(), rows.end(),
                     [&](size_t a, size_t b) { return FOrderDescending ? ALess(b, a) : ALess(a, b); });
  };
  auto byKey = [&](auto AKeyOf) {
    std::vector<decltype(AKeyOf(size_t{0}))> keys(n);
    for (size_t row = 0; row < n; ++row) keys[row] = AKeyOf(FRows[row]);
    sortBy([&](size_t a, size_t b) { return keys[a] < keys[b]; });
  };
  const TFileList& list = *FList;
  if (FOrderField == FSize.get()) {
    byKey([&](size_t r) { return list.FileSize(r); });
  } else if (FOrderField == FTime.get()) {
    byKey([&](size_t r) { return list.Time(r); });
  } else if (FOrderField == FPath.get()) {
    std::vector<std::string> paths(n);
    for (size_t row = 0; row < n; ++row) paths[row] = list.FullPath(FRows[row]);
    sortBy([&](size_t a, size_t b) { return NameLess(paths[a], paths[b]); });
  } else if (FOrderField == FFlag.get()) {
    byKey([&](size_t r) { return list.IsGone(r); });
  } else if (FOrderField == FMark.get()) {
    byKey([&](size_t r) { return list.IsGone(r) ? 0 : list.IsMarked(r) ? 2 : 1; });
  } else if (FOrderField == FWhy.get()) {
    byKey([&](size_t r) { return static_cast<uint8_t>(ReasonOf(list, r)); });
  } else if (FOrderField == FContent.get()) {
    std::vector<uint64_t> keys(n);
    for (size_t row = 0; row < n; ++row)
      keys[row] = list.IsGone(FRows[row]) || FPlace[row] >= FMarks.size()
                      ? ContentRank({TContentState::csGone})
                      : ContentRank(FMarks[FPlace[row]]);
    sortBy([&](size_t a, size_t b) { return keys[a] < keys[b]; });
  }
  std::vector<size_t> records(n), places(n);
  std::vector<char> flags(n);
  for (size_t i = 0; i < n; ++i) {
    records[i] = FRows[rows[i]];
    places[i] = FPlace[rows[i]];
    flags[i] = FFlagGone[rows[i]];
  }
  FRows = std::move(records);
  FPlace = std::move(places);
  FFlagGone = std::move(flags);
}

void TGroupTable::FillRows(size_t APlace) {
  FTable->Close();
  FTable->Open();
  // Each row appended at the end (constant cost per row), then the chosen one made current.
  FTable->DisableControls();
  TFinally enable([&] { FTable->EnableControls(); });
  int current = 1;
  for (size_t row = 0; row < FRows.size(); ++row) {
    const TFileRec r = (*FList)[FRows[row]];
    FTable->Append();
    FTime->SetAsDateTime(r.FileTime);
    FSize->SetAsLargeInt(static_cast<int64_t>(r.FileSize));
    FPath->SetAsString(r.FullPath);
    FFlag->SetAsString(std::string(r.FileFlag));
    FTable->Post();
    const char flag = FlagOf(*FList, FRows[row]);
    if (flag && !FFlagGone[row] && FComparison) FComparison->MarkGone(FPlace[row]);
    FFlagGone[row] = flag;
    if (FPlace[row] == APlace) current = static_cast<int>(row) + 1;
  }
  if (FRows.empty()) return;
  FTable->First();
  if (current > 1) FTable->SetRecNo(current);
}

std::optional<size_t> TGroupTable::RecordAt(int ARecNo) const {
  if (!FList || ARecNo < 1 || ARecNo > static_cast<int>(FRows.size())) return std::nullopt;
  const size_t index = FRows[static_cast<size_t>(ARecNo - 1)];
  if (index >= FList->Count()) return std::nullopt;
  return index;
}

int TGroupTable::RowOfRecord(size_t AIndex) const {
  const auto it = std::find(FRows.begin(), FRows.end(), AIndex);
  return it == FRows.end() ? 0 : static_cast<int>(it - FRows.begin()) + 1;
}

std::optional<size_t> TGroupTable::ComparedCopyAt(int ARecNo) const {
  if (ARecNo < 1 || ARecNo > static_cast<int>(FPlace.size())) return std::nullopt;
  return FPlace[static_cast<size_t>(ARecNo - 1)];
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
    if (row < FFlagGone.size()) FFlagGone[row] = 'D';
    // The comparison learns it from the record: it reads this copy no more.
    if (FComparison) FComparison->MarkGone(FPlace[row]);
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
    if (!r || FFlagGone[row] == FlagOf(*FList, *r)) continue;
    const char flag = FlagOf(*FList, *r);
    FFlagGone[row] = flag;
    if (flag && FComparison) FComparison->MarkGone(FPlace[row]);
    FTable->SetRecNo(static_cast<int>(row) + 1);
    FTable->Edit();
    FFlag->SetAsString(flag ? std::string(1, flag) : std::string());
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
  const size_t place = FPlace[static_cast<size_t>(ARecNo - 1)];
  if (place < FLinkAt.size() && FLinkAt[place]) AText.insert(0, "\u2937 ");
  return true;
}

// ---- The Content column ---------------------------------------------------------------

void TGroupTable::CompareContents(std::function<void()> AOnChanged, TContentOptions AOptions) {
  FComparison.reset();
  if (!FList) return;
  // The copies in the order found, whatever the rows' order: a row's place is its index.
  std::vector<size_t> found(FRows.size());
  for (size_t row = 0; row < FRows.size(); ++row) found[FPlace[row]] = FRows[row];
  std::vector<TContentCopy> copies = ContentCopiesOf(*FList, found);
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
  const std::optional<size_t> copy = ComparedCopyAt(ARecNo);
  if (!FComparison || !copy) return TContentUniqueness::cuUnknown;
  return FComparison->Uniqueness(*copy);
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
  if (r) {
    const std::string_view why = ReasonText(ReasonOf(*FList, *r));
    FWhy->SetAsString(std::string(why));
  }
  // A gone copy shows nothing else, whatever the comparison last said of it.
  if (r && FList->IsGone(*r)) return;
  if (r) FMark->SetAsString(FList->IsMarked(*r) ? "\u2612" : "\u2610");
  const std::optional<size_t> copy = ComparedCopyAt(row + 1);
  if (!copy || *copy >= FMarks.size()) return;  // stays empty
  FContent->SetAsString(ContentText(FMarks[*copy]));
}
