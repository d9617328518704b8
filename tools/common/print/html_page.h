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
// said), pageHeatColumns columns of the heat map, and every text of a client
// or a log cut at pageTextBytes bytes.
#ifndef MSGSIEVE_TOOLS_HTML_PAGE_H
#define MSGSIEVE_TOOLS_HTML_PAGE_H

#include <cstddef>
#include <cstdio>
#include <string_view>

#include "document.h"

namespace hosttool::html {

inline constexpr size_t pageTimeBuckets = 2000;
inline constexpr size_t pageSeries = 8;
inline constexpr size_t pageTableRows = 200;
inline constexpr size_t pageHeatColumns = 120;
inline constexpr size_t pageTextBytes = 256;

// The page's style sheet, and its hash as the content security policy names
// it ('sha256-' and the base64 of the SHA-256 of the sheet's bytes).
std::string_view styleSheet();
std::string_view styleSheetHash();

// Writes document, a replay, refusals or compare document, as one page.
void writePage(std::FILE *out, const document::Value &document);

}  // namespace hosttool::html

#endif  // MSGSIEVE_TOOLS_HTML_PAGE_H
