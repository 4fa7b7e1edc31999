// Sizes for people and for scripts: one convention, three significant digits in decimal
// units, never "1000 kB", and the exact figure wherever a script reads it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "rtl/ByteSize.h"

TEST(ByteSize, ShowsThreeSignificantDigitsInDecimalUnitsAndNeverFourBeforeThePoint) {
  const struct {
    uint64_t Bytes;
    const char* Text;
  } cases[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {812, "812 bytes"},
      {999, "999 bytes"},
      {1000, "1.00 kB"},
      {1090, "1.09 kB"},
      {3400, "3.40 kB"},
      {9994, "9.99 kB"},
      {9996, "10.0 kB"},   // rounds up into the next width: one digit after the point
      {99'960, "100 kB"},  // and again
      {999'499, "999 kB"},
      {999'500, "1.00 MB"},  // not "1000 kB"
      {71'567'760, "71.6 MB"},
      {1'210'000'000, "1.21 GB"},
      {812'000'000'000, "812 GB"},
      {UINT64_MAX, "18.4 EB"},  // the largest unit holds the largest size
  };
  for (const auto& c : cases) EXPECT_EQ(ByteSizeText(c.Bytes), c.Text) << c.Bytes;
}

TEST(ByteSize, TheExactFormGivesEveryByteWithTheRoundedSizeBeside) {
  EXPECT_EQ(ExactByteSizeText(0), "0 bytes");
  EXPECT_EQ(ExactByteSizeText(1), "1 byte");
  EXPECT_EQ(ExactByteSizeText(999), "999 bytes");
  EXPECT_EQ(ExactByteSizeText(1000), "1,000 bytes (1.00 kB)");
  EXPECT_EQ(ExactByteSizeText(71'567'760), "71,567,760 bytes (71.6 MB)");
}

TEST(ByteSize, CountsAreGroupedByThousands) {
  const struct {
    uint64_t Count;
    const char* Text;
  } cases[] = {{0, "0"},
               {999, "999"},
               {1000, "1,000"},
               {10'029, "10,029"},
               {123'456, "123,456"},
               {1'234'567, "1,234,567"},
               {UINT64_MAX, "18,446,744,073,709,551,615"}};
  for (const auto& c : cases) EXPECT_EQ(GroupedCount(c.Count), c.Text) << c.Count;
}
