/*
 * Pairs the wording of the errors with the function that completes it. A caller hands DBFmt a
 * template and ready-made strings; "%d" takes a string just as "%s" does, so numbers are converted
 * beforehand. Arguments are matched by position alone, so rewording a text must keep its
 * placeholders in the same order, or the values land in the wrong places.
 */
#pragma once
// Every message text of the dataset framework, its variants and the in-memory table, in
// one place. "%s" and "%d" are filled in order by DBFmt.
#include <initializer_list>
#include <string>
#include <string_view>

namespace DBConsts {
// Fields and field definitions.
inline constexpr const char* SFieldNotFound = "Field '%s' not found";
inline constexpr const char* SUnknownFieldType = "Field '%s' is of an unknown type";
inline constexpr const char* SDataSetMissing = "Field '%s' has no dataset";
inline constexpr const char* SFieldRequired = "Field '%s' must have a value";
inline constexpr const char* SFieldAccessError = "Cannot access field '%s' as type %s";
// Field name, expected type, actual type: {"Qty", "Integer", "String"} gives "Type mismatch for
// field 'Qty', expecting: Integer actual: String".
inline constexpr const char* SFieldTypeMismatch = "Type mismatch for field '%s', expecting: %s actual: %s";
inline constexpr const char* SFieldSizeMismatch = "Size mismatch for field '%s', expecting: %d actual: %d";
// The value comes before the field name here, then the two limits: {"300", "Age", "0", "255"}
// reads "300 is not a valid value for field 'Age'. The allowed range is 0 to 255".
inline constexpr const char* SFieldRangeError =
    "%s is not a valid value for field '%s'. The allowed range is %s to %s";
// Value first, then the field name.
inline constexpr const char* SNotBooleanValue = "'%s' is not a valid boolean value for field '%s'";
inline constexpr const char* SInvalidBcdValue = "'%s' is not a valid BCD value";
inline constexpr const char* SDuplicateFieldName = "Duplicate field name '%s'";
inline constexpr const char* SLookupInfoError = "Lookup information for field '%s' is incomplete";

// Datasets.
inline constexpr const char* SNotEditing = "Dataset not in edit or insert mode";
inline constexpr const char* SDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* SDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* SDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* SDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* SRecordNotFound = "Record not found";
inline constexpr const char* SCircularDataLink = "Circular datalinks are not allowed";
inline constexpr const char* SReadingRecordAt =
    "Cannot move or change a dataset while one of its records is being read";
inline constexpr const char* SOperationAborted = "Operation aborted";

// Variants.
inline constexpr const char* SInvalidVarCast = "Invalid variant type conversion";
inline constexpr const char* SVarNotArray = "Variant is not an array";
inline constexpr const char* SVarArrayBounds = "Variant array index out of bounds";

// The in-memory table.
inline constexpr const char* SNoRecords = "No Records";
// The number arrives as text: {"7"} gives "Bookmark 7 not found".
inline constexpr const char* SBookmarkNotFound = "Bookmark %d not found";
inline constexpr const char* SBlobNotSupported = "BLOB fields not supported in memory table: %s";
inline constexpr const char* SLoadAllocFailed = "Unable to allocate memory for memory table load";
}  // namespace DBConsts

// Fills each "%s" or "%d" of AFormat with the next text of AArgs, in order; "%%" is "%".
std::string DBFmt(std::string_view AFormat, std::initializer_list<std::string> AArgs);
