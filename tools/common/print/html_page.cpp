// The page of a summary's document: the head (what was read, as the JSON
// head names it), the totals, and a section per part of the document that
// it holds, each a chart with its figures in a table beneath it.
#include "html_page.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "document_keys.h"
#include "html_markup.h"
#include "scenario.h"
#include "summary.h"
#include "time_text.h"

namespace hosttool::html {
namespace {

using document::Value;

// ---- writing ----

class Page {
 public:
  // Borrows the stream and does not close it. What is sent goes straight to the stream, so the
  // order of the calls is the order of the page, and an element opened by one writer can be closed
  // by a later one.
  explicit Page(std::FILE *out) : out_(out) {}
  // Writes the bytes as they are: whatever is not fixed markup has to be escaped before it comes
  // here. The length is taken from the view, so no terminating null is needed.
  Page &operator<<(std::string_view markup) {
    std::fwrite(markup.data(), 1, markup.size(), out_);
    return *this;
  }

 private:
  std::FILE *out_;
};

// A key of the document as a heading's word: "not_recorded" as "not
// recorded", compare's sides "a" and "b" as "side A" and "side B".
std::string label(std::string_view key) {
  // Compares the whole key, so a_call is not taken for side A and becomes "a call" below.
  if (key == key::sideA) return "side A";
  if (key == key::sideB) return "side B";
  std::string text(key);
  std::replace(text.begin(), text.end(), '_', ' ');
  return text;
}

// Returns text, not markup, so callers put it through plain. The null test comes first because
// timeValue gives 0 for a null, which would be shown as the epoch.
std::string timeShown(const Value &when) { return when.isNull() ? "-" : timeText(when.timeValue(), TimeForm::plain); }

// The name is computed from the row's numeric code, not from its type member. The result is shown
// text: the charts escape it themselves, and table rows built by hand wrap it in plain.
std::string typeShown(const Value &row) {
  return shown(scenario::typeName(static_cast<uint32_t>(row[key::code].countValue())));
}

// Digits need no escaping, so a number can go straight into the cell.
std::string numberCell(uint64_t value) { return "<td class=\"n\">" + figure(value) + "</td>"; }
// Takes finished markup and escapes nothing, unlike tableHead: a caller with text passes it
// through plain or escaped first.
std::string textCell(std::string_view markup) { return "<td>" + std::string(markup) + "</td>"; }

// A table's opening: its caption and its column heads (none: a table of
// named rows, each its own head).
std::string tableHead(std::string_view id, std::string_view caption, const std::vector<std::string> &columns) {
  // The id, the caption and the columns are escaped here and so must come in as text. The body is
  // left open: the caller writes its rows and then tableEnd.
  std::string markup = "<table";
  if (!id.empty()) markup += " id=\"" + plain(id) + "\"";
  markup += "><caption>" + plain(caption) + "</caption>";
  if (!columns.empty()) {
    markup += "<thead><tr>";
    for (const std::string &column : columns) markup += "<th scope=\"col\">" + plain(column) + "</th>";
    markup += "</tr></thead>";
  }
  return markup + "<tbody>\n";
}
// Closes the body and the table that tableHead leaves open; each table head needs one of these
// after its rows.
constexpr std::string_view tableEnd = "</tbody></table>\n";

// ---- charts ----

struct Series {
  std::string name;  // shown text
  // Read when a time line's series are ranked by seriesOrder. The drawing functions take their
  // lengths from the rows instead, so a chart whose series have a fixed order can leave this at 0.
  uint64_t total = 0;
};

// One bar or one column. segments runs parallel to the chart's series: the segment at index 2 is
// drawn in the third series' colour and titled with its name. A segment without a matching series
// is still drawn, but with no title.
struct BarRow {
  std::string name;  // shown text
  std::vector<uint64_t> segments;
  uint64_t total() const {
    uint64_t sum = 0;
    for (const uint64_t segment : segments) sum += segment;
    return sum;
  }
};

std::string legend(const std::vector<Series> &series) {
  std::string markup = "<ul class=\"legend\">";
  for (size_t index = 0; index < series.size(); ++index) {
    // The class number stops at paletteSize, as seriesColour turns grey there, so the ninth series
    // and those after it share one swatch class. The colour comes by class because the page's
    // policy admits the hashed style sheet and not a style attribute.
    markup += "<li><span class=\"swatch s" + std::to_string(std::min(index, paletteSize)) + "\">&#9632;</span>" +
              plain(series[index].name) + "</li>";
  }
  return markup + "</ul>\n";
}

// In units of the viewBox, not pixels: the browser scales the drawing, so the charts' other
// measures are fractions of this width.
constexpr double chartWidth = 960;

// Shown text cut to fit a chart's label (the table beside it has it whole).
std::string clipped(const std::string &text, size_t characters = 40) {
  // Cutting to 40 keeps 37 characters and adds three points. It has to happen before plain, or the
  // cut could fall inside a character reference, and characters has to be at least 3, since the
  // subtraction is unsigned.
  return text.size() <= characters ? text : text.substr(0, characters - 3) + "...";
}

// Rows of horizontal bars, each segment a series, against the longest.
std::string horizontalBars(std::string_view caption, const std::vector<Series> &series,
                           const std::vector<BarRow> &rows) {
  constexpr double rowHeight = 20;
  constexpr double labelWidth = 300;
  constexpr double figureWidth = 90;
  // 960 less 300 for the names and 90 for the figure after the bar leaves 570 units for the bars
  // themselves.
  constexpr double barArea = chartWidth - labelWidth - figureWidth;
  uint64_t longest = 0;
  // The largest row total, not the largest segment, sets the scale, since a row's segments are
  // laid end to end.
  for (const BarRow &row : rows) longest = std::max(longest, row.total());
  // The 6 units are a margin of 3 above the first row and 3 below the last; ten rows give a height
  // of 206.
  const double height = rowHeight * static_cast<double>(rows.size()) + 6;
  std::string svg = "<svg class=\"chart bars\" viewBox=\"0 0 " + coordinate(chartWidth) + " " + coordinate(height) +
                    "\" role=\"img\" aria-label=\"" + plain(caption) + "\"><title>" + plain(caption) + "</title>\n";
  for (size_t index = 0; index < rows.size(); ++index) {
    const BarRow &row = rows[index];
    const double y = 3 + rowHeight * static_cast<double>(index);
    svg += "<g class=\"bar\"><title>" + plain(row.name) + ": " + figure(row.total()) + "</title>";
    svg += svgText(labelWidth - 6, y + 14, clipped(row.name), "end", "label");
    double x = labelWidth;
    for (size_t part = 0; part < row.segments.size(); ++part) {
      // Leaves out empty segments, which the minimum width below would otherwise make visible.
      if (row.segments[part] == 0 || longest == 0) continue;
      // With a longest row of 200, a segment of 50 gets 570 * 50 / 200 = 142.5 units.
      const double width = barArea * static_cast<double>(row.segments[part]) / static_cast<double>(longest);
      // At least half a unit wide, so that a count of 1 beside millions can still be seen and
      // pointed at.
      svg += rect(x, y + 2, std::max(width, 0.5), rowHeight - 4, seriesColour(part),
                  part < series.size() ? clipped(series[part].name) + ": " + figure(row.segments[part]) : "");
      // Advances by the true width, not the widened one, so the minimum does not add up along the
      // row and push a bar past its area.
      x += width;
    }
    svg += svgText(x + 4, y + 14, figure(row.total()), "start", "figure");
    svg += "</g>\n";
  }
  // A single series needs no legend, as the caption already says what the bars count.
  return "<figure>" + svg + "</svg><figcaption>" + plain(caption) + "</figcaption>" +
         (series.size() > 1 ? legend(series) : std::string()) + "</figure>\n";
}

// A line drawn across a chart of columns: at position columns from the
// left edge of the first, named.
struct Marker {
  // Counted in columns and not in units, so the caller need not know the width of a column; 2.5 is
  // the middle of the third column.
  double position = 0;
  std::string name;  // shown text
};

// Columns, one per bucket (of time, or of lengths), each stacked by series;
// each a group of class barClass, with its figures as its title.
std::string timeColumns(std::string_view caption, const std::vector<Series> &series, const std::vector<BarRow> &buckets,
                        const std::vector<Marker> &markers = {}, std::string_view barClass = "bucket") {
  constexpr double height = 260;
  constexpr double left = 70;
  constexpr double bottom = 40;
  constexpr double top = 10;
  // The plot is 960 - 70 - 10 = 880 units wide and, below, 260 - 10 - 40 = 210 high.
  constexpr double plotWidth = chartWidth - left - 10;
  constexpr double plotHeight = height - top - bottom;
  uint64_t highest = 0;
  for (const BarRow &bucket : buckets) highest = std::max(highest, bucket.total());
  // An empty time line still gets its axes; the test keeps the division away from zero.
  const double step = buckets.empty() ? plotWidth : plotWidth / static_cast<double>(buckets.size());
  // The space between columns is dropped once a column has 4 units or less, which is from 220
  // buckets on. With 100 buckets the step is 8.8, the gap 1.32 and the column 7.48.
  const double gap = step > 4 ? step * 0.15 : 0;
  std::string svg = "<svg class=\"chart columns\" viewBox=\"0 0 " + coordinate(chartWidth) + " " + coordinate(height) +
                    "\" role=\"img\" aria-label=\"" + plain(caption) + "\"><title>" + plain(caption) + "</title>\n";
  // The axes, with the highest count and the first and last bucket named.
  svg += line(left, top, left, top + plotHeight, "axis") +
         line(left, top + plotHeight, left + plotWidth, top + plotHeight, "axis");
  svg += svgText(left - 6, top + 10, figure(highest), "end", "tick") +
         svgText(left - 6, top + plotHeight, "0", "end", "tick");
  if (!buckets.empty()) {
    svg += svgText(left, height - bottom + 18, buckets.front().name, "start", "tick");
    // With one bucket the first label already names it, so the label at the right end is left out.
    if (buckets.size() > 1) svg += svgText(left + plotWidth, height - bottom + 18, buckets.back().name, "end", "tick");
  }
  svg += "\n";
  for (size_t index = 0; index < buckets.size(); ++index) {
    const BarRow &bucket = buckets[index];
    // Half the gap goes on each side of the column, so that column boundaries, where markers are
    // placed, fall in the middle of the gaps.
    const double x = left + step * static_cast<double>(index) + gap / 2;
    svg += "<g class=\"" + plain(barClass) + "\"><title>" + plain(bucket.name) + ": " + figure(bucket.total()) +
           "</title>";
    // SVG's y grows downwards: the stack starts on the lower axis and each segment moves y up by
    // its own length before it is drawn, so the first series lies at the bottom.
    double y = top + plotHeight;
    for (size_t part = 0; part < bucket.segments.size(); ++part) {
      if (bucket.segments[part] == 0 || highest == 0) continue;
      // The highest column fills the 210 units; with a highest of 300, a segment of 100 is 70
      // units long.
      const double length = plotHeight * static_cast<double>(bucket.segments[part]) / static_cast<double>(highest);
      y -= length;
      svg += rect(x, y, std::max(step - gap, 0.3), length, seriesColour(part),
                  part < series.size() ? clipped(series[part].name) + ": " + figure(bucket.segments[part]) : "");
    }
    svg += "</g>\n";
  }
  for (const Marker &marker : markers) {
    // Ten buckets make a step of 88, so a marker at 2.5 is drawn at 70 + 220 = 290. Markers come
    // after the columns and therefore lie on top of them.
    const double x = left + step * marker.position;
    svg += line(x, top, x, top + plotHeight, "threshold") + svgText(x + 4, top + 12, marker.name, "start", "threshold");
  }
  return "<figure>" + svg + "</svg><figcaption>" + plain(caption) + "</figcaption>" +
         (series.size() > 1 ? legend(series) : std::string()) + "</figure>\n";
}

// The series with their own colour: the first pageSeries by total, the rest
// summed as one more, "other".
std::vector<size_t> seriesOrder(const std::vector<Series> &all) {
  // Sorts indexes and leaves the series where they are, because the caller's map refers to them by
  // index. Totals of 5, 9 and 9 give the order 1, 2, 0.
  std::vector<size_t> order(all.size());
  for (size_t index = 0; index < order.size(); ++index) order[index] = index;
  // Stable, so that equal totals keep the order in which the names were first met and the same
  // document gives the same colours each time.
  std::stable_sort(order.begin(), order.end(),
                   [&all](size_t one, size_t two) { return all[one].total > all[two].total; });
  return order;
}

// ---- the parts of a document ----

std::string valueMarkup(const Value &value);

// Works in recursion with valueMarkup, which sends lists here; the depth is that of the document.
// The result is markup and must not be escaped again.
std::string listMarkup(const Value &list) {
  if (list.items().empty()) return "none";
  // Parameters are [key, value] pairs.
  std::string markup = "<ol>";
  for (const Value &item : list.items()) {
    if (item.kind() == Value::Kind::list) {
      std::string pair;
      // A space goes before each part but the first, so the pair of a key and a value reads as two
      // code elements side by side in one list item.
      for (const Value &part : item.items()) pair += (pair.empty() ? "" : " ") + valueMarkup(part);
      markup += "<li>" + pair + "</li>";
    } else {
      markup += "<li>" + valueMarkup(item) + "</li>";
    }
  }
  return markup + "</ol>";
}

// Returns finished markup for a value of any kind. Text gets a larger bound here than shown's
// default of 512 bytes, and seconds are rounded to two decimals, so 1.234567 reads 1.23 s.
std::string valueMarkup(const Value &value) {
  switch (value.kind()) {
    case Value::Kind::null:
      return "none";
    case Value::Kind::flag:
      return value.flagValue() ? "yes" : "no";
    case Value::Kind::count:
      return figure(value.countValue());
    case Value::Kind::number:
      return std::to_string(value.numberValue());
    case Value::Kind::seconds:
      return coordinate(value.secondsValue()) + " s";
    case Value::Kind::time:
      return plain(timeShown(value));
    case Value::Kind::text:
      return "<code>" + escaped(value.textValue(), 4096) + "</code>";
    case Value::Kind::list:
      return listMarkup(value);
    case Value::Kind::object: {
      std::string markup = "<dl>";
      // Members marked as being for the text alone are written too; it is writeJson that leaves
      // them out.
      for (const auto &[name, member] : value.members()) {
        markup += "<dt>" + plain(label(name)) + "</dt><dd>" + valueMarkup(member) + "</dd>";
      }
      return markup + "</dl>";
    }
  }
  // Reached only by a kind outside the enumeration, as the cases above return for each of its
  // values.
  return {};
}

// Writes everything up to the opening of main and leaves html, body and main open: the sections
// that follow go inside main, and writePage closes the three at the end. It must therefore run
// first, and once.
void writeHead(Page &page, const Value &document) {
  const std::string command = document[key::command].textValue();
  std::string files;
  for (const Value &file : document[key::inputs][key::files].items()) {
    // The first name is preceded by a space and not a comma because the title puts a colon just
    // before: "replay: one, two". Each name is cut to 80 bytes, but the number of names is not
    // bounded here.
    files += (files.empty() ? " " : ", ") + shown(file.textValue(), 80);
  }
  // The policy lets the page load nothing and run no script, and admits a style sheet by its hash.
  // That hash covers the exact text between the style tags, so nothing, not even a line break, may
  // be added around styleSheet() there without changing the hash as well.
  page << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
       << "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src '" << styleSheetHash()
       << "'; base-uri 'none'; form-action 'none'\">\n"
       << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
       << "<title>msgsieve-host " << plain(command) << ":" << plain(files) << "</title>\n<style>" << styleSheet()
       << "</style>\n</head>\n<body>\n<header>\n<h1>msgsieve-host " << plain(command) << "</h1>\n";
  page << tableHead("inputs", "What was read", {});
  page << "<tr><th scope=\"row\">command</th><td><code>" << plain(command) << "</code></td></tr>\n";
  page << "<tr><th scope=\"row\">document version</th>" << numberCell(document[key::version].countValue()) << "</tr>\n";
  // Goes through whatever inputs the command recorded, so a new input appears in the table without
  // a change here.
  for (const auto &[name, member] : document[key::inputs].members()) {
    page << "<tr><th scope=\"row\">" << plain(label(name)) << "</th><td>" << valueMarkup(member) << "</td></tr>\n";
  }
  page << tableEnd << "</header>\n<main>\n";
  const std::vector<Value> &errors = document[key::errors].items();
  // An absent complete reads as false, so a document that does not say it was read to its end is
  // reported as cut short. Errors open the section as well, even when the reading was complete,
  // and the sentence below tells the two cases apart.
  if (!document[key::complete].flagValue() || !errors.empty()) {
    page << "<section id=\"trouble\" class=\"trouble\"><h2>Cut short</h2>\n<p>"
         << (document[key::complete].flagValue() ? "The input was read to its end, but something went wrong:"
                                                 : "The command stopped before the end of its input: the figures "
                                                   "below are of what was read before.")
         << "</p>\n<ul>";
    for (size_t index = 0; index < errors.size() && index < pageTableRows; ++index) {
      page << "<li>" << escaped(errors[index].textValue(), 4096) << "</li>";
    }
    // Says how many errors were left out: with a bound of 100 and 130 errors, the last item reads
    // "and 30 more".
    if (errors.size() > pageTableRows) page << "<li>and " << figure(errors.size() - pageTableRows) << " more</li>";
    page << "</ul></section>\n";
  }
}

void writeTotals(Page &page, const Value &document) {
  page << "<section id=\"totals\"><h2>Totals</h2>\n" << tableHead("totals-table", "Over all the input", {});
  // Each member is read as a count, in the document's order; a member of another kind would be
  // shown as 0.
  for (const auto &[name, member] : document[key::total].members()) {
    page << "<tr><th scope=\"row\">" << plain(label(name)) << "</th>" << numberCell(member.countValue()) << "</tr>\n";
  }
  // These figures stand beside the total in the document, not within it. One that the command does
  // not give is skipped, since a row with 0 would claim it had been counted.
  for (const std::string_view name : {key::otherDifferences, key::bytes, key::lines}) {
    if (!document.has(name)) continue;
    page << "<tr><th scope=\"row\">" << plain(label(name)) << "</th>" << numberCell(document[name].countValue())
         << "</tr>\n";
  }
  if (document.has(key::seconds)) {
    char seconds[32];
    // Six decimals, as the JSON has it, where valueMarkup would round to two.
    std::snprintf(seconds, sizeof seconds, "%.6f", document[key::seconds].secondsValue());
    page << "<tr><th scope=\"row\">seconds</th><td class=\"n\">" << seconds << "</td></tr>\n";
  }
  page << tableEnd << "</section>\n";
}

// ---- per type ----

const std::vector<std::string_view> &dispositions() {
  // The order fixes the segments, their colours and the cells of a row together. The column heads
  // in writeTypes spell out the same order by hand, so a change here needs one there.
  static const std::vector<std::string_view> names = {key::passed, key::refused, key::dropped};
  return names;
}

// Draws one bar per type code and then a table in which each type is followed by its reasons. The
// first pageTableRows types are shown one by one, those after them are summed in a single row, and
// the document's own other types come last. With refusalsOnly there is one series, the refusals;
// otherwise there are three, in the order of dispositions.
void writeTypes(Page &page, const Value &document, bool refusalsOnly) {
  const std::vector<Value> &types = document[key::types].items();
  if (types.empty() && !document.has(key::otherTypes)) return;
  std::vector<Series> series;
  if (refusalsOnly) {
    series.push_back({"refused", 0});
  } else {
    for (const std::string_view name : dispositions()) series.push_back({std::string(name), 0});
  }
  std::vector<BarRow> rows;
  // Builds the segments in the order of the series above; a figure the document lacks counts as 0.
  const auto rowOf = [&](std::string name, const Value &counts) {
    BarRow row{std::move(name), {}};
    if (refusalsOnly) {
      row.segments.push_back(counts[key::refused].countValue());
    } else {
      for (const std::string_view disposition : dispositions())
        row.segments.push_back(counts[disposition].countValue());
    }
    return row;
  };
  // Needs as many zeros as there are series, since the loop below adds to the segments by index.
  BarRow rest{"", std::vector<uint64_t>(series.size(), 0)};
  size_t restTypes = 0;
  for (size_t index = 0; index < types.size(); ++index) {
    // A row is built even for a type past the bound, as its figures go into the sum. With a bound
    // of 100 and 103 types, the last three end up in a row named "(3 more types)".
    BarRow row = rowOf(typeShown(types[index]), types[index]);
    if (index < pageTableRows) {
      rows.push_back(std::move(row));
      continue;
    }
    ++restTypes;
    for (size_t part = 0; part < row.segments.size(); ++part) rest.segments[part] += row.segments[part];
  }
  if (restTypes != 0) {
    rest.name = "(" + std::to_string(restTypes) + " more types)";
    rows.push_back(rest);
  }
  // Kept apart from the sum above: these types were already merged in the document, so how many
  // they are is not known here, while the summed ones can still be read one by one in the JSON.
  if (document.has(key::otherTypes)) rows.push_back(rowOf("(other)", document[key::otherTypes]));
  page << "<section id=\"types\"><h2>Per type code</h2>\n"
       << horizontalBars(refusalsOnly ? "Refusals per type code" : "Messages per type code and verdict", series, rows);
  std::vector<std::string> columns = {"type"};
  if (refusalsOnly) {
    columns.insert(columns.end(), {"refused", "first seen", "last seen"});
  } else {
    columns.insert(columns.end(), {"messages", "passed", "refused", "dropped"});
  }
  page << tableHead("types-table", refusalsOnly ? "Refusals per type code and reason" : "Verdicts per type code",
                    columns);
  // Used for a single type and for the document's other types, which have the same members. The
  // reasons go directly beneath their type, in rows of their own class.
  const auto writeRow = [&](const std::string &name, const Value &counts) {
    page << "<tr class=\"type\"><th scope=\"row\">" << plain(name) << "</th>";
    if (refusalsOnly) {
      // The two empty cells stand under first seen and last seen, which are filled in the rows of
      // the reasons.
      page << numberCell(counts[key::refused].countValue()) << "<td></td><td></td>";
    } else {
      page << numberCell(counts[key::messages].countValue());
      for (const std::string_view disposition : dispositions()) page << numberCell(counts[disposition].countValue());
    }
    page << "</tr>\n";
    for (const Value &reason : counts[key::reasons].items()) {
      page << "<tr class=\"reason\"><th scope=\"row\">" << escaped(reason[key::reason].textValue(), pageTextBytes)
           << "</th>";
      if (refusalsOnly) {
        page << numberCell(reason[key::count].countValue()) << textCell(plain(timeShown(reason[key::first])))
             << textCell(plain(timeShown(reason[key::last])));
      } else {
        // The columns are messages, passed, refused and dropped: two empty cells, the count under
        // refused, and one more empty cell.
        page << "<td></td><td></td>" << numberCell(reason[key::count].countValue()) << "<td></td>";
      }
      page << "</tr>\n";
    }
  };
  for (size_t index = 0; index < types.size() && index < pageTableRows; ++index) {
    writeRow(typeShown(types[index]), types[index]);
  }
  if (restTypes != 0) {
    page << "<tr class=\"type\"><th scope=\"row\">" << plain(rest.name) << "</th>";
    // The sum row's messages are the sum of its passed, refused and dropped, not of the types' own
    // messages figures.
    if (!refusalsOnly) page << numberCell(rest.total());
    for (const uint64_t segment : rest.segments) page << numberCell(segment);
    if (refusalsOnly) page << "<td></td><td></td>";
    page << "</tr>\n";
  }
  if (document.has(key::otherTypes)) writeRow("(other)", document[key::otherTypes]);
  page << tableEnd;
  if (restTypes != 0) {
    page << "<p class=\"note\">The page shows the first " << figure(pageTableRows)
         << " type codes; the JSON document (--format=json) holds every row.</p>\n";
  }
  page << "</section>\n";
}

// ---- the time line ----

std::string bucketName(const Value &start, const std::string &by) {
  // Anything other than "day" or "hour" is named to the minute, so a new bucket size needs a case
  // here.
  return timeText(start.timeValue(), by == "day" ? TimeForm::day : by == "hour" ? TimeForm::hour : TimeForm::minute);
}

// The name a sender's row and series go by: its name as recorded, or the
// word for the refusals of no sender.
std::string senderShown(const Value &entry) {
  // Returns shown text of at most 40 bytes of the name, to be escaped by the caller. A null name
  // is tested for first, because textValue would give an empty string for it.
  return entry[key::name].isNull() ? std::string("(no sender)") : shown(entry[key::name].textValue(), 40);
}

// A time line's series: the reasons of its buckets, or (by sender) the
// senders of the table's rows, the first pageSeries of them by total and the
// rest as other.
struct Stacked {
  // The segments of each bucket have the same size and order as series; the charts, the table and
  // the heat map index one by the other. buckets keeps the order and number of the document's
  // buckets.
  std::vector<Series> series;
  std::vector<BarRow> buckets;
};

// Works in two passes: the first adds up each name's total over all the buckets, the second, once
// the names are ranked, puts each count into its slot. The ranking needs the whole time line, so a
// single pass could not fix the colours.
Stacked stackTimeLine(const std::vector<Value> &buckets, const std::string &by, bool bySender) {
  const std::string_view part = bySender ? key::senders : key::reasons;
  const std::string_view nameKey = bySender ? key::name : key::reason;
  const std::string_view countKey = bySender ? key::refused : key::count;
  // Every name's total, in the order first met.
  std::vector<Series> all;
  // Finds a name's place in all, which keeps the order first met; the map's own alphabetical order
  // is not used.
  std::map<std::string, size_t> indexOf;
  // Both passes must form the name in the same way, as the second one looks up what the first one
  // stored.
  const auto nameOf = [&](const Value &entry) {
    return bySender ? senderShown(entry) : shown(entry[nameKey].textValue(), pageTextBytes);
  };
  for (const Value &bucket : buckets) {
    for (const Value &entry : bucket[part].items()) {
      const std::string name = nameOf(entry);
      auto found = indexOf.find(name);
      if (found == indexOf.end()) {
        found = indexOf.emplace(name, all.size()).first;
        all.push_back({name, 0});
      }
      all[found->second].total += entry[countKey].countValue();
    }
  }
  const std::vector<size_t> order = seriesOrder(all);
  // Starts each name at pageSeries, which stands for other. Names are left without a rank only
  // when there are more than pageSeries of them, and then otherSlot is pageSeries as well.
  std::vector<size_t> slotOf(all.size(), pageSeries);
  Stacked stacked;
  for (size_t rank = 0; rank < order.size() && rank < pageSeries; ++rank) {
    slotOf[order[rank]] = rank;
    stacked.series.push_back(all[order[rank]]);
  }
  const size_t otherSlot = stacked.series.size();
  // Added after the ranked ones, so that other is last whatever its total, and is drawn on top of
  // the column.
  stacked.series.push_back({bySender ? "(other senders)" : std::string(otherReasons), 0});
  for (const Value &bucket : buckets) {
    BarRow row{bucketName(bucket[key::start], by), std::vector<uint64_t>(stacked.series.size(), 0)};
    uint64_t placed = 0;
    for (const Value &entry : bucket[part].items()) {
      const uint64_t count = entry[countKey].countValue();
      const size_t slot = std::min(slotOf[indexOf[nameOf(entry)]], otherSlot);
      row.segments[slot] += count;
      placed += count;
    }
    // What the bucket holds beyond its named parts (the senders past the
    // table's rows) is other too, so that the column is the bucket's count.
    const uint64_t refused = bucket[key::refused].countValue();
    // A bucket of 10 refusals whose named parts add up to 7 puts the remaining 3 here. The
    // comparison keeps the unsigned subtraction from wrapping when the parts add up to more than
    // the bucket.
    if (refused > placed) row.segments[otherSlot] += refused - placed;
    // Taken after the remainder was added; the test after the loop depends on it.
    stacked.series[otherSlot].total += row.segments[otherSlot];
    stacked.buckets.push_back(std::move(row));
  }
  // Other is dropped when nothing fell into it. The series and the last segment of each bucket go
  // together, or the two would no longer match by index.
  if (stacked.series[otherSlot].total == 0) {
    stacked.series.pop_back();
    for (BarRow &row : stacked.buckets) row.segments.pop_back();
  }
  return stacked;
}

void writeHeatMap(Page &page, const Stacked &stacked, const std::string &by);

// Writes the chart, the notes on what the chart leaves out, and a table with the same stacks in
// figures. bySender is a wish: it holds only when the buckets carry senders.
void writeTimeLine(Page &page, const Value &document, bool bySender) {
  if (!document.has(key::timeLine)) return;
  const Value &timeLine = document[key::timeLine];
  const std::string by = timeLine[key::by].textValue();
  const std::vector<Value> &buckets = timeLine[key::buckets].items();
  // The document's time line is bounded as the text's is; the page folds
  // nothing more.
  const bool stackBySender = bySender && !buckets.empty() && buckets.front().has(key::senders);
  // The first bucket answers for all of them. If it names no senders, the columns are stacked by
  // reason even though the document has a table of senders.
  const Stacked stacked = stackTimeLine(buckets, by, stackBySender);
  page << "<section id=\"time-line\"><h2>Refusals per " << plain(by) << "</h2>\n"
       << timeColumns("Refusals per " + by + (stackBySender ? ", by sender" : ", by reason"), stacked.series,
                      stacked.buckets);
  const Value &folded = timeLine[key::folded];
  // Refusals folded away have a count and a span of time but no buckets, so they appear as a note
  // here and as a row at the end of the table, not as a column.
  if (!folded.isNull()) {
    const uint64_t count = folded[key::buckets].countValue();
    page << "<p class=\"note\">Folded: " << figure(folded[key::refused].countValue()) << " refusals in "
         << figure(count) << " more " << plain(by) << (count == 1 ? "" : "s") << ", "
         << plain(bucketName(folded[key::first], by)) << " to " << plain(bucketName(folded[key::last], by))
         << ", past the time line's " << figure(limits::maxTimeLineRows) << " rows.</p>\n";
  }
  // Refusals without a stamp belong to no bucket; the note and the table's last row keep them from
  // silently missing in the sum.
  if (const uint64_t undated = timeLine[key::undated].countValue(); undated != 0) {
    page << "<p class=\"note\">" << figure(undated)
         << " refusals have no time stamp and are not on the time line.</p>\n";
  }
  std::vector<std::string> columns = {plain(by), "refused"};
  for (const Series &one : stacked.series) columns.push_back(one.name);
  page << tableHead("time-line-table", "Refusals per " + by, columns);
  // The same index serves both vectors, since stackTimeLine makes one row per bucket and keeps
  // their order. The refused figure comes from the document, and the segments split it up.
  for (size_t index = 0; index < stacked.buckets.size(); ++index) {
    const BarRow &row = stacked.buckets[index];
    page << "<tr><th scope=\"row\">" << plain(row.name) << "</th>"
         << numberCell(buckets[index][key::refused].countValue());
    for (const uint64_t segment : row.segments) page << numberCell(segment);
    page << "</tr>\n";
  }
  if (!folded.isNull()) {
    page << "<tr class=\"folded\"><th scope=\"row\">(folded)</th>" << numberCell(folded[key::refused].countValue());
    // One empty cell per series: nothing tells how the folded refusals divide among them. The
    // number follows the series, as other may have been dropped.
    for (size_t index = 0; index < stacked.series.size(); ++index) page << "<td></td>";
    page << "</tr>\n";
  }
  if (const uint64_t undated = timeLine[key::undated].countValue(); undated != 0) {
    page << "<tr><th scope=\"row\">(no time stamp)</th>" << numberCell(undated);
    for (size_t index = 0; index < stacked.series.size(); ++index) page << "<td></td>";
    page << "</tr>\n";
  }
  page << tableEnd << "</section>\n";
  // Called after this section was closed, because the heat map writes a section of its own. It
  // reuses the stacks, so its rows are the senders of the chart's legend, in the same order.
  if (stackBySender) writeHeatMap(page, stacked, by);
}

// Senders down, time across: each cell's shade is its refusals against the
// fullest cell. More buckets than pageHeatColumns are taken a few to a
// column, and the page says how many.
void writeHeatMap(Page &page, const Stacked &stacked, const std::string &by) {
  const size_t bucketCount = stacked.buckets.size();
  if (bucketCount == 0) return;
  // Rounded up, so that the columns never exceed the bound. With 250 buckets and a bound of, say,
  // 120, this is 369 / 120 = 3 to a column, and below 252 / 3 = 84 columns. perColumn is at least
  // 1, since there is at least one bucket.
  const size_t perColumn = (bucketCount + pageHeatColumns - 1) / pageHeatColumns;
  const size_t columns = (bucketCount + perColumn - 1) / perColumn;
  const size_t rows = stacked.series.size();
  std::vector<std::vector<uint64_t>> cells(rows, std::vector<uint64_t>(columns, 0));
  uint64_t fullest = 0;
  for (size_t bucket = 0; bucket < bucketCount; ++bucket) {
    for (size_t row = 0; row < rows; ++row) {
      // Integer division gathers neighbours: at three to a column, buckets 0, 1 and 2 go to column
      // 0. The last column may hold fewer buckets than the others.
      uint64_t &cell = cells[row][bucket / perColumn];
      cell += stacked.buckets[bucket].segments[row];
      // Looked at after each addition; as a cell only grows, the largest value seen is also the
      // largest final one.
      fullest = std::max(fullest, cell);
    }
  }
  constexpr double left = 300;
  constexpr double rowHeight = 20;
  const double cellWidth = (chartWidth - left - 10) / static_cast<double>(columns);
  // The 30 units below the rows hold the labels of the first and last column.
  const double height = rowHeight * static_cast<double>(rows) + 30;
  const std::string caption =
      "Refusals per sender and " + (perColumn == 1 ? by : std::to_string(perColumn) + " " + by + "s");
  std::string svg = "<svg class=\"chart heat\" viewBox=\"0 0 " + coordinate(chartWidth) + " " + coordinate(height) +
                    "\" role=\"img\" aria-label=\"" + plain(caption) + "\"><title>" + plain(caption) + "</title>\n";
  // A column goes by the name of its first bucket, which is why the table below heads it "from"
  // when a column holds several.
  const auto columnName = [&](size_t column) { return stacked.buckets[column * perColumn].name; };
  for (size_t row = 0; row < rows; ++row) {
    const double y = rowHeight * static_cast<double>(row);
    svg += "<g class=\"heat-row\">" + svgText(left - 6, y + 14, clipped(stacked.series[row].name), "end", "label");
    for (size_t column = 0; column < columns; ++column) {
      const uint64_t count = cells[row][column];
      // An empty cell is not drawn at all, so a blank means no refusals and the lightest shade
      // means at least one.
      if (count == 0) continue;
      // Five shades, so that a printout in grey still tells them apart.
      const uint64_t shade = fullest == 0 ? 0 : (count * 5 + fullest - 1) / fullest;
      svg += "<rect class=\"h" + std::to_string(shade) + "\" x=\"" +
             coordinate(left + cellWidth * static_cast<double>(column)) + "\" y=\"" + coordinate(y + 1) +
             "\" width=\"" + coordinate(cellWidth) + "\" height=\"" + coordinate(rowHeight - 2) + "\"><title>" +
             plain(stacked.series[row].name) + ", " + plain(columnName(column)) + ": " + figure(count) +
             "</title></rect>";
    }
    svg += "</g>\n";
  }
  svg += svgText(left, height - 8, columnName(0), "start", "tick");
  if (columns > 1) svg += svgText(chartWidth - 10, height - 8, columnName(columns - 1), "end", "tick");
  page << "<section id=\"heat-map\"><h2>Senders over time</h2>\n<figure>" << svg << "</svg><figcaption>"
       << plain(caption) << "; darker is more, up to " << figure(fullest) << " in a cell</figcaption></figure>\n";
  page << tableHead("heat-map-table", caption + " (cells that hold refusals)",
                    {"sender", perColumn == 1 ? by : "from", "refused"});
  // Lists only the cells that hold something, sender by sender, as the heading says; a full grid
  // would be mostly zeros for senders seen briefly.
  for (size_t row = 0; row < rows; ++row) {
    for (size_t column = 0; column < columns; ++column) {
      if (cells[row][column] == 0) continue;
      page << "<tr><th scope=\"row\">" << plain(stacked.series[row].name) << "</th>"
           << textCell(plain(columnName(column))) << numberCell(cells[row][column]) << "</tr>\n";
    }
  }
  page << tableEnd << "</section>\n";
}

// ---- senders ----

void writeSenders(Page &page, const Value &document, bool refusalsOnly) {
  // Charts the senders, adds a second chart when the rows compare two sides, and ends with the
  // table. The three take the same first pageTableRows rows; the charts add the remaining senders
  // as one last bar.
  if (!document.has(key::senders)) return;
  const Value &table = document[key::senders];
  std::vector<Series> series;
  if (refusalsOnly) {
    series.push_back({"refused", 0});
  } else {
    for (const std::string_view name : dispositions()) series.push_back({std::string(name), 0});
  }
  const auto segmentsOf = [&](const Value &counts) {
    std::vector<uint64_t> segments;
    if (refusalsOnly) {
      segments.push_back(counts[key::refused].countValue());
    } else {
      for (const std::string_view name : dispositions()) segments.push_back(counts[name].countValue());
    }
    return segments;
  };
  const std::vector<Value> &entries = table[key::rows].items();
  std::vector<BarRow> rows;
  for (size_t index = 0; index < entries.size() && index < pageTableRows; ++index) {
    rows.push_back({senderShown(entries[index]), segmentsOf(entries[index])});
  }
  // The senders the document itself did not list one by one, with their figures summed; absent, it
  // reads as zeros throughout.
  const Value &others = table[key::others];
  // Adds the rows this page cuts to the senders the document had already summed: 40 others in the
  // document and 5 rows past the bound make "(45 other senders)".
  const uint64_t otherSenders =
      others[key::senders].countValue() + (entries.size() > pageTableRows ? entries.size() - pageTableRows : 0);
  // Starts from the document's own sum; the loop below adds the rows past the page's bound, so
  // that the bar agrees with the number in its name.
  BarRow rest{"(" + figure(otherSenders) + (otherSenders == 1 ? " other sender)" : " other senders)"),
              segmentsOf(others)};
  for (size_t index = pageTableRows; index < entries.size(); ++index) {
    const std::vector<uint64_t> more = segmentsOf(entries[index]);
    for (size_t part = 0; part < more.size(); ++part) rest.segments[part] += more[part];
  }
  if (otherSenders != 0) rows.push_back(rest);
  page << "<section id=\"senders\"><h2>Per sender</h2>\n<p>" << figure(table[key::distinct].countValue())
       << " distinct senders.</p>\n"
       << horizontalBars(refusalsOnly ? "Refusals per sender" : "Messages per sender and verdict", series, rows);
  // The table's figures are the rows' counts, in the document's order,
  // whichever a command gives (compare's "different" among them).
  std::vector<std::string> countKeys;
  // The first row decides the columns. Only members that are counts are taken, which leaves out
  // the name, the times and the id, a signed number; a row that lacks one of these figures shows
  // 0.
  if (!entries.empty()) {
    for (const auto &[name, member] : entries.front().members()) {
      if (member.kind() == Value::Kind::count) countKeys.push_back(name);
    }
  }
  // compare: which senders' messages the two sides treat differently, split
  // by what changed where the rows say so.
  if (std::find(countKeys.begin(), countKeys.end(), key::different) != countKeys.end()) {
    // The four parts divide the messages that differ, and each gets its own colour. Rows without
    // the split fall back to a single series with the whole figure.
    std::vector<std::string_view> parts = {key::newlyRefused, key::newlyPassed, key::reasonChanged, key::otherChange};
    if (!entries.front().has(key::newlyRefused)) parts = {key::different};
    std::vector<Series> differingSeries;
    differingSeries.reserve(parts.size());
    for (const std::string_view part : parts) differingSeries.push_back({label(part), 0});
    // Captures parts by reference and reads them at each call, so the choice above has to be made
    // before the first use.
    const auto partsOf = [&parts](const Value &counts) {
      std::vector<uint64_t> segments;
      segments.reserve(parts.size());
      for (const std::string_view part : parts) segments.push_back(counts[part].countValue());
      return segments;
    };
    std::vector<BarRow> differing;
    for (size_t index = 0; index < entries.size() && index < pageTableRows; ++index) {
      differing.push_back({senderShown(entries[index]), partsOf(entries[index])});
    }
    // Shares its name with the bar of the first chart and is summed in the same way, from others
    // and from the rows past the bound.
    BarRow restDiffering{rest.name, partsOf(others)};
    for (size_t index = pageTableRows; index < entries.size(); ++index) {
      const std::vector<uint64_t> more = partsOf(entries[index]);
      for (size_t part = 0; part < more.size(); ++part) restDiffering.segments[part] += more[part];
    }
    if (otherSenders != 0) differing.push_back(restDiffering);
    page << horizontalBars("Messages treated differently, per sender", differingSeries, differing);
  }
  std::vector<std::string> columns = {"sender", "id"};
  for (const std::string &name : countKeys) columns.push_back(label(name));
  columns.insert(columns.end(), {"first", "last"});
  page << tableHead("senders-table", "Senders, most refused first", columns);
  // Writes the counts and then the two times, in the order of the column heads; it serves the
  // senders' rows and the row of the others.
  const auto writeCounts = [&](const Value &counts) {
    for (const std::string &name : countKeys) page << numberCell(counts[name].countValue());
    page << textCell(plain(timeShown(counts[key::first]))) << textCell(plain(timeShown(counts[key::last])));
  };
  for (size_t index = 0; index < entries.size() && index < pageTableRows; ++index) {
    const Value &entry = entries[index];
    page << "<tr class=\"sender\"><th scope=\"row\">" << plain(senderShown(entry)) << "</th>"
         << textCell(entry[key::id].isNull() ? "-" : std::to_string(entry[key::id].numberValue()));
    writeCounts(entry);
    page << "</tr>\n";
    for (const Value &reason : entry[key::reasons].items()) {
      page << "<tr class=\"reason\"><th scope=\"row\">" << escaped(reason[key::reason].textValue(), pageTextBytes)
           << "</th><td></td>";
      // A reason's count stands under the refusals.
      for (const std::string &name : countKeys) {
        // One cell per count column, filled only under refused; the others stay empty, since a
        // reason explains refusals alone.
        page << (name == key::refused ? numberCell(reason[key::count].countValue()) : std::string("<td></td>"));
      }
      page << "<td></td><td></td></tr>\n";
    }
  }
  // Written only when the page shows every listed sender. Then the number in the name is exactly
  // the senders that others sums; with rows cut, the name would count more senders than these
  // figures cover, and the note below stands in its place.
  if (otherSenders != 0 && entries.size() <= pageTableRows) {
    page << "<tr class=\"others\"><th scope=\"row\">" << plain(rest.name) << "</th><td></td>";
    writeCounts(others);
    page << "</tr>\n";
  }
  page << tableEnd;
  if (entries.size() > pageTableRows) {
    page << "<p class=\"note\">The page shows the first " << figure(pageTableRows)
         << " senders; the JSON document (--format=json) holds every row.</p>\n";
  }
  page << "</section>\n";
}

// ---- compare ----

std::string outcomeShown(const Value &outcome) {
  // The order of the tests matters: a recorded outcome is given as seen live, whatever else it
  // holds; then a message that passed but came back changed; then a reason; and the bare verdict
  // last. The result is text, which the caller escapes.
  const std::string &verdict = outcome[key::verdict].textValue();
  if (outcome[key::recorded].flagValue()) return verdict + " live";
  if (outcome[key::otherMessage].flagValue()) return "passed, but another message came back";
  if (outcome.has(key::reason)) return "refused: " + shown(outcome[key::reason].textValue(), pageTextBytes);
  return verdict;
}

void writeDifferences(Page &page, const Value &document) {
  if (!document.has(key::differences)) return;
  const std::vector<Value> &kinds = document[key::differences].items();
  page << "<section id=\"differences\"><h2>Differences</h2>\n";
  // An empty list is a result and is stated, while a document without the key, from a command that
  // compares nothing, got no section at all.
  if (kinds.empty()) {
    page << "<p>No message is treated differently.</p></section>\n";
    return;
  }
  std::vector<BarRow> rows;
  for (size_t index = 0; index < kinds.size() && index < pageTableRows; ++index) {
    const Value &kind = kinds[index];
    // The bar's name holds the type and both verdicts, as the same type can appear in several
    // kinds. The reasons are left to the table.
    rows.push_back({typeShown(kind) + " " + kind[key::sideA][key::verdict].textValue() + " / " +
                        kind[key::sideB][key::verdict].textValue(),
                    {kind[key::count].countValue()}});
  }
  // The one series gives the segments a title, and being alone it draws no legend.
  page << horizontalBars("Messages per kind of difference (A / B)", {{"messages", 0}}, rows);
  page << tableHead("differences-table", "Kinds of difference, with the first message of each",
                    {"type", "A", "B", "messages", "host calls differ", "first at byte", "send line"});
  for (size_t index = 0; index < kinds.size() && index < pageTableRows; ++index) {
    const Value &kind = kinds[index];
    page << "<tr><th scope=\"row\">" << plain(typeShown(kind)) << "</th>"
         << textCell(plain(outcomeShown(kind[key::sideA]))) << textCell(plain(outcomeShown(kind[key::sideB])))
         << numberCell(kind[key::count].countValue()) << textCell(kind[key::reportsDiffer].flagValue() ? "yes" : "no");
    const std::vector<Value> &examples = kind[key::examples].items();
    if (examples.empty()) {
      page << "<td></td><td></td>";
    } else {
      // Only the first example is shown. Its send line is null when there was none to give, and
      // the cell then says so instead of being left empty.
      const Value &send = examples.front()[key::send];
      page << numberCell(examples.front()[key::offset].countValue())
           << textCell(send.isNull() ? std::string("(too long for a send line)")
                                     : "<code>" + escaped(send.textValue(), pageTextBytes) + "</code>");
    }
    page << "</tr>\n";
  }
  page << tableEnd;
  if (kinds.size() > pageTableRows) {
    page << "<p class=\"note\">The page shows the first " << figure(pageTableRows)
         << " kinds; the JSON document (--format=json) holds every one, with its examples.</p>\n";
  }
  page << "</section>\n";
}

// ---- refusals' reports that could not be read back ----

void writeIncomplete(Page &page, const Value &document) {
  if (!document.has(key::incompleteReports)) return;
  const std::vector<Value> &reports = document[key::incompleteReports].items();
  const Value &untagged = document[key::untaggedReports];
  const Value &undated = document[key::undatedReports];
  // Missing tallies read as a count of 0, so the section is left out when there is nothing to
  // report.
  if (reports.empty() && untagged[key::count].countValue() == 0 && undated[key::count].countValue() == 0) return;
  page << "<section id=\"incomplete\"><h2>Reports not read back</h2>\n";
  if (!reports.empty()) {
    page << tableHead("incomplete-table", "Incomplete reports (the first of them)",
                      {"where", "type", "reason", "fault"});
    for (const Value &report : reports) {
      page << "<tr><th scope=\"row\">" << escaped(report[key::file].textValue(), pageTextBytes) << ":"
           << figure(report[key::line].countValue()) << "</th>"
           << textCell(escaped(report[key::type].textValue(), pageTextBytes))
           << textCell(escaped(report[key::reason].textValue(), pageTextBytes))
           << textCell(escaped(report[key::fault].textValue(), pageTextBytes)) << "</tr>\n";
    }
    page << tableEnd;
  }
  // Writes nothing for a count of 0, so it can be called for both tallies without a test. what is
  // put in as it is and must therefore be fixed text, whereas the file's name is escaped.
  const auto note = [&page](const Value &tally, const char *what) {
    const uint64_t count = tally[key::count].countValue();
    if (count == 0) return;
    page << "<p class=\"note\">" << figure(count) << " " << what << " (the first at "
         << escaped(tally[key::file].textValue(), pageTextBytes) << ":" << figure(tally[key::line].countValue())
         << ").</p>\n";
  };
  note(untagged, "lines hold a report's text without the plug-in's tag before it: not the plug-in's, left out");
  note(undated, "reports have no time stamp the tool reads: off the time line");
  page << "</section>\n";
}

// ---- records: the captures' spans (a ring's coverage) and the length histogram ----

// A figure of the document that is microseconds since the epoch (a count,
// or null), as a signed time.
int64_t microsOf(const Value &value) {
  // A null gives 0, which is a valid time, so callers test for null before they ask.
  return value.kind() == Value::Kind::count ? static_cast<int64_t>(value.countValue()) : value.numberValue();
}

// For times that the document already holds as text; timeShown is for values of the time kind. The
// result still has to be escaped.
std::string textOrDash(const Value &value) { return value.isNull() ? "-" : shown(value.textValue(), pageTextBytes); }

// Which capture covers which time: a bar per capture from its first record's
// time to its last, on one axis, and the table of each capture.
void writeCaptures(Page &page, const Value &document) {
  // Makes two passes over the captures: the first finds the earliest and the latest time, the
  // second draws each bar against that span. Both stop at pageTableRows, so a capture that is not
  // shown does not stretch the axis.
  if (!document.has(key::captures)) return;
  const std::vector<Value> &captures = document[key::captures].items();
  int64_t earliest = 0;
  int64_t latest = 0;
  bool timed = false;
  for (size_t index = 0; index < captures.size() && index < pageTableRows; ++index) {
    const Value &capture = captures[index];
    if (capture[key::firstMicros].isNull()) continue;
    const int64_t first = microsOf(capture[key::firstMicros]);
    const int64_t last = microsOf(capture[key::lastMicros]);
    // The first capture with a time sets both ends. Without timed, the initial 0 would win as the
    // earliest and stretch the axis back to the epoch.
    earliest = timed ? std::min(earliest, first) : first;
    latest = timed ? std::max(latest, last) : last;
    timed = true;
  }
  page << "<section id=\"captures\"><h2>Captures</h2>\n";
  if (timed) {
    constexpr double left = 300;
    constexpr double rowHeight = 20;
    // A span of 1 when the times are all the same avoids a division by zero; the bars then start
    // at the left edge with the minimum width.
    const double span = latest > earliest ? static_cast<double>(latest - earliest) : 1;
    const double plotWidth = chartWidth - left - 10;
    const size_t rows = std::min(captures.size(), pageTableRows);
    const double height = rowHeight * static_cast<double>(rows) + 30;
    const std::string caption = "The time each capture covers, from its first record to its last";
    std::string svg = "<svg class=\"chart spans\" viewBox=\"0 0 " + coordinate(chartWidth) + " " + coordinate(height) +
                      "\" role=\"img\" aria-label=\"" + plain(caption) + "\"><title>" + plain(caption) + "</title>\n";
    for (size_t index = 0; index < rows; ++index) {
      const Value &capture = captures[index];
      const double y = rowHeight * static_cast<double>(index);
      const std::string name = shown(capture[key::file].textValue(), pageTextBytes);
      svg += "<g class=\"span\"><title>" + plain(name) + ": " + plain(textOrDash(capture[key::first])) + " to " +
             plain(textOrDash(capture[key::last])) + ", " + figure(capture[key::records].countValue()) +
             " records</title>" + svgText(left - 6, y + 14, clipped(name), "end", "label");
      // A capture without times keeps its row and its name, so that the rows match the table, but
      // gets no bar.
      if (!capture[key::firstMicros].isNull()) {
        // Times are taken from the earliest before they are scaled. On a span of 100 s and a plot
        // of 650 units, a capture from 20 s to 60 s runs from 130 to 390, so it is drawn at 430
        // and is 260 wide.
        const double from = plotWidth * static_cast<double>(microsOf(capture[key::firstMicros]) - earliest) / span;
        const double to = plotWidth * static_cast<double>(microsOf(capture[key::lastMicros]) - earliest) / span;
        // The colours repeat after the palette instead of turning grey: here they only set
        // neighbouring rows apart, and each bar's label names its capture.
        svg += rect(left + from, y + 2, std::max(to - from, 1.0), rowHeight - 4, seriesColour(index % paletteSize));
      }
      svg += "</g>\n";
    }
    svg += svgText(left, height - 8, timeText(earliest, TimeForm::plain), "start", "tick");
    svg += svgText(chartWidth - 10, height - 8, timeText(latest, TimeForm::plain), "end", "tick");
    page << "<figure>" << svg << "</svg><figcaption>" << plain(caption) << "</figcaption></figure>\n";
  }
  page << tableHead("captures-table", "Each capture, in the order read",
                    {"capture", "version", "records", "bytes", "first", "last", "seconds", "ends on a whole record"});
  for (size_t index = 0; index < captures.size() && index < pageTableRows; ++index) {
    const Value &capture = captures[index];
    // The dash stays when the duration is not a number of seconds, as for a capture without timed
    // records; secondsValue would give 0 for it.
    char seconds[32] = "-";
    if (capture[key::duration].kind() == Value::Kind::seconds) {
      std::snprintf(seconds, sizeof seconds, "%.6f", capture[key::duration].secondsValue());
    }
    // The last cell says yes when the capture ends on a whole record, and otherwise gives the
    // document's words for how it ends.
    page << "<tr><th scope=\"row\">" << escaped(capture[key::file].textValue(), pageTextBytes) << "</th>"
         << textCell(capture[key::version].isNull() ? "-" : figure(capture[key::version].countValue()))
         << numberCell(capture[key::records].countValue()) << numberCell(capture[key::bytes].countValue())
         << textCell(plain(textOrDash(capture[key::first]))) << textCell(plain(textOrDash(capture[key::last])))
         << "<td class=\"n\">" << seconds << "</td>"
         << textCell(capture[key::wholeEnd].flagValue() ? "yes" : plain(textOrDash(capture[key::end]))) << "</tr>\n";
  }
  page << tableEnd;
  if (captures.size() > pageTableRows) {
    page << "<p class=\"note\">The page shows the first " << figure(pageTableRows)
         << " captures; the JSON document (--format=json) holds every one.</p>\n";
  }
  // The silences of all the captures together, where nothing was recorded.
  const Value &all = document[key::all];
  // Taken from the figures of all the captures together, so time that another capture covers does
  // not count as a silence.
  if (!all[key::gaps].items().empty()) {
    page << tableHead("gaps-table", "Silences longer than the gap, all the captures together",
                      {"from", "to", "seconds"});
    for (const Value &gap : all[key::gaps].items()) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.6f", gap[key::seconds].secondsValue());
      page << "<tr><th scope=\"row\">" << plain(textOrDash(gap[key::from])) << "</th>"
           << textCell(plain(textOrDash(gap[key::to]))) << "<td class=\"n\">" << seconds << "</td></tr>\n";
    }
    page << tableEnd;
    if (const uint64_t more = all[key::otherGaps].countValue(); more != 0) {
      page << "<p class=\"note\">and " << figure(more) << " more silences, past the first twenty.</p>\n";
    }
  }
  page << "</section>\n";
}

// The payload lengths of each type code, in buckets that double, stacked by
// live verdict; a limit on a length given as a parameter (-P maxblowthru N)
// drawn on the type it limits.
void writeHistogram(Page &page, const Value &document, const std::vector<Threshold> &thresholds) {
  // Draws a chart for each of the first pageHistograms types and then one table for the types
  // together, which has a row bound of its own and so can list types that got no chart.
  if (!document.has(key::histogram)) return;
  const std::vector<Value> &types = document[key::histogram].items();
  page << "<section id=\"histogram\"><h2>Payload lengths per type code</h2>\n";
  const std::vector<Series> series = {{"passed", 0}, {"null (refused or dropped)", 0}, {"unrecorded", 0}};
  // Runs parallel to series above: the order of the keys is the order of the colours and of the
  // table's last three columns.
  const std::vector<std::string_view> verdictKeys = {key::passed, key::nullVerdict, key::unrecorded};
  for (size_t index = 0; index < types.size() && index < pageHistograms; ++index) {
    const Value &type = types[index];
    std::vector<BarRow> buckets;
    for (const Value &bucket : type[key::buckets].items()) {
      // Both ends belong to the bucket, which is why its width is computed below as to - from + 1.
      BarRow row{figure(bucket[key::from].countValue()) + "-" + figure(bucket[key::to].countValue()), {}};
      for (const std::string_view verdict : verdictKeys) row.segments.push_back(bucket[verdict].countValue());
      buckets.push_back(std::move(row));
    }
    std::vector<Marker> markers;
    std::string beside;  // the limits that fall outside the buckets drawn
    const std::vector<Value> &held = type[key::buckets].items();
    for (const Threshold &threshold : thresholds) {
      // A limit is drawn only on the type it applies to. A type without buckets has no axis to
      // place it on and is skipped.
      if (threshold.type != type[key::code].countValue() || held.empty()) continue;
      const std::string named = threshold.name + " " + figure(threshold.value);
      bool drawn = false;
      for (size_t at = 0; at < held.size() && !drawn; ++at) {
        const uint64_t from = held[at][key::from].countValue();
        const uint64_t to = held[at][key::to].countValue();
        // Passes over the buckets that lie wholly below the limit; the first one that is left
        // either holds the limit or begins beyond it.
        if (threshold.value > to) continue;
        // The line stands after the longest length the limit lets through:
        // within the bucket that holds it, or before the first bucket past it.
        const double within = threshold.value < from ? 0.0
                                                     : static_cast<double>(threshold.value - from + 1) /
                                                           static_cast<double>(to - from + 1);
        markers.push_back({static_cast<double>(at) + within, named});
        drawn = true;
      }
      // A limit above the longest bucket has no column to stand in, so the caption mentions it
      // instead of the chart leaving it out unsaid.
      if (!drawn) beside += "; " + named + " above every length";
    }
    page << timeColumns(typeShown(type) + ": payload lengths " + figure(type[key::shortest].countValue()) + " to " +
                            figure(type[key::longest].countValue()) + beside,
                        series, buckets, markers, "length");
  }
  page << tableHead("histogram-table", "Payload lengths per type code",
                    {"type", "length", "messages", "passed", "null", "unrecorded"});
  size_t rows = 0;
  for (const Value &type : types) {
    for (const Value &bucket : type[key::buckets].items()) {
      // The count runs on across the types, so the bound holds for the whole table. The break
      // leaves only the inner loop, but rows stays past the bound, and each later type stops at
      // its first bucket.
      if (rows++ >= pageTimeBuckets) break;
      page << "<tr><th scope=\"row\">" << plain(typeShown(type)) << "</th>"
           << textCell(figure(bucket[key::from].countValue()) + "-" + figure(bucket[key::to].countValue()))
           << numberCell(bucket[key::messages].countValue());
      for (const std::string_view verdict : verdictKeys) page << numberCell(bucket[verdict].countValue());
      page << "</tr>\n";
    }
  }
  page << tableEnd << "</section>\n";
}

// ---- compare: the different, split ----

void writeSplit(Page &page, const Value &document) {
  const Value &total = document[key::total];
  // Needs a compare document whose total carries the split; the first part's key stands for all
  // four.
  if (document[key::command].textValue() != "compare" || !total.has(key::newlyRefused)) return;
  const std::vector<std::string_view> parts = {key::newlyRefused, key::newlyPassed, key::reasonChanged,
                                               key::otherChange};
  std::vector<Series> series;
  // A single row is its own longest, so the bar fills the whole width and its segments show the
  // shares of the four parts.
  BarRow row{"different", {}};
  for (const std::string_view part : parts) {
    series.push_back({label(part), total[part].countValue()});
    row.segments.push_back(total[part].countValue());
  }
  page << "<section id=\"split\"><h2>What differs</h2>\n"
       << horizontalBars("The messages treated differently, by what changed from side A to side B", series, {row})
       << tableHead("split-table", "The different, split", {"", "messages"});
  for (const std::string_view part : parts) {
    page << "<tr><th scope=\"row\">" << plain(label(part)) << "</th>" << numberCell(total[part].countValue())
         << "</tr>\n";
  }
  page << tableEnd << "</section>\n";
}

// ---- compare --sweep: newly refused against the value ----

void writeSweep(Page &page, const Value &document) {
  // Draws the newly refused messages as a curve over the values tried, and lists the other figures
  // in the table. The values are placed at equal distances in the order given, not by their size,
  // as they are text.
  if (!document.has("sweep")) return;
  const Value &sweep = document["sweep"];
  const std::string setting = sweep["key"].textValue();
  const std::vector<Value> &all = sweep["rows"].items();
  const size_t count = std::min(all.size(), pageTableRows);
  constexpr double height = 260;
  constexpr double left = 70;
  constexpr double right = 30;
  constexpr double top = 16;
  constexpr double bottom = 40;
  // Runs over the rows that are drawn, not over all of them, so a value left out does not flatten
  // the curve.
  uint64_t highest = 0;
  for (size_t index = 0; index < count; ++index)
    highest = std::max(highest, all[index][key::newlyRefused].countValue());
  // The distance between points: five values on 960 - 70 - 30 = 860 units stand 215 apart, at 70,
  // 285, 500, 715 and 930. A single value has no distance and is put in the middle, at 500.
  const double step = count > 1 ? (chartWidth - left - right) / static_cast<double>(count - 1) : 0;
  const auto xAt = [&](size_t index) {
    return left + (count > 1 ? step * static_cast<double>(index) : (chartWidth - left - right) / 2);
  };
  // Turns a count into a height, measured upwards from the axis at 220. With a highest of 40, a
  // count of 10 is 204 * 10 / 40 = 51 units up, at 169. If nothing was newly refused, the points
  // lie on the axis.
  const auto yAt = [&](uint64_t value) {
    return height - bottom -
           (highest == 0 ? 0 : (height - top - bottom) * static_cast<double>(value) / static_cast<double>(highest));
  };
  const std::string caption = "Messages newly refused against the value of " + setting + ", in the order given";
  std::string svg = "<svg class=\"chart curve\" viewBox=\"0 0 " + coordinate(chartWidth) + " " + coordinate(height) +
                    "\" role=\"img\" aria-label=\"" + plain(caption) + "\"><title>" + plain(caption) + "</title>\n";
  svg += line(left, height - bottom, chartWidth - right, height - bottom, "axis") +
         line(left, top, left, height - bottom, "axis");
  svg += svgText(left - 6, top + 4, figure(highest), "end", "tick") +
         svgText(left - 6, height - bottom + 4, "0", "end", "tick");
  std::string points;
  for (size_t index = 0; index < count; ++index) {
    points += (index == 0 ? "" : " ") + coordinate(xAt(index)) + "," +
              coordinate(yAt(all[index][key::newlyRefused].countValue()));
  }
  // A line needs two points; a single value is drawn as its circle alone.
  if (count > 1)
    svg += "<polyline points=\"" + points + "\" fill=\"none\" stroke=\"" + std::string(seriesColour(3)) +
           "\" stroke-width=\"2\"/>\n";
  for (size_t index = 0; index < count; ++index) {
    const Value &row = all[index];
    // Cut to 16 characters because the labels stand side by side under the axis; the table has the
    // value at greater length.
    const std::string value = clipped(shown(row["value"].textValue(), pageTextBytes), 16);
    const uint64_t refused = row[key::newlyRefused].countValue();
    svg += "<g class=\"point\"><title>" +
           plain(std::string(setting)
                     .append(" ")
                     .append(value)
                     .append(": ")
                     .append(figure(refused))
                     .append(" newly refused")) +
           "</title><circle cx=\"" + coordinate(xAt(index)) + "\" cy=\"" + coordinate(yAt(refused)) +
           "\" r=\"4\" fill=\"" + std::string(seriesColour(3)) + "\"/>" +
           svgText(xAt(index), height - bottom + 18, value, "middle", "tick") +
           svgText(xAt(index), yAt(refused) - 8, figure(refused), "middle", "figure") + "</g>\n";
  }
  page << "<section id=\"sweep\"><h2>Which value</h2>\n<figure>" << svg << "</svg><figcaption>" << plain(caption)
       << "</figcaption></figure>\n"
       << tableHead("sweep-table", "What each value changes against side A",
                    {setting, "different", "newly refused", "newly passed", "reason changed", "other", "senders"});
  for (size_t index = 0; index < count; ++index) {
    const Value &row = all[index];
    page << "<tr><th scope=\"row\">" << escaped(row["value"].textValue(), pageTextBytes) << "</th>";
    for (const std::string_view name :
         {key::different, key::newlyRefused, key::newlyPassed, key::reasonChanged, key::otherChange, key::senders}) {
      // Reads each figure by its key, in the order of the column heads above; senders is a plain
      // count in these rows, not a table.
      page << numberCell(row[name].countValue());
    }
    page << "</tr>\n";
  }
  if (all.size() > count)
    page << "<tr class=\"others\"><th scope=\"row\">and " << figure(all.size() - count) << " more values</th></tr>\n";
  page << tableEnd << "</section>\n";
}

}  // namespace

