// A field's bytes as a table keeps them, and the value a person sees and types.
#pragma once

#include <string>
#include <string_view>

#include "basegrid/TableFormat.h"

// Whether the field is quoted in a table of this format.
inline bool IsQuotedField(std::string_view field, const TableFormat& format) {
  return format.Quoted && !field.empty() && field.front() == '"';
}

// The value of a field: a quoted field without its enclosing quotes and with each
// doubled quote made one; anything else as it is.
std::string FieldValue(std::string_view field, const TableFormat& format);
// The same appended to `out`, for callers that reuse one buffer.
void AppendFieldValue(std::string_view field, const TableFormat& format, std::string& out);

// What a cell shows on one line: the start of the value up to its first line break,
// decoding at most `maxBytes` of the value (into `buffer` when it needs decoding).
struct ShownLine {
  std::string_view Text;
  bool MoreLines = false;  // A line break follows.
  bool Cut = false;        // The line goes on past maxBytes.
};
ShownLine FirstLineOfField(std::string_view field, const TableFormat& format, std::size_t maxBytes,
                           std::string& buffer);

// The field that holds `value` where `old` stood: quoted when the value needs it or the
// old field was quoted, bare otherwise. Unquoted formats keep the value as it is.
std::string FieldForValue(std::string_view value, std::string_view old, const TableFormat& format);

// Whether a table of this format can hold the character in a cell: a table without
// quoting would read its separator, a CR and a Ctrl-Z back as another table.
bool FormatHolds(char32_t ch, const TableFormat& format);

// "UTF-8, LF, quoted, semicolon": what a person is told of the format.
std::string DescribeFormat(const TableFormat& format);
// "comma", "semicolon", "tab" or "pipe".
const char* SeparatorName(char separator);
