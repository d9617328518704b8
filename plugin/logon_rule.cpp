// Rules not yet built: each refuses as an unknown type would.
#include "rules.h"

Verdict screenLogon(const Screening & /*screening*/) { return refused(unknownTypeReason); }
