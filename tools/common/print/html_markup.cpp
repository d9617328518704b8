/*
 * Turns text and numbers into pieces of HTML and SVG markup. Bytes pass through shown, which makes
 * them printable and bounds their length, and then through plain, which writes the markup
 * characters as references; escaped does both. The shape builders call plain on their text
 * arguments themselves, so they must be given shown text and not markup, or the references would
 * be escaped twice.
 */
#include "html_markup.h"

#include <cmath>
#include <cstdio>

#include "scenario.h"

namespace hosttool::html {

std::string plain(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (const char character : text) {
    switch (character) {
      case '&':
        result += "&amp;";
        break;
      case '<':
        result += "&lt;";
        break;
      case '>':
        result += "&gt;";
        break;
      case '"':
        result += "&quot;";
        break;
      case '\'':
        result += "&#39;";
        break;
      default:
        result.push_back(character);
    }
  }
  return result;
}

std::string shown(std::string_view bytes, size_t maxBytes) {
  if (bytes.size() <= maxBytes) return scenario::escaped(bytes);
  // Cuts before escaping, so that no escape is split and maxBytes counts input bytes; the length
  // reported is that of the whole input.
  return scenario::escaped(bytes.substr(0, maxBytes)) + "... (" + std::to_string(bytes.size()) + " bytes)";
}

std::string escaped(std::string_view bytes, size_t maxBytes) { return plain(shown(bytes, maxBytes)); }

std::string figure(uint64_t value) { return std::to_string(value); }

std::string coordinate(double value) {
  // An infinity or a NaN has no form that an SVG attribute accepts.
  if (!std::isfinite(value)) return "0";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  std::string written = text;
  // 12.50 as 12.5 and 12.00 as 12: a page holds thousands of them.
  while (!written.empty() && written.back() == '0') written.pop_back();
  // The point stops the loop above from eating zeros of the whole part: 100.00 becomes 100. and
  // then 100. A tiny negative such as -0.001 goes from -0.00 to -0, which is returned as 0.
  if (!written.empty() && written.back() == '.') written.pop_back();
  return written == "-0" ? "0" : written;
}

std::string_view seriesColour(size_t index) {
  // Told apart by people with the common kinds of colour blindness
  // (Okabe and Ito's palette, then one of Tol's); the tables carry the
  // same figures for print and for those who see none.
  static constexpr std::string_view palette[paletteSize] = {"#0072b2", "#e69f00", "#009e73", "#d55e00",
                                                            "#cc79a7", "#56b4e9", "#f0e442", "#882255"};
  // An index past the palette is allowed and gives grey.
  return index < paletteSize ? palette[index] : "#999999";
}

std::string rect(double x, double y, double width, double height, std::string_view fill, std::string_view title) {
  std::string shape = "<rect x=\"" + coordinate(x) + "\" y=\"" + coordinate(y) + "\" width=\"" + coordinate(width) +
                      "\" height=\"" + coordinate(height) + "\" fill=\"" + plain(fill) + "\"";
  if (title.empty()) return shape + "/>";
  return shape + "><title>" + plain(title) + "</title></rect>";
}

std::string svgText(double x, double y, std::string_view text, std::string_view anchor, std::string_view cssClass) {
  std::string shape = "<text x=\"" + coordinate(x) + "\" y=\"" + coordinate(y) + "\"";
  if (anchor != "start") shape += " text-anchor=\"" + plain(anchor) + "\"";
  if (!cssClass.empty()) shape += " class=\"" + plain(cssClass) + "\"";
  return shape + ">" + plain(text) + "</text>";
}

std::string line(double x1, double y1, double x2, double y2, std::string_view cssClass) {
  return "<line x1=\"" + coordinate(x1) + "\" y1=\"" + coordinate(y1) + "\" x2=\"" + coordinate(x2) + "\" y2=\"" +
         coordinate(y2) + "\" class=\"" + plain(cssClass) + "\"/>";
}

}  // namespace hosttool::html
