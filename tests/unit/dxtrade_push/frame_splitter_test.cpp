/*
 * Checks how one frame of text is cut into pieces and turned into broker events, a tracking id and
 * debug lines. The tests hand a frame to events_of_frame with a Captured, which collects the debug
 * lines or, built with false, stays quiet, and then look at the returned FrameEvents and the
 * captured text. ACCOUNT_SWITCHED messages serve as markers: each carries an account id, so
 * switched_ids shows which messages got through and in what order. The CutFrame test calls
 * cut_frame directly, where length prefixes and empty pieces are still visible.
 */
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "core/dxtrade/push/frame_events.h"
#include "core/dxtrade/push/frame_splitter.h"
#include "push_test_support.h"

namespace corvane::dxtrade::push {
namespace {

using testing::Captured;
using testing::part;

// Has 36 characters in the 8-4-4-4-12 form; a bare piece of this shape is taken as the tracking id
// instead of being read as a message.
constexpr std::string_view kUuid = "5f1c2b9e-0d7a-4e21-9c3b-8a6f4d2e1b70";

// Keeps one entry per event, with <other> for an event of another type, so that a stray event
// changes the list instead of being passed over.
std::vector<std::string> switched_ids(const FrameEvents& frame) {
  std::vector<std::string> ids;
  for (const BrokerEvent& e : frame.events) {
    const auto* s = std::get_if<event::AccountSwitched>(&e);
    ids.push_back(s ? s->account_id : "<other>");
  }
  return ids;
}

// Pastes the account into the JSON text without escaping it, so it must hold no quote or
// backslash; EscapedQuoteThenBar needs one and therefore writes its message out in full.
std::string switched(std::string_view account) {
  return R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":")" + std::string(account) + R"("}})";
}

struct SplitCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  std::string frame;
  std::optional<std::string> tracking_id;
  std::vector<std::string> accounts;  // of the ACCOUNT_SWITCHED messages, in order
};

class SplitFrameTable : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitFrameTable, YieldsTrackingIdAndMessagesInOrder) {
  const SplitCase& c = GetParam();
  Captured quiet(false);
  FrameEvents frame = events_of_frame(c.frame, quiet);
  EXPECT_EQ(frame.tracking_id, c.tracking_id);
  EXPECT_EQ(switched_ids(frame), c.accounts);
}

