/*
 * Builds a user's description from the words of a scenario line and makes the user and rooms from
 * it through standin.
 */
#include "senders.h"

namespace hosttool {

standin::UserSpec userSpecOf(const scenario::Command &userLine, standin::UserSpec base) {
  base.name = userLine.name;
  // A field counts when it is given, whatever its value, so a given 0 replaces the base's figure.
  const scenario::UserFields &fields = userLine.fields;
  if (fields.operatorBits) base.operatorBits = *fields.operatorBits;
  if (fields.rank) base.rank = *fields.rank;
  if (fields.roomId) base.roomId = *fields.roomId;
  if (fields.loggedOn) base.loggedOn = *fields.loggedOn;
  if (fields.userId) base.userId = *fields.userId;
  return base;
}

CommandLineSender makeCommandLineSender(const SenderOptions &senders) {
  CommandLineSender sender;
  if (!senders.nobody) {
    sender.details = userSpecOf(senders.user);
    sender.record = standin::createUser(sender.details);
    if (senders.rooms.empty()) sender.room = standin::addRoom(sender.details.roomId, 0);
  }
  for (const scenario::Command &room : senders.rooms) {
    const RoomRecord *added = standin::addRoom(room.roomId, room.props);
    // When rooms are given but none has the sender's room id, room stays null; of several with
    // that id, the last is kept.
    if (sender.record != nullptr && room.roomId == sender.details.roomId) sender.room = added;
  }
  return sender;
}

}  // namespace hosttool
