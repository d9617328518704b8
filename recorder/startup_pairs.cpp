#include "startup_pairs.h"

#include <cstddef>

namespace {

constexpr char recordKeyword[] = "record";
constexpr char recordLimitKeyword[] = "recordlimit";
constexpr char recordFilesKeyword[] = "recordfiles";
constexpr char pluginKeyword[] = "plugin";
constexpr char unscreenedKeyword[] = "unscreened";

constexpr char passWord[] = "pass";
constexpr char refuseWord[] = "refuse";

// Keywords are matched whole, ASCII case folded: "Record" is "record", but
// "recordfile" is a keyword of the screening plug-in's (which will say so).
// The words of a choice are matched the same way.
bool isKeyword(const char *text, const char *keyword) {
  size_t index = 0;
  for (; text[index] != '\0' && keyword[index] != '\0'; ++index) {
    char character = text[index];
    if (character >= 'A' && character <= 'Z') {
      character = static_cast<char>(character - 'A' + 'a');
    }
    if (character != keyword[index]) {
      return false;
    }
  }
  return text[index] == '\0' && keyword[index] == '\0';
}

// A count: decimal digits only, from 1 to largest; 0 otherwise.
uint32_t parseCount(const char *text, uint64_t largest) {
  uint64_t value = 0;
  size_t index = 0;
  for (; text[index] >= '0' && text[index] <= '9'; ++index) {
    value = value * 10 + static_cast<uint64_t>(text[index] - '0');
    if (value > largest) {
      return 0;
    }
  }
  return index > 0 && text[index] == '\0' ? static_cast<uint32_t>(value) : 0;
}

// The recorder's own pairs are taken out; every other string keeps its place.
// A pair with a null string, and a keyword without a value at the end, go on
// unread, for the screening plug-in to judge as it judges them.
bool isOwnPair(char **argv, int32_t argc, int32_t index) {
  if (index + 1 >= argc || argv[index] == nullptr || argv[index + 1] == nullptr) {
    return false;
  }
  const char *keyword = argv[index];
  return isKeyword(keyword, recordKeyword) || isKeyword(keyword, recordLimitKeyword) ||
         isKeyword(keyword, recordFilesKeyword) || isKeyword(keyword, pluginKeyword) ||
         isKeyword(keyword, unscreenedKeyword);
}

void takeOwnPair(StartupRequest &request, const char *keyword, const char *value) {
  if (isKeyword(keyword, recordKeyword)) {
    request.capturePath = value;
  } else if (isKeyword(keyword, pluginKeyword)) {
    request.pluginPath = value;
  } else if (isKeyword(keyword, recordFilesKeyword)) {
    const uint32_t files = parseCount(value, largestRingSize);
    request.ringSize = files != 0 ? files : request.ringSize;
    request.badRingSize = files != 0 ? nullptr : value;
  } else if (isKeyword(keyword, unscreenedKeyword)) {
    const bool pass = isKeyword(value, passWord);
    const bool refuse = isKeyword(value, refuseWord);
    if (pass || refuse) {
      request.unscreened = refuse ? Unscreened::refuse : Unscreened::pass;
    }
    request.badUnscreened = pass || refuse ? nullptr : value;
  } else if (const uint32_t limit = parseCount(value, largestLimitMib); limit != 0) {
    request.limitMib = limit;
    request.badLimit = nullptr;
  } else {
    request.badLimit = value;
  }
}

}  // namespace

StartupRequest readStartupPairs(int32_t argc, char **argv) {
  StartupRequest request;
  if (argv == nullptr || argc <= 0) {
    return request;
  }
  request.handedOn = 1;
  int32_t index = 1;
  for (; index + 1 < argc; index += 2) {
    if (isOwnPair(argv, argc, index)) {
      takeOwnPair(request, argv[index], argv[index + 1]);
    } else {
      request.handedOn += 2;
    }
  }
  if (index < argc) {
    ++request.handedOn;
  }
  return request;
}

void copyHandedOnStrings(int32_t argc, char **argv, char **handedOn) {
  size_t next = 0;
  handedOn[next++] = argv[0];
  int32_t index = 1;
  for (; index + 1 < argc; index += 2) {
    if (!isOwnPair(argv, argc, index)) {
      handedOn[next++] = argv[index];
      handedOn[next++] = argv[index + 1];
    }
  }
  if (index < argc) {
    handedOn[next++] = argv[index];
  }
  handedOn[next] = nullptr;
}