// The rows run with the debug switch off, so a dropped piece shows only by its absence: 1|X gives
// neither an id nor an account. The UUID is taken with or without a 36| before it, and the case of
// its letters is kept.
INSTANTIATE_TEST_SUITE_P(
    Frames, SplitFrameTable,
    ::testing::Values(
        SplitCase{"OnePrefixOneEnvelope", part(switched("A")), std::nullopt, {"A"}},
        SplitCase{"TwoPairsInOrder",
                  part(switched("A")) + "|" + part(switched("B")),
                  std::nullopt,
                  {"A", "B"}},
        SplitCase{"UuidOnly", "36|" + std::string(kUuid), std::string(kUuid), {}},
        SplitCase{"UuidThenMessage",
                  std::string(kUuid) + "|" + part(switched("A")),
                  std::string(kUuid),
                  {"A"}},
        SplitCase{"UppercaseUuid",
                  "5F1C2B9E-0D7A-4E21-9C3B-8A6F4D2E1B70|",
                  "5F1C2B9E-0D7A-4E21-9C3B-8A6F4D2E1B70",
                  {}},
        SplitCase{"EmptyFrame", "", std::nullopt, {}},
        SplitCase{"OnlyBars", "|||", std::nullopt, {}},
        SplitCase{"HeartbeatAndPrefix", "1|X", std::nullopt, {}},
        // The platform writes parts back to back without a bar between them.
        SplitCase{"BackToBackParts",
                  part(switched("A")) + part(switched("B")) + part(switched("C")),
                  std::nullopt,
                  {"A", "B", "C"}},
        // A bar inside a JSON string belongs to the message.
        SplitCase{"BarInsideString",
                  part(switched("A|B")) + "|" + part(switched("C")),
                  std::nullopt,
                  {"A|B", "C"}},
        SplitCase{"EscapedQuoteThenBar",
                  part(R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"x\"|}{"}})"),
                  std::nullopt,
                  {R"(x"|}{)"}},
        SplitCase{"BracesInsideString",
                  part(switched("{{")) + part(switched("}")),
                  std::nullopt,
                  {"{{", "}"}},
        // Trailing white space after the object is part of the same message.
        SplitCase{"TrailingNewline",
                  part(switched("A") + "\n") + "|" + part(switched("B")),
                  std::nullopt,
                  {"A", "B"}},
        // Back to back again, each message ending in a line break.
        SplitCase{"BackToBackWithTrailingNewlines",
                  part(switched("A") + "\r\n") + part(switched("B") + "\n") + part(switched("C")),
                  std::nullopt,
                  {"A", "B", "C"}},
        // A message that never closes takes the rest of the frame, and only it is lost.
        SplitCase{"UnclosedObjectLast",
                  part(switched("A")) + R"(|20|{"type":"ORDERS|5|X)",
                  std::nullopt,
                  {"A"}},
        // Text glued to a closed object is not silently cut off: the piece fails whole.
        SplitCase{
            "JunkAfterObject", switched("A") + "junk|" + part(switched("B")), std::nullopt, {"B"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The 1 is a length prefix and is skipped without a line; only X is reported.
TEST(SplitFrame, HeartbeatShowsTheNonJsonLine) {
  Captured err;
  FrameEvents frame = events_of_frame("1|X", err);
  EXPECT_TRUE(frame.events.empty());
  EXPECT_FALSE(frame.tracking_id);
  EXPECT_EQ(err.text(), "[ws] Non-JSON frame part (1 chars): X\n");
}

// Only the first UUID of a frame becomes the tracking id; a later one is treated like any other
// piece and dropped. Neither has a length prefix here, so the 36 in the line is counted from the
// piece itself.
TEST(SplitFrame, SecondUuidIsParsedAsJsonAndDropped) {
  const std::string second = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
  Captured err;
  FrameEvents frame = events_of_frame(std::string(kUuid) + "|" + second, err);
  EXPECT_EQ(frame.tracking_id, std::string(kUuid));
  EXPECT_TRUE(frame.events.empty());
  EXPECT_EQ(err.text(), "[ws] Non-JSON frame part (36 chars): " + second + "\n");
}

// The account is printed as JSON, which keeps the bare number 12345 apart from the quoted string
// "A-1" and shows a missing key as null. SUMMARY with an empty body adds no further line, so the
// whole text can be compared.
TEST(SplitFrame, GotMessageLineShowsAccountAsCompactJson) {
  Captured err;
  events_of_frame(part(R"({"type":"SUMMARY","accountId":12345,"body":[]})") + "|" +
                  part(R"({"type":"SUMMARY","accountId":"A-1","body":[]})") + "|" +
                  part(R"({"type":"SUMMARY","body":[]})"), err);
  EXPECT_EQ(err.text(),
            "[ws] Got message type=SUMMARY accountId=12345\n"
            "[ws] Got message type=SUMMARY accountId=\"A-1\"\n"
            "[ws] Got message type=SUMMARY accountId=null\n");
  EXPECT_EQ(err.writes(), 3);  // one write per line
}

// Each bad piece is followed by a good message that must still arrive: a failure costs its own
// piece, not the frame. The list [1,2] is valid JSON, yet it is reported as non-JSON because it is
// not an object.
TEST(SplitFrame, EnvelopeFailuresAreDroppedWithTheirLine) {
  struct Case {
    std::string piece;
    std::string line;
  };
  const std::vector<Case> cases = {
      {R"({"accountId":1,"body":[]})",
       "[ws] Failed to parse envelope: missing field `type` | raw: "
       "{\"accountId\":1,\"body\":[]}\n"},
      {R"({"type":5})",
       "[ws] Failed to parse envelope: invalid type: integer `5`, expected a string (field `type` "
       "of WsEnvelope) | raw: {\"type\":5}\n"},
      {R"({"type":"QUOTE","type":"ORDERS","body":[]})",
       "[ws] Failed to parse envelope: duplicate field `type` | raw: "
       "{\"type\":\"QUOTE\",\"type\":\"ORDERS\",\"body\":[]}\n"},
      {R"({"type":"ORDERS","accountId":"A","accountId":"B","body":[]})",
       "[ws] Failed to parse envelope: duplicate field `accountId` | raw: "
       "{\"type\":\"ORDERS\",\"accountId\":\"A\",\"accountId\":\"B\",\"body\":[]}\n"},
      {"[1,2]", "[ws] Non-JSON frame part (5 chars): [1,2]\n"},
  };
  for (const Case& c : cases) {
    Captured err;
    FrameEvents frame = events_of_frame(part(c.piece) + "|" + part(switched("after")), err);
    EXPECT_EQ(switched_ids(frame), std::vector<std::string>{"after"}) << c.piece;
    // Only the start is compared, since the good message writes lines of its own after the
    // expected one.
    EXPECT_EQ(err.text().substr(0, c.line.size()), c.line) << c.piece;
  }
}

// The line is matched by its start, up to the exception's name, and by its end, the raw text,
// which leaves the JSON library's own wording in between free to vary.
TEST(SplitFrame, UnparsableJsonShowsTheParserError) {
  Captured err;
  FrameEvents frame = events_of_frame(R"(9|{"type":})", err);
  EXPECT_TRUE(frame.events.empty());
  EXPECT_TRUE(err.text().starts_with("[ws] Failed to parse envelope: [json.exception.parse_error"))
      << err.text();
  EXPECT_TRUE(err.text().ends_with(" | raw: {\"type\":}\n")) << err.text();
}

// The repeated x does no harm, while a repeated type or accountId makes the envelope fail.
TEST(SplitFrame, UnknownKeysOfTheEnvelopeMayRepeat) {
  Captured quiet(false);
  FrameEvents frame =
      events_of_frame(part(R"({"type":"ACCOUNT_SWITCHED","x":1,"x":2,"body":{"accountId":"A"}})"), quiet);
  EXPECT_EQ(switched_ids(frame), std::vector<std::string>{"A"});
}

// Repeats must be counted at the top level only. The body comes first and holds type, body and
// accountId at several depths, so a check that ignored depth would take the real type after it for
// a duplicate.
TEST(SplitFrame, EnvelopeKeysInsideTheBodyAreNotRepeats) {
  Captured quiet(false);
  FrameEvents frame = events_of_frame(
      part(R"({"body":{"accountId":"A","x":[{"type":1,"body":[{"type":2}]},{"accountId":3}]},)"
           R"("type":"ACCOUNT_SWITCHED"})"), quiet);
  EXPECT_EQ(switched_ids(frame), std::vector<std::string>{"A"});
}

// Unlike the envelope's own keys, a key repeated in the body is no failure: the later value
// replaces the earlier one.
TEST(SplitFrame, DuplicateKeysInsideTheBodyKeepTheLast) {
  Captured quiet(false);
  FrameEvents frame = events_of_frame(
      part(R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"first","accountId":"last"}})"), quiet);
  EXPECT_EQ(switched_ids(frame), std::vector<std::string>{"last"});
}

TEST(SplitFrame, LongPiecesAreCutInTheirDebugLines) {
  const std::string junk(400, 'q');
  const std::string bad = "{" + std::string(400, ' ');  // never closes
  Captured err;
  events_of_frame(junk + "|" + bad, err);
  // A non-JSON piece is shown up to 200 characters, but the count in the line stays that of the
  // full piece, 400.
  const std::string non_json =
      "[ws] Non-JSON frame part (400 chars): " + std::string(200, 'q') + "\n";
  ASSERT_TRUE(err.text().starts_with(non_json)) << err.text();
  const std::string rest = err.text().substr(non_json.size());
  EXPECT_TRUE(rest.starts_with("[ws] Failed to parse envelope: ")) << rest;
  // A failed envelope is shown up to 300 characters: bad is 401 long, a brace and 400 spaces, of
  // which the brace and 299 spaces remain.
  EXPECT_TRUE(rest.ends_with(" | raw: {" + std::string(299, ' ') + "\n")) << rest;
}

TEST(SplitFrame, NothingIsPrintedWithTheSwitchOff) {
  Captured err(false);
  events_of_frame("1|X|" + part(R"({"type":"nope"})") + "|{\"type\":", err);
  EXPECT_EQ(err.text(), "");
}

// The lines of messages that gave nothing come once the whole frame has
// been read, after every other message's lines.
TEST(SplitFrame, UnhandledLinesFollowTheFrame) {
  Captured err;
  FrameEvents frame = events_of_frame(part(R"({"type":"nope","body":{"a":1}})") +
                                      part(R"({"type":"QUOTE","body":{}})") + part(switched("A")), err);
  EXPECT_EQ(switched_ids(frame), std::vector<std::string>{"A"});
  // The QUOTE body is an object where a list is needed, and that failure is written while the
  // frame is being read. Its Unhandled line waits with the one for nope until A has been handled;
  // the two then come in message order.
  EXPECT_EQ(err.text(),
            "[ws] Got message type=nope accountId=null\n"
            "[ws] Got message type=QUOTE accountId=null\n"
            "[ws] Failed to parse QUOTE body: invalid type: map, expected a sequence of QuoteWire\n"
            "[ws] Got message type=ACCOUNT_SWITCHED accountId=null\n"
            "[ws] ACCOUNT_SWITCHED to A\n"
            "[ws] Unhandled message type=nope body={\"a\":1}\n"
            "[ws] Unhandled message type=QUOTE body={}\n");
}

TEST(CutFrame, KeepsTheResultsOfPlainBarSplitting) {
  using Pieces = std::vector<std::string_view>;
  // A text without bars still gives one piece, and a bar at the end gives an empty last one, so
  // users of the result must expect empty pieces.
  EXPECT_EQ(cut_frame(""), Pieces{""});
  EXPECT_EQ(cut_frame("a|b|"), (Pieces{"a", "b", ""}));
  EXPECT_EQ(cut_frame("2|{}|"), (Pieces{"2", "{}", ""}));
  EXPECT_EQ(cut_frame("2|{}"), (Pieces{"2", "{}"}));
  // Behind a closed object, digits followed by a bar are the next length prefix, so the 3 starts a
  // new piece with no bar before it. The x below is no digit and stays with its object up to the
  // next bar.
  EXPECT_EQ(cut_frame("{}3|{ }"), (Pieces{"{}", "3", "{ }"}));
  EXPECT_EQ(cut_frame("{}x|y"), (Pieces{"{}x", "y"}));
  // White space stays with the object before it, and the digits behind it still start a new piece.
  EXPECT_EQ(cut_frame("{} \n12|{}"), (Pieces{"{} \n", "12", "{}"}));
  EXPECT_EQ(cut_frame("{} x|y"), (Pieces{"{} x", "y"}));
  // Without the C++ escapes the text is {"a|\\"}|z. The two backslashes stand for one, so the
  // quote after them ends the string, the brace closes the object and the last bar cuts.
  EXPECT_EQ(cut_frame("{\"a|\\\\\"}|z"), (Pieces{"{\"a|\\\\\"}", "z"}));
  // This object never closes, so even the bar outside its string does not cut.
  EXPECT_EQ(cut_frame("{\"|\"|z"), (Pieces{"{\"|\"|z"}));
}

TEST(EventsOfFrame, ReportsAccountsAndTrackingId) {
  Captured quiet(false);
  const std::string accounts = R"({"type":"ACCOUNTS","body":{"availableAccounts":[{"id":"A-1"}]}})";
  FrameEvents f =
      events_of_frame(std::string(kUuid) + "|" + part(switched("A-1")) + part(accounts), quiet);
  EXPECT_EQ(f.tracking_id, std::string(kUuid));
  EXPECT_TRUE(f.had_accounts);
  // Stops the test on a wrong count, because the next lines index into the events.
  ASSERT_EQ(f.events.size(), 2u);
  EXPECT_EQ(std::get<event::AccountSwitched>(f.events[0]).account_id, "A-1");
  EXPECT_EQ(std::get<event::Accounts>(f.events[1]).accounts.at(0).id, "A-1");

  // A malformed ACCOUNTS body does not count as the accounts having arrived.
  FrameEvents bad =
      events_of_frame(part(R"({"type":"ACCOUNTS","body":{"availableAccounts":null}})"), quiet);
  EXPECT_FALSE(bad.had_accounts);
  EXPECT_TRUE(bad.events.empty());
}

}  // namespace
}  // namespace corvane::dxtrade::push
