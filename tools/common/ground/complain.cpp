#include "complain.h"

#include <cstdio>

namespace hosttool {

void complain(const std::string &what) { std::fprintf(stderr, "msgsieve-host: %s\n", what.c_str()); }

}  // namespace hosttool
