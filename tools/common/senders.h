// The users the commands make in the stand-in host from a scenario's words:
// a user line's fields, and the one sender that --sender and --room describe
// for replay and compare.
#ifndef MSGSIEVE_TOOLS_SENDERS_H
#define MSGSIEVE_TOOLS_SENDERS_H

#include "options.h"
#include "scenario.h"
#include "standin.h"

namespace hosttool {

// The user a user line declares: the fields it gives over those of base.
standin::UserSpec userSpecOf(const scenario::Command &userLine, standin::UserSpec base = {});

// The sender of the command line, made in the stand-in host with its rooms.
struct CommandLineSender {
  UserRecord *record = nullptr;  // null: nobody
  standin::UserSpec details;
  const RoomRecord *room = nullptr;  // the sender's room
};

// Makes the sender --sender describes (the user "sender" when it is not
// given; none for nobody) and the rooms --room describes, or, without any,
// the sender's room with no props.
CommandLineSender makeCommandLineSender(const SenderOptions &senders);

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_SENDERS_H
