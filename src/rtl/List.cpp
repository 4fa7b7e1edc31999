/*
 * Keeps untyped pointers in one heap block with FCount slots used out of FCapacity. Add and Insert
 * call Grow only when the two are equal, and all resizing goes through SetCapacity. Index checks
 * precede any change, so a rejected index leaves the list as it was.
 */
#include "rtl/List.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "rtl/SysUtils.h"

namespace {
[[noreturn]] void ListError(const char* AFormat, long long AValue) {
  throw EListError(FmtD(AFormat, AValue));
}
}  // namespace

TList::~TList() { std::free(FList); }

void TList::SetCapacity(int ANewCapacity) {
  if (ANewCapacity < FCount || ANewCapacity > MaxListSize) ListError(SListCapacityError, ANewCapacity);
  if (ANewCapacity == FCapacity) return;
  // Zero is handled apart because realloc to size zero has no portable result; the null pointer
  // left here makes a later realloc allocate afresh.
  if (ANewCapacity == 0) {
    std::free(FList);
    FList = nullptr;
    FCapacity = 0;
    return;
  }
  // A failed realloc leaves the old block allocated, so FList is overwritten only after the check.
  void* p = std::realloc(FList, static_cast<size_t>(ANewCapacity) * sizeof(void*));
  if (!p) throw std::bad_alloc();
  FList = static_cast<void**>(p);
  FCapacity = ANewCapacity;
}

void* TList::Get(int AIndex) const {
  if (AIndex < 0 || AIndex >= FCount) ListError(SListIndexError, AIndex);
  return FList[AIndex];
}

void TList::Put(int AIndex, void* AItem) {
  if (AIndex < 0 || AIndex >= FCount) ListError(SListIndexError, AIndex);
  FList[AIndex] = AItem;
}

int TList::Add(void* AItem) {
  if (FCount == FCapacity) Grow();
  FList[FCount] = AItem;
  return FCount++;
}

void TList::Insert(int AIndex, void* AItem) {
  if (AIndex < 0 || AIndex > FCount) ListError(SListIndexError, AIndex);
  if (FCount == FCapacity) Grow();
  if (AIndex < FCount)
    std::memmove(FList + AIndex + 1, FList + AIndex, static_cast<size_t>(FCount - AIndex) * sizeof(void*));
  FList[AIndex] = AItem;
  ++FCount;
}

void TList::Delete(int AIndex) {
  if (AIndex < 0 || AIndex >= FCount) ListError(SListIndexError, AIndex);
  // With the count lowered first, FCount - AIndex is the number of entries behind the removed one:
  // deleting index 1 of 4 moves 2.
  --FCount;
  if (AIndex < FCount)
    std::memmove(FList + AIndex, FList + AIndex + 1, static_cast<size_t>(FCount - AIndex) * sizeof(void*));
}

int TList::IndexOf(const void* AItem) const {
  for (int i = 0; i < FCount; ++i)
    if (FList[i] == AItem) return i;
  return -1;
}

void TList::Clear() {
  // The count must drop first, since SetCapacity rejects a capacity below it.
  FCount = 0;
  SetCapacity(0);
}

// Small lists grow by 4 or 16 entries, large ones by a quarter, as the toolkit's lists do.
void TList::Grow() {
  // From empty, capacities run 4, 8, 12, 28, 44, 60, 76, 95.
  int delta = FCapacity > 64 ? FCapacity / 4 : (FCapacity > 8 ? 16 : 4);
  long long wanted = static_cast<long long>(FCapacity) + delta;
  if (wanted > MaxListSize) wanted = MaxListSize;
  SetCapacity(static_cast<int>(wanted));
  // At MaxListSize the resize changes nothing; throwing here stops the caller writing past the
  // block.
  if (FCount == FCapacity) ListError(SListCapacityError, static_cast<long long>(FCapacity) + 1);
}
