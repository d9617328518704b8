#include "senders.h"

#include "capture_writer.h"
#include "complain.h"

namespace hosttool {
namespace {

bool parseDescription(const std::string &keyword, const std::string &details, scenario::Command &command) {
  std::string error;
  if (!scenario::parseLine(keyword + " " + details, command, error) || command.kind == scenario::CommandKind::blank) {
    complain("--" + std::string(keyword == "user" ? "sender" : "room") + " '" +
             scenario::escaped(echoedValue(details)) + "': " + (error.empty() ? "empty" : error));
    return false;
  }
  return true;
}

}  // namespace

OptionRow senderRow(SenderOptions &field) {
  return {&senderOption, [&field](const GivenOption &given) {
            const std::string &written = given.value;
            const size_t firstBlank = written.find_first_of(" \t");
            field.named = true;
            field.nobody = written.substr(0, firstBlank) == scenario::nobody;
            if (field.nobody && written.find_first_not_of(" \t", firstBlank) != std::string::npos) {
              complain("--sender '" + scenario::escaped(echoedValue(written)) +
                       "': nobody stands for messages without a sender and takes no fields; write --sender nobody "
                       "alone");
              return false;
            }
            return field.nobody || parseDescription("user", written, field.user);
          }};
}

OptionRow roomRow(SenderOptions &field) {
  return {&roomOption, [&field](const GivenOption &given) {
            return parseDescription("room", given.value, field.rooms.emplace_back());
          }};
}

standin::UserSpec userSpecOf(const scenario::Command &userLine, standin::UserSpec base) {
  base.name = userLine.name;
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
    if (sender.record != nullptr && room.roomId == sender.details.roomId) sender.room = added;
  }
  return sender;
}

Scene makeScene(const SenderOptions &senders, const Parameters &parameters) {
  Scene scene;
  for (const auto &[key, value] : parameters) scene.parameterLines.push_back(scenarioParamLine(key, value));
  scene.sendersFromRecords = !senders.named;
  scene.roomsFromRecords = scene.sendersFromRecords && senders.rooms.empty();
  const CommandLineSender sender = makeCommandLineSender(senders);
  if (sender.record == nullptr) return scene;
  const standin::UserSpec &details = sender.details;
  scene.sender = sender.record;
  scene.senderName = details.name;
  scene.senderLine = scenarioUserLine(details.name, details.operatorBits, details.rank, details.roomId,
                                      details.loggedOn, details.userId);
  // The rooms the host finds: those of --room, or the sender's with no props.
  if (senders.rooms.empty()) scene.roomLines.push_back("room " + std::to_string(details.roomId) + " props=0");
  for (const scenario::Command &room : senders.rooms) {
    scene.roomLines.push_back("room " + std::to_string(room.roomId) + " props=" + std::to_string(room.props));
  }
  scene.details = capture::detailsOf(scene.sender, details.rank, sender.room, 0, capture_format::liveVerdictUnknown);
  return scene;
}

}  // namespace hosttool
