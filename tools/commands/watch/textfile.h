// The exposition written for node_exporter's textfile collector: a new file
// beside the old one, renamed over it, so that a reader never sees half.
#ifndef MSGSIEVE_TOOLS_WATCH_TEXTFILE_H
#define MSGSIEVE_TOOLS_WATCH_TEXTFILE_H

#include <string>

namespace watch {

// False, with the reason, when it could not be written.
bool writeTextfile(const std::string &path, const std::string &contents, std::string &error);

}  // namespace watch

#endif  // MSGSIEVE_TOOLS_WATCH_TEXTFILE_H
