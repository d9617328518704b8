// The simple rules' one service beside their rows (simple_rules.h): the room
// prop test, which asks the host for the sender's room.
#include <cstdint>

#include "host_abi.h"
#include "records.h"
#include "simple_rules.h"

int simple::badRoomPropID(UserRef userRef, int32_t propId) {
  const UserRecord *user = records::senderOf(userRef);
  if (user == nullptr) {
    return 1;
  }
  const RoomRecord *room = GetRoom(int32_t{records::roomId(user)});
  if (room == nullptr) {
    return 1;
  }
  return (propId < -1 || propId >= int32_t{records::propCount(room)}) ? 1 : 0;
}
