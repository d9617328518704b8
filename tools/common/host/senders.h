// The one owner of a message's sender in the stand-in host: the user a
// scenario's user line declares, the one sender that --sender and --room
// describe for replay and compare (and its scene, the lines that name it),
// and the sender a version 2 record names.
#ifndef MSGSIEVE_TOOLS_SENDERS_H
#define MSGSIEVE_TOOLS_SENDERS_H

#include "capture_reader.h"
#include "options.h"
#include "scenario.h"
#include "scenario_lines.h"
#include "standin.h"
#include "vocabulary.h"

namespace hosttool {

// The --sender and --room descriptions, in the scenario's own words.
struct SenderOptions {
  bool named = false;                    // --sender: one sender for every message
  bool nobody = false;                   // --sender nobody: messages without a sender
  scenario::Command user;                // named and not nobody: its user line; otherwise the user "sender"
  std::vector<scenario::Command> rooms;  // each --room's room line
  SenderOptions() {
    user.kind = scenario::CommandKind::user;
    user.name = "sender";
  }
};

// The rows of --sender and --room.
OptionRow senderRow(SenderOptions &field);
OptionRow roomRow(SenderOptions &field);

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

// The scene of the command line's sender (made in the stand-in host) and of
// the plug-in side's parameters.
Scene makeScene(const SenderOptions &senders, const Parameters &parameters);

// The sender of a version 2 record, in one stand-in user record that each
// record rewrites, so that a command allocates nothing per message.
class RecordedSender {
 public:
  RecordedSender() : user_(standin::createUser(standin::UserSpec{})) {}

  // The record's sender (null when the host had none), with its room when
  // withRoom.
  UserRecord *take(const capture::RecordDetails &details, bool withRoom) {
    if (!details.senderPresent) return nullptr;
    standin::setUser(user_, details.userId, details.operatorBits, details.loggedOn, details.roomId, details.rank,
                     details.name);
    if (withRoom) standin::setRoomFound(details.roomId, details.roomFound, details.propCount);
    return user_;
  }

 private:
  UserRecord *user_;
};

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_SENDERS_H
