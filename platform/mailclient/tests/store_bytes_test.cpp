// A store's sidecar text, byte for byte: the items' compact keeping must not change what is written.
// The expected file was written by the client before its items were kept compactly; its values were
// checked against the seed with python3's json module.
#include <gtest/gtest.h>

#include <string>

#include "platform/mailclient/mail_store.h"

namespace {

namespace mc = platform::mailclient;

// Items of every shape a save meets: the client's own ids and seeded ones (short, exactly 32
// characters, longer, lower-case hexadecimal, with characters to escape), subjects plain, empty,
// long, escaped and outside ASCII, classes of one, two and three digits and negative, the meeting
// request without its interface, and the counter's ids after a seeded one.
const char* const kSeed = R"({
  "displayName": "Disk \"store\"", "nextId": 4660,
  "folders": [
    {"name": "Inbox", "default": 6, "items": [
      {"class": 43, "subject": "plain", "modified": 46000.5},
      {"class": 43, "subject": "", "modified": 46001},
      {"class": 5, "subject": "a subject long enough to leave any small inline room behind, and more", "modified": 46002.125},
      {"class": 143, "subject": "quote \" and backslash \\ and tab \t", "modified": 46003.75},
      {"class": -2, "subject": "caf\u00e9 \u65e5\u672c", "modified": 46004.000011574},
      {"class": 53, "subject": "request", "withoutInterface": true, "modified": 46005}],
     "folders": [{"name": "Sub", "type": 0, "items": [
      {"class": 43, "subject": "short id", "entryId": "E1", "modified": 46006},
      {"class": 43, "subject": "own form", "entryId": "0000000001020304000000000000ABCD", "modified": 46007},
      {"class": 43, "subject": "lower hex", "entryId": "0000000001020304000000000000abcd", "modified": 46008},
      {"class": 43, "subject": "long id", "entryId": "0123456789ABCDEF0123456789ABCDEF0123456789", "modified": 46009},
      {"class": 43, "subject": "escaped id", "entryId": "id \"with\" quotes", "modified": 46010},
      {"class": 40, "subject": "after", "modified": 46011}]}]},
    {"name": "Calendar", "default": 9, "type": 1, "items": [
      {"class": 26, "subject": "meeting", "modified": 46012.5}]}]
})";

const char* const kGolden = R"GOLDEN({"fileStamp":134150148712121109,"nextId":4678,"displayName":"Disk \"store\"","entryId":"000000000A1B2C3D0000000000001234","items":[],"folders":[
{"name":"Inbox","entryId":"000000000A1B2C3D0000000000001235","default":6,"items":[
{"entryId":"000000000A1B2C3D0000000000001236","class":43,"modified":46000.5,"subject":"plain"},
{"entryId":"000000000A1B2C3D0000000000001237","class":43,"modified":46001,"subject":""},
{"entryId":"000000000A1B2C3D0000000000001238","class":5,"modified":46002.125,"subject":"a subject long enough to leave any small inline room behind, and more"},
{"entryId":"000000000A1B2C3D0000000000001239","class":143,"modified":46003.75,"subject":"quote \" and backslash \\ and tab \u0009"},
{"entryId":"000000000A1B2C3D000000000000123A","class":-2,"modified":46004.000011574,"subject":"café 日本"},
{"entryId":"000000000A1B2C3D000000000000123B","class":53,"modified":46005,"subject":"request","withoutInterface":true}],"folders":[
{"name":"Sub","entryId":"000000000A1B2C3D000000000000123C","type":0,"items":[
{"entryId":"E1","class":43,"modified":46006,"subject":"short id"},
{"entryId":"0000000001020304000000000000ABCD","class":43,"modified":46007,"subject":"own form"},
{"entryId":"0000000001020304000000000000abcd","class":43,"modified":46008,"subject":"lower hex"},
{"entryId":"0123456789ABCDEF0123456789ABCDEF0123456789","class":43,"modified":46009,"subject":"long id"},
{"entryId":"id \"with\" quotes","class":43,"modified":46010,"subject":"escaped id"},
{"entryId":"000000000A1B2C3D0000000000001242","class":40,"modified":46011,"subject":"after"}],"folders":[]}]},
{"name":"Calendar","entryId":"000000000A1B2C3D0000000000001243","type":1,"default":9,"items":[
{"entryId":"000000000A1B2C3D0000000000001244","class":26,"modified":46012.5,"subject":"meeting"}],"folders":[]}]}
)GOLDEN";

TEST(MailStoreBytes, SidecarTextIsAsWrittenBefore) {
  auto store = mc::StoreFromJson(nlohmann::json::parse(kSeed), "E:\\s.pst", 0x0A1B2C3Du, 46100);
  const std::uint64_t t = 134150148712121109ull;
  const std::string golden = kGolden;
  EXPECT_EQ(mc::StoreToText(*store, &t), golden);
  // Read back from that text and written again, the same folders and items (a read store's counter
  // and root id move on).
  std::uint64_t read = 0;
  auto again = mc::StoreFromText(golden, "E:\\s.pst", 0x0A1B2C3Du, read);
  ASSERT_TRUE(again);
  const std::string text = mc::StoreToText(*again, &t);
  auto body = [](const std::string& s) { return s.substr(s.find(",\"items\":")); };
  EXPECT_EQ(body(text), body(golden));
}

}  // namespace
