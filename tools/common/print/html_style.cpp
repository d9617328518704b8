// The page's one style sheet. The content security policy allows it by its
// hash alone, so that no other style, and no script, applies; a change to
// the sheet is a change to the hash (the tests recompute it).
#include "html_page.h"

namespace hosttool::html {

// Holds the page's CSS as one constant string and, beside it, the digest that lets a browser apply
// it. The two are separate literals with nothing here tying them together, so they have to be
// edited as a pair. Adjacent pieces are joined by the compiler: splitting them differently changes
// no byte, while a space or \n inside the quotes does. The s0 to s8 classes set color, not fill,
// so an SVG shape takes them only through currentColor.
std::string_view styleSheet() {
  static constexpr std::string_view sheet =
      "body{font:14px/1.4 system-ui,sans-serif;color:#222;background:#fff;margin:1em auto;max-width:1000px;padding:0 "
      "1em}\n"
      "h1{font-size:1.5em;margin:.2em 0}h2{font-size:1.2em;margin:1.4em 0 .4em;border-bottom:1px solid #ccc}\n"
      "table{border-collapse:collapse;margin:.5em 0 1em}caption{text-align:left;font-weight:bold;padding:.2em 0}\n"
      "th,td{border:1px solid #ddd;padding:.15em .5em;vertical-align:top;text-align:left}\n"
      "td.n{text-align:right;font-variant-numeric:tabular-nums}thead th{background:#f2f2f2}\n"
      "tr.reason th{font-weight:normal;padding-left:2em}tr.folded th,tr.others th{font-style:italic}\n"
      "code{font-family:ui-monospace,monospace;white-space:pre-wrap;word-break:break-all}\n"
      "dl{margin:0}dt{font-weight:bold}dd{margin:0 0 .3em 1em}ol{margin:0;padding-left:1.5em}\n"
      "figure{margin:.5em 0}figcaption{font-size:.9em;color:#555}\n"
      "svg.chart{width:100%;height:auto;display:block}\n"
      "svg text{font-size:12px;fill:#222}svg text.tick{font-size:11px;fill:#555}\n"
      "svg line.axis{stroke:#888;stroke-width:1}svg line.threshold{stroke:#d55e00;stroke-width:2;stroke-dasharray:6 "
      "3}svg text.threshold{fill:#d55e00}\n"
      "svg .h1{fill:#c6dbef}svg .h2{fill:#9ecae1}svg .h3{fill:#6baed6}svg .h4{fill:#2171b5}svg .h5{fill:#08306b}\n"
      "ul.legend{list-style:none;padding:0;margin:.3em 0;display:flex;flex-wrap:wrap;gap:.3em 1.2em;font-size:.9em}\n"
      ".swatch{margin-right:.3em}\n"
      ".s0{color:#0072b2}.s1{color:#e69f00}.s2{color:#009e73}.s3{color:#d55e00}.s4{color:#cc79a7}\n"
      ".s5{color:#56b4e9}.s6{color:#f0e442}.s7{color:#882255}.s8{color:#999999}\n"
      ".trouble{border:2px solid #d55e00;padding:.2em 1em;background:#fff4ec}.note{color:#555;font-size:.9em}\n"
      "footer{margin-top:2em;color:#666;font-size:.85em}\n"
      "@media "
      "print{body{max-width:none;font-size:11px}section{break-inside:avoid-page}thead{display:table-header-group}."
      "swatch{print-color-adjust:exact;-webkit-print-color-adjust:exact}}";
  // The view points at a literal with static storage, so it stays valid for the whole run and
  // callers need no copy.
  return sheet;
}

// The text has no single quotes, which a policy's source expression needs around it. The browser
// hashes exactly what stands between the style tags, so even one added newline there would make it
// refuse the sheet.
std::string_view styleSheetHash() { return "sha256-DcRw+diaVLKT9kAmeNYf+Jlh7wASl6/g3yvqb+Ki5hE="; }

}  // namespace hosttool::html
