// How a table's bytes are to be read and written: decided once when the table is
// loaded, and used by every writer.
#pragma once

enum class TextEncoding {
  Utf8,    // Every byte of the file was valid UTF-8 (an empty or ASCII file included).
  Cp1252,  // Anything else: the single-byte Windows Western code page.
};

// How lines end. CrLf: a CR or a CR LF ends a line and a lone LF is text; lines are
// written with CR LF. Lf: an LF ends a line; lines are written with LF. Cr: read as
// CrLf, written with a lone CR: a quoted table whose lines all ended so.
enum class LineBreak { CrLf, Lf, Cr };

struct TableFormat {
  TextEncoding Encoding = TextEncoding::Utf8;
  bool Bom = false;  // The file starts with a UTF-8 byte-order mark, kept apart from the cells.
  LineBreak Break = LineBreak::CrLf;
  // A field that starts with a quote is a quoted field: its commas and line breaks are
  // text and it ends at its closing quote. Cells keep the field's bytes, quotes included.
  bool Quoted = false;
  bool FinalLineEnd = true;  // The last line ends with a line break.
  // Some loaded line had fewer fields than the widest: rows keep their own width.
  bool Ragged = false;
  // The byte between fields: a comma, semicolon, tab or '|'.
  char Separator = ',';

  bool operator==(const TableFormat&) const = default;

  // The oldest format: CR LF lines, commas, no quoting, Ctrl-Z ends the text.
  bool Classic() const { return Break != LineBreak::Lf && !Quoted && Separator == ','; }
  const char* LineEnd() const {
    return Break == LineBreak::Lf ? "\n" : Break == LineBreak::Cr ? "\r" : "\r\n";
  }
};
