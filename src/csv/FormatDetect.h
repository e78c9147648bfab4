// Deciding a table file's format from its bytes: byte-order mark, separator, line ends,
// quoting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "basegrid/TableFormat.h"

// Parts of the format given by the user instead of being decided from the bytes.
struct FormatChoice {
  std::optional<LineBreak> lineBreak;
  std::optional<bool> quoted;
  std::optional<bool> bom;  // Only with the others: the bytes need no look at all.
  std::optional<char> separator;

  bool Complete() const { return lineBreak && quoted && bom && separator; }
};

// Fed the whole file in order, in pieces of any size. The separator is decided from the
// first bytes (see SeparatorRule.h). A file with no CR outside quoted fields and at least
// one LF has LF lines; any other keeps CR and CR LF lines. A file is quoted when at least
// one field starts with a quote and every such field is a well-formed quoted field (its
// closing quote followed by a separator, a line end or the end of the file, quotes inside
// doubled); a file in which no field starts with a quote reads the same either way and is
// quoted, so that its cells can take any text, unless it has CR lines and commas: the
// oldest format.
class FormatDetector {
 public:
  // The parts that `choice` gives are taken from it; the rest is decided for them.
  explicit FormatDetector(const FormatChoice& choice = {});
  void Feed(const char* p, const char* end);
  // The format of everything fed (its encoding is left as it is).
  TableFormat Finish();
  // After Finish(): in a quoted format, quotes may not pair up by counting them: some quote
  // stands inside a bare field, where it is text, or the quoting was given, not read.
  bool StrayQuotes() const { return stray_; }
  // Asks, before the first Feed, for the quote parity at these offsets of the file
  // (ascending); QuoteParity() gives it after Finish().
  void MarkQuoteParity(std::vector<std::uint64_t> offsets);
  // For each marked offset, whether an odd number of quotes lie between the start of the
  // text (after a byte-order mark) and it, as the reading that matches the lines counts
  // them: true when that offset lies inside a quoted field. Holds for a quoted format
  // without StrayQuotes(); an offset inside the mark or past the end reads false.
  const std::vector<bool>& QuoteParity() const { return parity_; }

  // A file read in parts, each by a detector of its own on a thread of its own: this one
  // reads the part that starts at `fileOffset`, right after a line end byte `before`
  // (with `before2` before that), in a file with or without a byte-order mark. Made with
  // the same choice and marks as the one before it, the separator given, and fed no bytes
  // yet.
  void StartPart(std::uint64_t fileOffset, bool bom, char before, char before2);
  // Takes in what `later` found in the part that follows the bytes fed to this one, as
  // if that part had been fed here. False, with nothing changed, when the part must be
  // fed here instead: a quote was open where it starts, quotes no longer paired up by
  // counting them, or the separator is not yet decided here or was decided otherwise.
  bool Append(const FormatDetector& later);

 private:
  // The bytes of one 64-byte block that matter, bit i for byte i.
  struct Masks {
    std::uint64_t quotes, commas, lf, cr;
  };

  // One reading of the quotes, for lines ending at LF or at CR. Blocks are read by their
  // masks, pairing quotes by counting them; a quote that pairs with nothing (one inside a
  // bare field) sends the rest of the file to the byte-by-byte reading.
  struct Walk {
    explicit Walk(bool lf) : lf(lf) {}
    // n bytes at b (n < 64 only for the last block); prev and prev2 came before b.
    void Block(const char* b, int n, const Masks& m, char before, char before2);
    void Feed(const char* p, const char* end);
    void Finish();
    bool Done() const { return malformed || (lf && crOutside && stopAtCr); }
    bool lf;
    bool stopAtCr = true;  // LF lines are not given: a CR outside quotes rules them out.
    bool walked = true;    // Its outcome can matter, so it is read.
    bool bytewise = false;
    std::uint64_t carry = 0;  // All ones while inside quotes at the end of the last block.
    bool lastStart = true;    // The last byte lets a field start after it (or none yet).
    bool lastClose = false;   // The last byte closed a quoted field.
    bool lastCr = false;
    bool pendingClose = false;  // Its follower, in the next block, is still to be checked.
    bool inQuotes = false;
    bool afterQuote = false;  // Inside quotes, the last byte seen was a quote.
    bool closed = false;      // A quoted field just closed: a separator must follow.
    char separator = ',';
    char prev = ',';  // The byte before the next one; a file starts as a field does.
    char prev2 = 0;
    bool quoteStart = false;  // Some field starts with a quote.
    bool malformed = false;
    bool crOutside = false;
    bool crLfOutside = false;  // Some CR LF pair lies outside quotes.
    bool stray = false;        // A quote outside quoted fields that does not open one.
  };

  void Block(const char* b, int n);
  // Decides the separator from the bytes held back for it, and feeds them.
  void DecideSeparatorNow(bool whole);
  void FeedBlocks(const char* p, const char* end);
  [[gnu::noinline]] void MarkBlock(int n, std::uint64_t quotes);

  FormatChoice choice_;
  char separator_ = ',';
  bool separatorKnown_ = false;
  std::string sample_;  // The first bytes after the mark, until the separator is decided.
  unsigned char staged_[64] = {};
  int stagedSize_ = 0;
  char tail_[2] = {',', 0};  // The last two bytes before the next block, newest first.
  bool started_ = false;
  unsigned char head_[3] = {};
  std::size_t headSize_ = 0;
  bool bom_ = false;
  bool lf_ = false;
  bool cr_ = false;
  bool stray_ = false;
  Walk lfWalk_{true};
  Walk crWalk_{false};
  std::uint64_t bodyDone_ = 0;  // Bytes after the mark in the blocks done.
  std::vector<std::uint64_t> marks_;
  std::size_t nextMark_ = 0;
  std::uint64_t markAt_ = 0;  // Where the next mark lies after the byte-order mark, when known.
  std::vector<bool> lfParity_, crParity_, parity_;
  void FeedBody(const char* p, const char* end);
};

// The UTF-8 byte-order mark.
constexpr unsigned char kBom[3] = {0xEF, 0xBB, 0xBF};
