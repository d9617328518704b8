// The operator command language: "help msgsieve" and "msgsieve <sub-command>".
// Every answer goes out through a constant format, so that text typed by the
// sender is never part of a format.
#include "operator_commands.h"

#include <cstdint>

#include "records.h"
#include "settings.h"
#include "words.h"

namespace {

constexpr char backquote = '`';
constexpr char apostrophe = '\'';

// Either of the two lowest operator bits lets a user give commands.
constexpr uint8_t commandOperatorBits = 0x03;

constexpr char helpWord[] = "help";
constexpr char pluginWord[] = "msgsieve";
constexpr char listWord[] = "list";

constexpr const char *usageLines[] = {
    ";msgsieve usage:",
    ";`msgsieve list - Show the msgsieve plugin settings",
    ";`msgsieve log [on | off] - Write a log entry when a message is rejected",
    ";`msgsieve page [on | off] - Page wizards when a message is rejected",
    ";`msgsieve friendfinder [on | off] - Disable friend finder from logging on",
};

// Returns the word after the one at word, or null when only blanks follow it.
const char *wordAfter(const char *word) { return nextWord(word + wordLength(word)); }

void sendStatus(UserRecord *user, const PluginStorage *storage) {
  settings::SettingsLine line;
  settings::writeSettingsLine(storage, settings::Line::status, line);
  UserMessage(user, "%s", line.text);
}

// Carries out the sub-command at subCommand. Every sub-command is answered:
// a setting's name changes it and shows them all, "list" shows them, and
// anything else gets the usage text.
void runSubCommand(UserRef userRef, PluginStorage *storage, const char *subCommand) {
  UserRecord *user = records::senderOf(userRef);
  switch (settings::applySetting(storage, subCommand, wordAfter(subCommand))) {
    case settings::Applied::taken:
      sendStatus(user, storage);
      return;
    case settings::Applied::badValue:
      UserMessage(user, "%s", "msgsieve: invalid value for maxblowthru");
      sendStatus(user, storage);
      return;
    case settings::Applied::unknownKeyword:
      break;
  }
  if (wordCmp(subCommand, listWord) == 0) {
    sendStatus(user, storage);
    return;
  }
  giveHelp(userRef);
}

}  // namespace

void giveHelp(UserRef userRef) {
  UserRecord *user = records::senderOf(userRef);
  if (user == nullptr) {
    return;
  }
  for (const char *line : usageLines) {
    UserMessage(user, "%s", line);
  }
}

namespace {

// The rest of isCommandExecuted, for a text that begins like a command and
// comes from an operator. Hot path: see bench/README.md.
[[gnu::noinline]] int executeCommand(UserRef userRef, UserRecord *user, PluginStorage *storage, const char *text) {
  // The command word must follow the prefix at once; with a blank in between
  // the text is chat.
  const char *command = text + 1;
  if (wordCmp(command, helpWord) == 0) {
    const char *topic = wordAfter(command);
    if (topic == nullptr) {
      // This answer points to the real help, and the text still goes to the room.
      UserMessage(user, "%s", ";`help msgsieve - help on msgsieve");
      return 0;
    }
    if (wordCmp(topic, pluginWord) == 0) {
      giveHelp(userRef);
      return 1;
    }
    return 0;  // Help on anything else is the host's business.
  }
  if (wordCmp(command, pluginWord) != 0) {
    return 0;
  }

  const char *subCommand = wordAfter(command);
  if (subCommand == nullptr) {
    giveHelp(userRef);
    return 1;
  }
  runSubCommand(userRef, storage, subCommand);
  return 1;
}

}  // namespace

int isCommandExecuted(UserRef userRef, PluginStorage *storage, const char *text) {
  UserRecord *user = records::senderOf(userRef);
  if (user == nullptr || storage == nullptr || text == nullptr) {
    return 0;
  }
  if (text[0] != backquote && text[0] != apostrophe) {
    return 0;
  }
  if ((records::operatorBits(user) & commandOperatorBits) == 0) {
    return 0;
  }
  return executeCommand(userRef, user, storage, text);
}
