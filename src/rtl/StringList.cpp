/*
 * Builds whole-list operations on a few virtual primitives and supplies a vector-backed list.
 * SetText and Assign go through Clear and Add, which calls Insert, so they share its check and
 * notifications. Each edit runs in the order check, Changing, edit, Changed; inside a bracket the
 * two notifiers stay silent and SetUpdateState fires the events instead.
 */
#include "rtl/StringList.h"

#include "rtl/List.h"
#include "rtl/SysUtils.h"

int TStrings::Add(const std::string& AValue) {
  int index = Count();
  Insert(index, AValue);
  return index;
}

int TStrings::IndexOf(const std::string& AValue) const {
  for (int i = 0; i < Count(); ++i)
    if (AnsiLowerCase(Strings(i)) == AnsiLowerCase(AValue)) return i;
  return -1;
}

std::string TStrings::Text() const {
  std::string result;
  for (int i = 0; i < Count(); ++i) {
    result += Strings(i);
    result += '\n';
  }
  return result;
}

void TStrings::SetText(std::string_view AValue) {
  BeginUpdate();
  try {
    Clear();
    size_t pos = 0;
    // A final break adds no empty line: "a\n" gives one line, "a\n\nb" gives three.
    while (pos < AValue.size()) {
      size_t end = AValue.find_first_of("\r\n", pos);
      if (end == std::string_view::npos) end = AValue.size();
      Add(std::string(AValue.substr(pos, end - pos)));
      pos = end;
      // Testing CR before LF takes "\r\n" as one break, while "\n\r" counts as two.
      if (pos < AValue.size() && AValue[pos] == '\r') ++pos;
      if (pos < AValue.size() && AValue[pos] == '\n') ++pos;
    }
  } catch (...) {
    // Without this the count would stay above zero and silence later changes.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::Assign(const TStrings& ASource) {
  // Clearing would empty the source too if both were the same list.
  if (&ASource == this) return;
  BeginUpdate();
  try {
    Clear();
    for (int i = 0; i < ASource.Count(); ++i) Add(ASource.Strings(i));
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::BeginUpdate() {
  // Only the step from 0 to 1 notifies; nested brackets just count.
  if (FUpdateCount++ == 0) SetUpdateState(true);
}

void TStrings::EndUpdate() {
  // An unmatched call is ignored, so the count never goes negative.
  if (FUpdateCount == 0) return;
  if (--FUpdateCount == 0) SetUpdateState(false);
}

// ALimit is inclusive: Insert passes Count() to allow appending, the others Count() - 1, which
// rejects every index on an empty list.
void TStringList::CheckIndex(int AIndex, int ALimit) const {
  if (AIndex < 0 || AIndex > ALimit) throw EListError(FmtD(SListIndexError, AIndex));
}

const std::string& TStringList::Strings(int AIndex) const {
  CheckIndex(AIndex, Count() - 1);
  return FItems[static_cast<size_t>(AIndex)];
}

void TStringList::SetStrings(int AIndex, const std::string& AValue) {
  CheckIndex(AIndex, Count() - 1);
  Changing();
  FItems[static_cast<size_t>(AIndex)] = AValue;
  Changed();
}

void TStringList::Insert(int AIndex, const std::string& AValue) {
  CheckIndex(AIndex, Count());
  Changing();
  FItems.insert(FItems.begin() + AIndex, AValue);
  Changed();
}

void TStringList::Delete(int AIndex) {
  CheckIndex(AIndex, Count() - 1);
  Changing();
  FItems.erase(FItems.begin() + AIndex);
  Changed();
}

void TStringList::Clear() {
  if (FItems.empty()) return;
  Changing();
  FItems.clear();
  Changed();
}

void TStringList::SetUpdateState(bool AUpdating) {
  if (AUpdating) {
    if (OnChanging) OnChanging(this);
  } else {
    if (OnChange) OnChange(this);
  }
}

void TStringList::Changing() {
  if (UpdateCount() == 0 && OnChanging) OnChanging(this);
}

void TStringList::Changed() {
  if (UpdateCount() == 0 && OnChange) OnChange(this);
}
