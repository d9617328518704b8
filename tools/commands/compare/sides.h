// compare's two sides: a plug-in with its parameters and its storage each,
// and how side B is loaded apart from side A.
#ifndef MSGSIEVE_TOOLS_COMPARE_SIDES_H
#define MSGSIEVE_TOOLS_COMPARE_SIDES_H

#include <string>

#include "message_copies.h"
#include "session.h"

namespace hosttool::compare {

// A plug-in with its parameters and its storage: one side of the comparison.
struct Side {
  Session session;
  std::string path;
  Parameters parameters;
  MessageCopy copy;
};

// Loads side B. The same path as side A's is the same load, with a storage of
// its own. Another path is a load of its own, even for a file the loader has
// opened already (side A's through a link or another path): the loader would
// hand back the object it holds, so side B gets a private copy of the file.
bool loadSideB(Side &b, const Side &a, std::string &error);

}  // namespace hosttool::compare

#endif  // MSGSIEVE_TOOLS_COMPARE_SIDES_H
