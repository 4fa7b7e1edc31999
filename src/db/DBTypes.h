#pragma once
// The dataset framework's shared vocabulary: field types and kinds, dataset states, the
// record-buffer protocol's modes, results and flags, data events, and the database error.
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "rtl/Hooks.h"  // the application exception hook a dataset reports to
#include "rtl/Set.h"
#include "rtl/SysUtils.h"

// The field types, numbered as the toolkit numbers them (ftString is 1, ftVarBytes 13,
// ftAutoInc 14, ftLargeint 25).
enum class TFieldType {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid,
  ftTimeStamp,
  ftFMTBcd
};
using enum TFieldType;
// The type's name as messages show it ("String", "Integer", "Largeint", ...).
const char* FieldTypeName(TFieldType AType);

// fkData: stored; fkCalculated: computed by OnCalcFields; fkLookup: looked up in another
// dataset; fkInternalCalc: computed but kept with the stored data.
enum class TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc };
using enum TFieldKind;

enum class TAlignment { taLeftJustify, taRightJustify, taCenter };
using enum TAlignment;

enum class TDataSetState {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc
};
using enum TDataSetState;

// Record-buffer protocol: where GetRecord moves, what it found, and what a buffer holds
// (a stored record, or the beginning or end crack, or a record being inserted).
enum class TGetMode { gmCurrent, gmNext, gmPrior };
using enum TGetMode;
enum class TGetResult { grOK, grBOF, grEOF, grError };
using enum TGetResult;
enum class TBookmarkFlag : uint8_t { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };
using enum TBookmarkFlag;

// A record buffer: a block the dataset allocates and lays out; the framework keeps it.
using TRecordBuffer = uint8_t*;
// A bookmark in binary form (BookmarkSize bytes); empty means none.
using TBookmark = std::vector<uint8_t>;
// The same bytes as text, the form of the Bookmark property.
using TBookmarkStr = std::string;

enum class TDataEvent {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  dePropertyChange,
  deFieldListChange,
  deFocusControl
};
using enum TDataEvent;

enum class TResyncModeItem { rmExact, rmCenter };
using enum TResyncModeItem;
using TResyncMode = TSet<TResyncModeItem>;

enum class TLocateOption { loCaseInsensitive, loPartialKey };
using enum TLocateOption;
using TLocateOptions = TSet<TLocateOption>;

// What an OnPostError, OnEditError or OnDeleteError handler asks for.
enum class TDataAction { daFail, daAbort, daRetry };
using enum TDataAction;

// The database error: its message is the bare text.
class EDatabaseError : public Exception {
  using Exception::Exception;
};

[[noreturn]] void DatabaseError(const std::string& AMessage);
