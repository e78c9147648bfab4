/*
 * Turns a field's stored bytes into the value a person sees, and back. Quoted fields are decoded
 * by dropping the enclosing quotes and halving doubled ones. Values are re-quoted when they hold a
 * separator, quote or line break, or when they replace a quoted field. The remaining functions
 * check which characters a format can store and name the format.
 */
#include "basegrid/FieldText.h"

#include <algorithm>

std::string FieldValue(std::string_view field, const TableFormat& format) {
  std::string value;
  AppendFieldValue(field, format, value);
  return value;
}

void AppendFieldValue(std::string_view field, const TableFormat& format, std::string& value) {
  if (!IsQuotedField(field, format)) {
    value.append(field);
    return;
  }
  // The decoded value never exceeds the field's length.
  value.reserve(value.size() + field.size());
  // A well-formed field ends at its closing quote; whatever follows a stray closing
  // quote is kept as text, so nothing of the field is ever hidden.
  std::size_t i = 1;
  for (; i < field.size(); ++i) {
    if (field[i] != '"') {
      value += field[i];
    } else if (i + 1 < field.size() && field[i + 1] == '"') {
      value += '"';
      ++i;
    } else {
      break;
    }
  }
  // For "a""b"x the value is a"b, then the x after the closing quote is appended.
  if (i + 1 < field.size()) value.append(field.substr(i + 1));
}

ShownLine FirstLineOfField(std::string_view field, const TableFormat& format, std::size_t maxBytes,
                           std::string& buffer) {
  std::string_view value = field;
  bool more = false;
  if (IsQuotedField(field, format)) {
    // Only the start is decoded: a cell of many megabytes costs what its first line shows.
    buffer.clear();
    // Each value byte takes at most two field bytes (a doubled quote), plus the two enclosing
    // quotes: maxBytes 3 decodes 8 field bytes.
    AppendFieldValue(field.substr(0, std::min(field.size(), maxBytes * 2 + 2)), format, buffer);
    more = field.size() > maxBytes * 2 + 2;
    value = buffer;
  }
  ShownLine line;
  const std::string_view head = value.substr(0, maxBytes);
  const std::size_t end = head.find_first_of("\r\n");
  // A break within the first maxBytes ends the line, leaving Cut false.
  if (end != std::string_view::npos) {
    line.Text = head.substr(0, end);
    line.MoreLines = true;
    return line;
  }
  line.Text = head;
  line.Cut = more || value.size() > maxBytes;
  return line;
}

std::string FieldForValue(std::string_view value, std::string_view old, const TableFormat& format) {
  if (!format.Quoted) return std::string(value);
  const char special[] = {format.Separator, '"', '\r', '\n'};
  const bool needs =
      value.find_first_of(std::string_view(special, sizeof special)) != std::string_view::npos;
  // A value that needs no quoting stays bare only if the old field was bare too.
  if (!needs && !IsQuotedField(old, format)) return std::string(value);
  std::string field = "\"";
  field.reserve(value.size() + 2);
  for (const char c : value) {
    if (c == '"') field += '"';
    field += c;
  }
  field += '"';
  return field;
}

bool FormatHolds(char32_t ch, const TableFormat& format) {
  if (format.Quoted) return true;
  if (ch == static_cast<unsigned char>(format.Separator) || ch == '\r' || ch == 26) return false;
  // LF is refused only when LF alone breaks lines.
  return format.Break != LineBreak::Lf || ch != '\n';
}

std::string DescribeFormat(const TableFormat& format) {
  std::string text = format.Encoding == TextEncoding::Utf8 ? "UTF-8" : "Western (cp1252)";
  if (format.Bom) text += " with BOM";
  text += format.Break == LineBreak::Lf   ? ", LF"
          : format.Break == LineBreak::Cr ? ", CR"
                                          : ", CR LF";
  if (format.Quoted) text += ", quoted";
  if (format.Separator != ',') text += std::string(", ") + SeparatorName(format.Separator);
  return text;
}

const char* SeparatorName(char separator) {
  switch (separator) {
    case ';':
      return "semicolon";
    case '\t':
      return "tab";
    case '|':
      return "pipe";
    // Any other separator is named comma too.
    default:
      return "comma";
  }
}
