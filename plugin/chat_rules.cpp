// Rules not yet built: each refuses as an unknown type would.
#include "rules.h"

Verdict screenTalk(const Screening & /*screening*/) { return refused(unknownTypeReason); }

Verdict screenWhisper(const Screening & /*screening*/) { return refused(unknownTypeReason); }

Verdict screenEncodedTalk(const Screening & /*screening*/) { return refused(unknownTypeReason); }

Verdict screenEncodedWhisper(const Screening & /*screening*/) { return refused(unknownTypeReason); }
