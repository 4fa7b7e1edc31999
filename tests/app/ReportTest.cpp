/*
 * Checks that the JSON report looks at the disk again as it is written, flagging copies that have
 * gone since they were recorded, and that any byte string becomes a valid JSON string.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "TempTree.h"
#include "app/Report.h"

namespace {
// The stream sets data and size for good only when it is closed, so they are read after fclose;
// the buffer is then the caller's to free.
std::string Json(const TFileList& AList) {
  char* data = nullptr;
  size_t size = 0;
  std::FILE* f = open_memstream(&data, &size);
  EXPECT_TRUE(WriteJsonReport(f, AList));
  std::fclose(f);
  std::string r(data, size);
  std::free(data);
  return r;
}
}  // namespace

TEST(Report, ACopyGoneBeforeTheReportIsFlaggedD) {
  TTempTree t;
  t.Add({{"a.zip"}, {"x/a.zip"}, {"x/y/a.zip"}});
  TFileList l;
  for (const char* p : {"a.zip", "x/a.zip", "x/y/a.zip"}) RecordFoundFile(l, t / p, 0, 1.0, "0", false, false);
  std::remove((t / "x/a.zip").c_str());
  // A folder in a copy's place is no copy either.
  std::remove((t / "x/y/a.zip").c_str());
  std::filesystem::create_directory(t / "x/y/a.zip");
  const std::string json = Json(l);
  EXPECT_NE(json.find("\"path\": \"" + t / "x/y/a.zip" + "\", \"flag\": \"D\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"path\": \"" + t / "x/a.zip" + "\", \"flag\": \"D\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"path\": \"" + t / "a.zip" + "\", \"flag\": \"\""), std::string::npos) << json;
  // A copy already marked in the window stays marked, whatever is on the disk now.
  l[0].FileFlag = "D";
  EXPECT_NE(Json(l).find("\"path\": \"" + t / "a.zip" + "\", \"flag\": \"D\""), std::string::npos);
}

TEST(Report, JsonStringsEscapeControlCharactersAndStrayBytes) {
  EXPECT_EQ(JsonString("a\"b\\c\n\t\x01"), "\"a\\\"b\\\\c\\n\\t\\u0001\"");
  EXPECT_EQ(JsonString("\xff\xc3"), "\"\\udcff\\udcc3\"");
  EXPECT_EQ(JsonString("grüße"), "\"grüße\"");
}
