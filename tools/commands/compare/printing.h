// compare's summary, described once (document.h) and printed as text or as
// one JSON document from that description.
#ifndef MSGSIEVE_TOOLS_COMPARE_PRINTING_H
#define MSGSIEVE_TOOLS_COMPARE_PRINTING_H

#include <cstdint>
#include <string>
#include <vector>

#include "differences.h"
#include "document.h"
#include "options.h"
#include "session.h"

namespace hosttool::compare {

// What names a comparison: the capture and its two sides.
struct Naming {
  std::string capture;  // as the command line names it
  std::string aPath;
  Parameters aParameters;
  bool bRecorded = false;  // side B is the live verdicts the capture recorded
  std::string bPath;
  Parameters bParameters;
  bool sendersRecorded = false;  // each message's own sender, as recorded
  std::string senderLine;        // otherwise: the sender's user line; empty: nobody
};

document::Value describeComparison(const Naming &naming, const Totals &totals, const Differences &differences,
                                   bool complete, uint64_t bytes, double seconds,
                                   const std::vector<std::string> &errors);

// A side's line of the text ("A: PATH, PARAMETERS"), as a document's inputs describe it.
void printSide(const char *name, const document::Value &side);

// Its text layout, on standard output.
void printComparisonText(const document::Value &document);

}  // namespace hosttool::compare

#endif  // MSGSIEVE_TOOLS_COMPARE_PRINTING_H
