/*
 * Splits clipboard text in one pass: each tab or line end closes a cell, and each line end also
 * closes a row.
 */
#include "grid/TabbedText.h"

PastedTable SplitTabbedText(std::string_view text) {
  PastedTable table;
  if (text.empty()) return table;
  std::vector<std::string> row;
  std::size_t cell = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const bool end = i == text.size();
    const char c = end ? '\0' : text[i];
    if (!end && c != '\t' && c != '\n' && c != '\r') continue;
    row.emplace_back(text.substr(cell, i - cell));
    cell = i + 1;
    if (c == '\t') continue;
    table.Rows.push_back(std::move(row));
    row.clear();
    // CR LF is one line end: the LF is skipped, so it makes no empty row.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') cell = ++i + 1;
    if (cell == text.size()) break;  // A final line end ends the last row, no more.
  }
  return table;
}
