// Rules not yet built: each refuses as an unknown type would.
#include "rules.h"

Verdict screenDraw(const Screening & /*screening*/) { return refused(unknownTypeReason); }

Verdict screenRoomAsset(const Screening & /*screening*/) { return refused(unknownTypeReason); }

Verdict screenBlowThru(const Screening & /*screening*/) { return refused(unknownTypeReason); }

Verdict screenExtendedInfo(const Screening & /*screening*/) { return refused(unknownTypeReason); }
