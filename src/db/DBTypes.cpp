/*
 * Gives field types a printable name for messages and raises database errors as exceptions.
 */
#include "db/DBTypes.h"

#include "db/DBConsts.h"

const char* FieldTypeName(TFieldType AType) {
  // Indexed by the enumerator's value, so the order must match TFieldType.
  static const char* const names[] = {
      "Unknown",     "String",    "SmallInt",  "Integer",    "Word",     "Boolean",    "Float",
      "Currency",    "BCD",       "Date",      "Time",       "DateTime", "Bytes",      "VarBytes",
      "AutoInc",     "Blob",      "Memo",      "Graphic",    "FmtMemo",  "ParadoxOle", "dBaseOle",
      "TypedBinary", "Cursor",    "FixedChar", "WideString", "Largeint", "ADT",        "Array",
      "Reference",   "DataSet",   "OraBlob",   "OraClob",    "Variant",  "Interface",  "IDispatch",
      "Guid",        "TimeStamp", "FMTBcd"};
  auto i = static_cast<size_t>(AType);
  // As size_t a negative value turns huge, so this one comparison catches both ends.
  return i < sizeof names / sizeof names[0] ? names[i] : "Unknown";
}

void DatabaseError(const std::string& AMessage) { throw EDatabaseError(AMessage); }
