/*
 * Reads pasted bytes the way a file is loaded. The format detector decides the byte-order mark,
 * line ends and quoting. The bytes after any mark are copied into a zero-padded buffer and scanned
 * into a FieldSink, which keeps each line's raw fields. The encoding is UTF-8 when the scanned
 * bytes are valid UTF-8 and CP1252 otherwise. Each field is then unquoted and, when the encodings
 * differ, re-encoded into the caller's encoding, with dropped characters counted in the table.
 */
#include "app/PastedCsv.h"

#include <string>
#include <utility>
#include <vector>

#include "app/TableFiles.h"
#include "basegrid/FieldText.h"
#include "basegrid/TextCodec.h"
#include "csv/FormatDetect.h"
#include "csv/QuotedScanner.h"
#include "csv/TableScanner.h"

namespace {

// Keeps each field's bytes as read, quotes included, line by line.
class FieldSink {
 public:
  // A field can arrive in several pieces; Piece collects them and Field adds the last one.
  void Piece(const char* p, std::size_t n) { field_.append(p, n); }
  void Field(const char* p, std::size_t n) {
    field_.append(p, n);
    line_.push_back(std::move(field_));
    // A moved-from string is valid but unspecified, so it is cleared before the next field is
    // built in it.
    field_.clear();
  }
  void EndLine() {
    rows.push_back(std::move(line_));
    line_.clear();
  }
  std::vector<std::vector<std::string>> rows;

 private:
  std::string field_;
  std::vector<std::string> line_;
};

}  // namespace

PastedTable ReadPastedCsv(std::string_view bytes, TextEncoding encoding) {
  FormatDetector detector;
  detector.Feed(bytes.data(), bytes.data() + bytes.size());
  TableFormat format = detector.Finish();
  // This skips the three mark bytes.
  if (format.Bom) bytes.remove_prefix(sizeof kBom);
  // The scanners read a little past the end of what they are given.
  std::string padded;
  padded.reserve(bytes.size() + kScanPadding);
  padded.assign(bytes);
  // The zeros lie after `end`, so the scanners can read ahead while `end` still marks the real
  // data.
  padded.append(kScanPadding, '\0');
  const char* begin = padded.data();
  const char* end = begin + bytes.size();
  FieldSink sink;
  const char* stop = nullptr;
  // With quoting and stray quotes the QuotedScanner reads the bytes; otherwise the TableScanner
  // does, and it may return a stop point.
  if (format.Quoted && detector.StrayQuotes()) {
    QuotedScanner<FieldSink> walker(sink, format.Break == LineBreak::Lf ? '\n' : '\r', true,
                                    format.Separator);
    walker.Feed(begin, end);
    walker.Finish();
  } else {
    TableScanner<FieldSink> scanner(sink, ScanRulesFor(format));
    stop = scanner.Feed(begin, end);
    scanner.Finish();
  }
  // When the TableScanner returned a stop point, only the bytes before it are checked for UTF-8.
  format.Encoding = IsValidUtf8({begin, static_cast<std::size_t>((stop ? stop : end) - begin)})
                        ? TextEncoding::Utf8
                        : TextEncoding::Cp1252;
  PastedTable table;
  table.Rows.reserve(sink.rows.size());
  for (auto& line : sink.rows) {
    std::vector<std::string> values;
    values.reserve(line.size());
    for (const std::string& field : line) {
      std::string value = FieldValue(field, format);
      // Empty values skip the decode and re-encode.
      if (format.Encoding != encoding && !value.empty()) {
        value = EncodeDropping(DecodeText(value, format.Encoding), encoding, table.Dropped);
      }
      values.push_back(std::move(value));
    }
    table.Rows.push_back(std::move(values));
  }
  return table;
}
