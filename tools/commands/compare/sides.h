// compare's two sides: a plug-in with its parameters and its storage each,
// and how side B is loaded apart from side A.
#ifndef MSGSIEVE_TOOLS_COMPARE_SIDES_H
#define MSGSIEVE_TOOLS_COMPARE_SIDES_H

#include <string>
#include <vector>

#include "message_copies.h"
#include "session.h"

namespace hosttool::compare {

// A private copy of a plug-in file, for the loader to load apart: in a
// directory of its own, under the file's own name, beside links to the other
// files of the file's directory, so that a plug-in that loads another from
// beside itself (a recorder, its screening plug-in) finds the same one
// there. The directory goes when the copy does; the loader holds its own
// mapping of what it loaded.
class PrivateCopy {
 public:
  PrivateCopy() = default;
  ~PrivateCopy() { remove(); }
  PrivateCopy(const PrivateCopy &) = delete;
  PrivateCopy &operator=(const PrivateCopy &) = delete;

  // The copy's path, or empty with error set.
  std::string make(const std::string &path, std::string &error);
  // The copy's directory, as an error of the loader's may name it.
  const std::string &directory() const { return directory_; }

 private:
  bool copyFile(const std::string &from, const std::string &to, std::string &error);
  void remove();

  std::string directory_;
  std::vector<std::string> entries_;
};

// A plug-in with its parameters and its storage: one side of the comparison.
struct Side {
  PrivateCopy copyOfFile;  // side B's, when it is loaded apart; goes after the session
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