// For callers without limits to draw; the histograms then have no markers.
void writePage(std::FILE *out, const Value &document) { writePage(out, document, {}); }

// Writes the page from top to bottom: the head, which opens main, then the sections, then the
// footer, which closes it. Most sections look for their own key in the document and write nothing
// without it, so one sequence serves the documents of the different commands.
void writePage(std::FILE *out, const Value &document, const std::vector<Threshold> &thresholds) {
  Page page(out);
  const std::string &command = document[key::command].textValue();
  // A refusals document counts no passed or dropped messages, so the type and sender sections use
  // the single series instead of showing zeros.
  const bool refusalsOnly = command == "refusals";
  writeHead(page, document);
  writeTotals(page, document);
  writeSplit(page, document);
  writeSweep(page, document);
  writeCaptures(page, document);
  writeHistogram(page, document, thresholds);
  writeTypes(page, document, refusalsOnly);
  // A table of senders in the document asks for stacks by sender; writeTimeLine still falls back
  // to reasons when its buckets name none.
  writeTimeLine(page, document, document.has(key::senders));
  writeSenders(page, document, refusalsOnly);
  writeDifferences(page, document);
  writeIncomplete(page, document);
  // Closes the main, body and html that writeHead opened, so it has to come after the last
  // section.
  page << "</main>\n<footer><p>Made by msgsieve-host " << plain(command) << ". Bounded whatever the input: at most "
       << figure(pageTimeBuckets) << " buckets on a time line, " << figure(pageSeries)
       << " series in a chart (the rest as other), " << figure(pageTableRows) << " rows in any other table, "
       << figure(pageHeatColumns) << " columns in a heat map, " << figure(pageHistograms) << " histograms, and "
       << figure(pageTextBytes) << " bytes of any sender's or log's text.</p></footer>\n</body>\n</html>\n";
}

}  // namespace hosttool::html
