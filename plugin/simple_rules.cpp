// Rules not yet built: each refuses as an unknown type would.
#include "rules.h"

Verdict screenSimpleMessage(const Screening & /*screening*/) { return refused(unknownTypeReason); }
