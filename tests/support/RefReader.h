// A reference reader of table files, written plainly for the tests, one byte at a
// time: the format by its definition, then the fields read in it.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "basegrid/TableFormat.h"

using Table = std::vector<std::vector<std::string>>;

struct RefParse {
  Table fields;  // Raw field bytes, line by line.
  bool malformed = false;
  bool quoteStart = false;
  bool crOutside = false;
  bool endedWithLineEnd = true;
  bool crLfEnd = false;  // Some line ended with CR LF (reading CR lines).
};

RefParse refParse(const std::string& b, bool lf, bool quoting, char separator = ',');

// The separator the first 64 KiB of a table's text (after a mark) show, by the rule: the
// one that splits every line into the same number of fields, more than one (a comma
// first); else one that does so for all but one line in ten (a comma first); else a comma.
char refSeparator(const std::string& text);

struct RefTable {
  TableFormat format;
  Table fields;
};

// The format by its plain definition, then the table read in it.
RefTable refRead(std::string b);

// The bytes of a table written with `separator`: field by field, each row ended by
// `lineEnd` (the last one too unless `lastEnd` is false).
std::string refWrite(const Table& fields, char separator, const std::string& lineEnd,
                     bool lastEnd = true);
// Fields padded to the table's width, as the grid shows them (one empty cell at least).
Table padded(Table t);

// The transposed table as the reference reader reads `bytes`: its raw fields mirrored,
// short lines padded with empty fields, written in the same format.
std::string refTranspose(const std::string& bytes);

// The value of a raw field of a quoted table: without its enclosing quotes, "" as ".
std::string refValue(const std::string& field);

// Random whole fields, bare or quoted, each followed by a comma or a line end, so that the
// quotes pair up: up to `fields` of them, a quoted one holding up to `quotedMost` bytes of
// commas, line breaks and doubled quotes, a bare one up to `bareMost` letters.
std::string randomWholeFields(std::mt19937& rng, int fields, unsigned quotedMost,
                              unsigned bareMost);
// Random raw fields of `lines` lines of `width` fields each (a few lines shorter when
// `ragged`), written with `separator`: a quoted field holds up to `most` bytes of every
// separator, quotes (doubled) and line breaks; a bare one up to `most` letters, spaces and
// the other separators.
Table randomSeparatedFields(std::mt19937& rng, char separator, int lines, int width, unsigned most,
                            bool ragged);
// Up to `most` bytes, each drawn from `alphabet`.
std::string randomBytes(std::mt19937& rng, const std::string& alphabet, unsigned most);
