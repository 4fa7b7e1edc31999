#pragma once
// TList: a growable list of untyped pointers with the toolkit's growth steps and its bounds
// errors (EListError). The list never owns what its entries point to: whoever stores a
// pointer releases it before removing the entry.
#include <cstddef>

inline constexpr const char* SListIndexError = "List index out of bounds (%d)";
inline constexpr const char* SListCapacityError = "List capacity out of bounds (%d)";
// The largest capacity a list accepts (a quarter of the 32-bit address space in pointers).
inline constexpr int MaxListSize = 134217727;

class TList {
 public:
  TList() = default;
  ~TList();
  TList(const TList&) = delete;
  TList& operator=(const TList&) = delete;

  int Count() const { return FCount; }
  int Capacity() const { return FCapacity; }
  // Reserves room for ANewCapacity entries. EListError "List capacity out of bounds (%d)"
  // when it is below Count or above MaxListSize; the list is then unchanged.
  void SetCapacity(int ANewCapacity);

  // Checked access: EListError "List index out of bounds (%d)" outside 0..Count-1.
  void* Get(int AIndex) const;
  void Put(int AIndex, void* AItem);
  // Appends; returns the new entry's index.
  int Add(void* AItem);
  // Inserts before AIndex (0..Count); entries from AIndex on move one place back.
  void Insert(int AIndex, void* AItem);
  // Removes the entry; entries after it move one place forward.
  void Delete(int AIndex);
  int IndexOf(const void* AItem) const;
  // Count and capacity become 0.
  void Clear();

 private:
  void Grow();

  void** FList = nullptr;
  int FCount = 0;
  int FCapacity = 0;
};
