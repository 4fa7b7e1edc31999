// The counting allocator: replaces the program's global operator new and delete so the
// about box can show how many blocks the program holds from its heap and their size. Not
// part of a library: twinsweep_count_heap adds this file to a program that wants the
// figures, and the core finds it through TwinsweepHeapUse.
//
// Sizes are the allocator's usable sizes, taken at allocation and again at release, so the
// two always agree. Over-aligned allocations keep the library's own functions and are not
// counted.
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

std::atomic<uint64_t> GBlocks{0};
std::atomic<uint64_t> GBytes{0};

void* CountedAlloc(std::size_t ASize) {
  if (ASize == 0) ASize = 1;
  for (;;) {
    if (void* p = std::malloc(ASize)) {
      GBlocks.fetch_add(1, std::memory_order_relaxed);
      GBytes.fetch_add(malloc_usable_size(p), std::memory_order_relaxed);
      return p;
    }
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void CountedFree(void* APointer) noexcept {
  if (!APointer) return;
  GBlocks.fetch_sub(1, std::memory_order_relaxed);
  GBytes.fetch_sub(malloc_usable_size(APointer), std::memory_order_relaxed);
  std::free(APointer);
}

}  // namespace

extern "C" void TwinsweepHeapUse(uint64_t* ABlocks, uint64_t* ABytes) {
  *ABlocks = GBlocks.load(std::memory_order_relaxed);
  *ABytes = GBytes.load(std::memory_order_relaxed);
}

void* operator new(std::size_t ASize) { return CountedAlloc(ASize); }
void* operator new[](std::size_t ASize) { return CountedAlloc(ASize); }
void* operator new(std::size_t ASize, const std::nothrow_t&) noexcept {
  try {
    return CountedAlloc(ASize);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t ASize, const std::nothrow_t&) noexcept {
  try {
    return CountedAlloc(ASize);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* APointer) noexcept { CountedFree(APointer); }
void operator delete[](void* APointer) noexcept { CountedFree(APointer); }
void operator delete(void* APointer, std::size_t) noexcept { CountedFree(APointer); }
void operator delete[](void* APointer, std::size_t) noexcept { CountedFree(APointer); }
void operator delete(void* APointer, const std::nothrow_t&) noexcept { CountedFree(APointer); }
void operator delete[](void* APointer, const std::nothrow_t&) noexcept { CountedFree(APointer); }
