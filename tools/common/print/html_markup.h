// The pieces an HTML page of the tool is built from: text that came from
// clients or from logs made safe for HTML and SVG, numbers as the tables
// show them, and the few SVG shapes the charts are drawn with. Everything a
// page holds passes through here, so that no byte of a sender's name, a
// type code or a reason can open an element, end an attribute or start a
// script.
#ifndef MSGSIEVE_TOOLS_HTML_MARKUP_H
#define MSGSIEVE_TOOLS_HTML_MARKUP_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hosttool::html {

// Bytes as the text summaries show them: printable ASCII as it is, the rest,
// the quote and the backslash as C escapes. At most maxBytes of them are
// shown; a longer text ends in "..." and says how long it was. Not yet
// markup: plain() or the shape builders below make it that.
std::string shown(std::string_view bytes, size_t maxBytes = 512);
// shown(), then with &, <, >, " and ' written as character references: safe
// as element text and as a quoted attribute's value, in HTML and in inline
// SVG alike.
std::string escaped(std::string_view bytes, size_t maxBytes = 512);

// Text already shown (or the tool's own words) with the five references
// written for &, <, >, " and '.
std::string plain(std::string_view text);

// A count as the tables show it: plain digits, as the JSON has it.
std::string figure(uint64_t value);

// A coordinate with at most two decimals, as an SVG attribute takes it.
std::string coordinate(double value);

// The colour of series index of a chart (index past the palette: grey, for
// what is summed as "other").
std::string_view seriesColour(size_t index);
inline constexpr size_t paletteSize = 8;

// <rect> with its place, size and fill; title (shown text, made markup
// here), when not empty, shows when the pointer rests on it.
std::string rect(double x, double y, double width, double height, std::string_view fill, std::string_view title = {});

// <text> at a place, anchored start, middle or end; text is shown text, made
// markup here.
std::string svgText(double x, double y, std::string_view text, std::string_view anchor = "start",
                    std::string_view cssClass = {});

// A line, for axes and thresholds.
std::string line(double x1, double y1, double x2, double y2, std::string_view cssClass);

}  // namespace hosttool::html

#endif  // MSGSIEVE_TOOLS_HTML_MARKUP_H
