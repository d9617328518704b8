// What the printed summaries of replay and refusals lay out alike.
#ifndef MSGSIEVE_TOOLS_SUMMARY_COLUMNS_H
#define MSGSIEVE_TOOLS_SUMMARY_COLUMNS_H

#include <string>

#include "document.h"

namespace hosttool {

inline constexpr int reasonWidth = 12 + 13 + 13 - 4;  // the reason column runs to the refused column

// The type code of a row, as the text names it.
std::string typeNameOf(const document::Value &row);

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_SUMMARY_COLUMNS_H
