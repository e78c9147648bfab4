// Deciding a table file's format from its bytes: byte-order mark, line ends, quoting.
#pragma once

#include <cstddef>
#include <optional>

#include "basegrid/TableFormat.h"

// Parts of the format given by the user instead of being decided from the bytes.
struct FormatChoice {
  std::optional<LineBreak> lineBreak;
  std::optional<bool> quoted;
  std::optional<bool> bom;  // Only with the other two: the bytes need no look at all.

  bool Complete() const { return lineBreak && quoted && bom; }
};

// Fed the whole file in order, in pieces of any size. A file with no CR outside quoted
// fields and at least one LF has LF lines; any other keeps CR and CR LF lines. A file
// is quoted when at least one field starts with a quote and every such field is a
// well-formed quoted field (its closing quote followed by a comma, a line end or the end
// of the file, quotes inside doubled); an LF file in which no field starts with a quote
// reads the same either way and is quoted, so that its cells can take any text.
class FormatDetector {
 public:
  // The parts that `choice` gives are taken from it; the rest is decided for them.
  explicit FormatDetector(const FormatChoice& choice = {});
  void Feed(const char* p, const char* end);
  // The format of everything fed (its encoding is left as it is).
  TableFormat Finish();

 private:
  // One reading of the quotes, for lines ending at LF or at CR.
  struct Walk {
    explicit Walk(bool lf) : lf(lf) {}
    void Feed(const char* p, const char* end);
    void Finish();
    bool lf;
    bool inQuotes = false;
    bool afterQuote = false;  // Inside quotes, the last byte seen was a quote.
    bool closed = false;      // A quoted field just closed: a separator must follow.
    char prev = ',';          // The byte before the next one; a file starts as a field does.
    char prev2 = 0;
    bool quoteStart = false;  // Some field starts with a quote.
    bool malformed = false;
    bool crOutside = false;
  };

  FormatChoice choice_;
  // Which readings can still matter: one that cannot change the outcome is not walked.
  bool walkLf_ = true;
  bool walkCr_ = true;
  bool started_ = false;
  unsigned char head_[3] = {};
  std::size_t headSize_ = 0;
  bool bom_ = false;
  bool lf_ = false;
  bool cr_ = false;
  Walk lfWalk_{true};
  Walk crWalk_{false};
  void FeedBody(const char* p, const char* end);
};

// The UTF-8 byte-order mark.
constexpr unsigned char kBom[3] = {0xEF, 0xBB, 0xBF};
