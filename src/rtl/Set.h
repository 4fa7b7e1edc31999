/*
 * Holds a set of enumerators as bits of one 64-bit word, so membership, union, difference and
 * intersection are single bit operations. Include and Exclude change the set in place and return
 * it for chaining, while the operators build a new one.
 */
#pragma once
// A small typed set over an enumeration, standing in for the Pascal "set of" types.
#include <cstdint>
#include <initializer_list>

template <class E>
class TSet {
 public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> AItems) {
    for (E e : AItems) FBits |= Bit(e);
  }
  constexpr bool Contains(E AItem) const { return (FBits & Bit(AItem)) != 0; }
  constexpr TSet& Include(E AItem) {
    FBits |= Bit(AItem);
    return *this;
  }
  constexpr TSet& Exclude(E AItem) {
    FBits &= ~Bit(AItem);
    return *this;
  }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr uint64_t Bits() const { return FBits; }
  constexpr TSet operator+(TSet AOther) const {
    TSet r;
    r.FBits = FBits | AOther.FBits;
    return r;
  }
  constexpr TSet operator-(TSet AOther) const {
    TSet r;
    // {1, 2} minus {2, 3} is 6 & ~12 = 2, leaving {1}.
    r.FBits = FBits & ~AOther.FBits;
    return r;
  }
  constexpr TSet operator*(TSet AOther) const {
    TSet r;
    r.FBits = FBits & AOther.FBits;
    return r;
  }
  constexpr bool operator==(const TSet&) const = default;

 private:
  // Enumerator values must lie in 0 to 63, as a wider shift is undefined.
  static constexpr uint64_t Bit(E AItem) { return uint64_t{1} << static_cast<unsigned>(AItem); }
  uint64_t FBits = 0;
};
