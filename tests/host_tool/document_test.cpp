// The document model as the printers read it: a member kept for the text
// alone stays out of the JSON, and the table of senders is laid out as text
// from its description, its row past the limit with the times that only the
// text shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "document.h"
#include "document_keys.h"
#include "sender_table.h"

namespace hosttool {
namespace {

using document::Value;

// What writeJson puts in a file, read back.
std::string jsonOf(const Value &document) {
  std::FILE *file = std::tmpfile();
  document::writeJson(file, document);
  std::string text(static_cast<size_t>(std::ftell(file)), '\0');
  std::rewind(file);
  const size_t got = std::fread(text.data(), 1, text.size(), file);
  std::fclose(file);
  text.resize(got);
  return text;
}

TEST(Document, MembersForTheTextAloneStayOutOfTheJson) {
  Value document = Value::object();
  document.add("shown", Value::count(1));
  document.addForText("text only", Value::count(2));
  Value &inner = document.add("inner", Value::object());
  inner.addForText("first", Value::count(3));
  inner.add("kept", Value::flag(true));
  inner.addForText("last", Value::count(4));
  EXPECT_EQ(jsonOf(document), "{\n  \"shown\": 1,\n  \"inner\": {\"kept\": true}\n}\n");
  EXPECT_EQ(document::jsonLine(inner), "{\"kept\": true}");
  // The text reads them as any other member.
  EXPECT_EQ(document["text only"].countValue(), 2U);
  EXPECT_EQ(inner["last"].countValue(), 4U);
}

TEST(Document, TheSenderTablesRowPastTheLimitShowsItsTimesInTheTextAlone) {
  setenv("TZ", "UTC", 1);
  tzset();
  // A table of one sender, and messages of senders past the limit, as the
  // description of a replay's table holds them.
  constexpr int64_t second = 1000000;
  const int64_t first = 1797834929 * second;  // 2026-12-21T06:35:29Z
  Value table = Value::object();
  table.add(key::distinct, Value::count(1));
  Value &row = table.add(key::rows, Value::list()).push(Value::object());
  row.add(key::name, Value::text("eve"));
  row.add(key::id, Value::number(7));
  row.add(key::messages, Value::count(2));
  row.add(key::passed, Value::count(1));
  row.add(key::refused, Value::count(1));
  row.add(key::dropped, Value::count(0));
  row.add(key::reasons, Value::list())
      .push(Value::object())
      .with(key::reason, Value::text("too short"))
      .with(key::count, Value::count(1));
  row.add(key::first, Value::time(first));
  row.add(key::last, Value::time(first));
  Value &others = table.add(key::others, Value::object());
  others.add(key::senders, Value::count(0));
  table.add(key::limit, Value::count(1));
  Value &past = table.add(key::pastLimit, Value::object());
  past.add(key::messages, Value::count(3));
  past.add(key::passed, Value::count(3));
  past.add(key::refused, Value::count(0));
  past.add(key::dropped, Value::count(0));
  past.addForText(key::first, Value::time(first + 60 * second));
  past.addForText(key::last, Value::time(first + 120 * second));
  EXPECT_EQ(senderTableText(table),
            "\n"
            "sender                                      id     messages       passed      refused      dropped  first"
            "                last\n"
            "\"eve\"                                        7            2            1            1            0  "
            "2026-12-21 06:35:29  2026-12-21 06:35:29\n"
            "    too short                                                                                     1\n"
            "(senders past the first 1)                                3            3            0            0  "
            "2026-12-21 06:36:29  2026-12-21 06:37:29\n");
  Value document = Value::object();
  document.add(key::senders, std::move(table));
  EXPECT_EQ(jsonOf(document).find("06:36:29"), std::string::npos);
}

}  // namespace
}  // namespace hosttool
