// The HTML printer: a summary's document (the one the JSON printer writes)
// as one self-contained page, as goaccess makes a page of a web log. The
// charts are inline SVG styled by one inline style sheet; nothing is
// loaded and nothing runs, which the page's content security policy
// enforces (it allows that one style sheet, by its hash, and nothing else).
// Every chart has its figures in a table beneath it, for print and for a
// reader who tells no colours apart.
//
// The page's size is bounded whatever the input: at most pageTimeBuckets
// bars on the time line (the buckets past them folded into one, as the text
// does), pageSeries series in a stacked chart (the rest summed as other),
// pageTableRows rows in any other table (the rest summed or counted, and
// said), pageHeatColumns columns of the heat map, a chart for each of the
// first pageHistograms types of a length histogram, and every text of a
// client or a log cut at pageTextBytes bytes.
#ifndef MSGSIEVE_TOOLS_HTML_PAGE_H
#define MSGSIEVE_TOOLS_HTML_PAGE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "document.h"

namespace hosttool::html {

inline constexpr size_t pageTimeBuckets = 2000;
inline constexpr size_t pageSeries = 8;
inline constexpr size_t pageTableRows = 200;
inline constexpr size_t pageHeatColumns = 120;
inline constexpr size_t pageTextBytes = 256;
inline constexpr size_t pageHistograms = 16;  // records --histogram: a chart for each of the first types

// The page's style sheet, and its hash as the content security policy names
// it ('sha256-' and the base64 of the SHA-256 of the sheet's bytes).
std::string_view styleSheet();
std::string_view styleSheetHash();

// A limit on a payload's length to draw on the length histogram of its
// type: a setting given, such as maxblowthru for 'blow'.
struct Threshold {
  uint32_t type = 0;
  uint64_t value = 0;
  std::string name;  // the setting: "maxblowthru"
};

// Writes document, a replay, refusals, compare or records (--summary,
// --histogram) document, as one page; thresholds are drawn on the
// histogram of their type.
void writePage(std::FILE *out, const document::Value &document);
void writePage(std::FILE *out, const document::Value &document, const std::vector<Threshold> &thresholds);

}  // namespace hosttool::html

#endif  // MSGSIEVE_TOOLS_HTML_PAGE_H
