// Telling a table's separator from the first lines of its text.
#pragma once

#include <cstddef>
#include <string_view>

// The separators a table may have; a comma comes first and wins every tie.
constexpr char kSeparators[] = {',', ';', '\t', '|'};

// How many bytes of a table's text, after a byte-order mark, decide its separator.
constexpr std::size_t kSeparatorSample = std::size_t{64} << 10;

// The separator of a table whose text (after a byte-order mark) begins with `head`, the
// whole text when `whole`. Each candidate cuts the lines of `head` into fields as a
// reader with that separator would: a field that starts with a quote runs to its closing
// quote; CR, LF and CR LF end lines outside quotes; empty lines, a line cut off by the end
// of a partial head (unless it is the only one) and anything from a Ctrl-Z on are left
// out. A candidate splits the lines consistently when every line has the same number of
// fields, more than one, and nearly so when at most one line in ten differs from the
// number most lines have, more than one. In this order: a comma that splits them
// consistently; another that does (the first of semicolon, tab, pipe); a comma that
// nearly does; another that nearly does (the one with the fewest lines that differ, then
// the first); else a comma. A text without a semicolon, tab or '|' is comma-separated.
char DecideSeparator(std::string_view head, bool whole);
