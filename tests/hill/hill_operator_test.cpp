// The hill's operator and its limits: the operator's token file, removing
// a program (its history kept, the standings recomputed), refused
// submissions counted by the rate limit, a queue one address cannot fill
// and that serves the addresses in turn, and the places of one author.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "filebytes.h"
#include "hillfixture.h"
#include "runprogram.h"

namespace kv::hill::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Its 25 characters are above the least length of 16 that the file test checks.
constexpr const char* OperatorToken = "0123456789abcdef-operator";

TEST(OperatorToken, IsReadFromAFileOnlyItsOwnerMayRead) {
  const kvtest::TTempDir temp{"kv-hill-token"};
  const fs::path dir = temp.Path();
  // Label doubles as the file's name in the temporary folder, so each row has a file of its own.
  // The texts cover a token with and without a line break, a first line of blanks with a good
  // token after it, and a token that is too short.
  const struct {
    const char* Label;
    std::string Text;  // nullopt-like: "-" for no file
    fs::perms Mode;
    std::string Says;  // "" when taken
  } cases[] = {
      {"Good", std::string(OperatorToken) + "\n", fs::perms::owner_read | fs::perms::owner_write, ""},
      {"Missing", "-", fs::perms::owner_read, "No such file"},
      {"WorldReadable", std::string(OperatorToken) + "\n", fs::perms::owner_read | fs::perms::others_read, "chmod 600"},
      {"GroupWritable", std::string(OperatorToken), fs::perms::owner_read | fs::perms::group_write, "chmod 600"},
      {"Empty", "", fs::perms::owner_read, "its first line is empty"},
      {"BlankFirstLine", "  \nsecond-line-token-here\n", fs::perms::owner_read, "its first line is empty"},
      {"Short", "short\n", fs::perms::owner_read, "at least 16 characters"},
  };
  for (const auto& c : cases) {
    const fs::path path = dir / c.Label;
    if (c.Text != "-") {
      kvtest::WriteFile(path, c.Text);
      // The mode is set after writing, because most rows leave the owner no right to write.
      fs::permissions(path, c.Mode);
    }
    const TResult<std::string> token = ReadOperatorToken(path.string());
    if (c.Says.empty()) {
      ASSERT_TRUE(token) << c.Label << ": " << token.Error().Message;
      // The line break at the end of the file is not part of the token.
      EXPECT_EQ(*token, OperatorToken);
    } else {
      ASSERT_FALSE(token) << c.Label;
      EXPECT_NE(token.Error().Message.find(c.Says), std::string::npos) << c.Label << ": " << token.Error().Message;
      // An operator has to know which file to mend, so the path must be in the message beside the
      // reason.
      EXPECT_NE(token.Error().Message.find(path.string()), std::string::npos) << token.Error().Message;
    }
  }
  // kravlon-hill says so and does not start.
  const kvtest::TRunResult run = kvtest::RunProgram(
      KRAVLON_HILL,
      {"--db", (dir / "h.db").string(), "--listen", "127.0.0.1:0", "--operator-token-file", (dir / "WorldReadable").string()},
      dir.string());
  // The file with mode for others to read is still there from the table. The refusal must end the
  // program, not merely leave it without an operator.
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Err.find("chmod 600"), std::string::npos) << run.Err;
  EXPECT_TRUE(run.Out.empty());
}

// Each test starts from a hill with an operator and four programs already played against each
// other.
class Operator : public HillFixture {
 protected:
  void SetUp() override {
    THillOptions options;
    options.OperatorToken = OperatorToken;
    OpenHill(options);
    for (const char* name : {"crawler", "bomber", "spawner", "scanner"}) {
      const std::string source =
          std::string(name) == "crawler" ? "DUB 0 3" : kvtest::ReadFile(KV_SOURCE_DIR "/examples/" + std::string(name) + ".kvs");
      ASSERT_GT(Submit(name, source), 0) << name;
    }
    // Without this wait the matches would still be running, and the standings a test compares
    // before and after could change by themselves.
    ASSERT_TRUE(Hill->WaitIdle(std::chrono::seconds(30)));
  }

  // An empty authorization sends no header at all, which is a different case from a header with a
  // wrong value.
  TResponse Remove(int64_t id, const std::string& authorization, const std::string& body = "") {
    std::map<std::string, std::string> headers;
    if (!authorization.empty()) headers["authorization"] = authorization;
    return Call("POST", "/api/programs/" + std::to_string(id) + "/remove", body, headers);
  }
};

TEST_F(Operator, RemovesAProgramKeepingItsHistoryAndRecomputingTheStandings) {
  const json before = GetJson("/api/standings")["standings"];
  ASSERT_EQ(before.size(), 4u);
  // Second place, so the removal leaves a gap in the middle of the ranks that the recomputation
  // has to close.
  const int64_t victim = before[1]["id"];
  const size_t played = GetJson("/api/programs/" + std::to_string(victim) + "/matches")["matches"].size();
  ASSERT_GT(played, 0u);

  EXPECT_EQ(Remove(victim, "").Status, 403);
  EXPECT_EQ(Remove(victim, "Bearer not-the-operators-token").Status, 403);
  EXPECT_EQ(Remove(victim, std::string("Basic ") + OperatorToken).Status, 403);
  // The token is right here, so it is the reason that is refused: a zero-width space and a blank
  // leave nothing to read. The next body is valid JSON but not an object.
  EXPECT_EQ(Remove(victim, std::string("Bearer ") + OperatorToken, "{\"reason\": \"\\u200b \"}").Status, 400);
  EXPECT_EQ(Remove(victim, std::string("Bearer ") + OperatorToken, "[1]").Status, 400);
  EXPECT_EQ(Remove(999, std::string("Bearer ") + OperatorToken).Status, 404);
  EXPECT_EQ(GetJson("/api/standings")["standings"], before);  // nothing refused changed a thing

  // The scheme's name in any letter case.
  const TResponse removed = Remove(victim, std::string("bearer ") + OperatorToken, R"({"reason": "<b>copied</b> from Ann"})");
  ASSERT_EQ(removed.Status, 200) << removed.Body;
  EXPECT_EQ(json::parse(removed.Body)["removal"], "<b>copied</b> from Ann");

  // The rest are ranked 1..3 again, against each other only.
  const json after = GetJson("/api/standings")["standings"];
  ASSERT_EQ(after.size(), 3u);
  for (size_t k = 0; k < after.size(); ++k) {
    EXPECT_EQ(after[k]["rank"], k + 1);
    EXPECT_NE(after[k]["id"], victim);
    // Three programs are left, so each has two opponents and 2 * Settings.Matches counted matches;
    // those against the removed one no longer count.
    EXPECT_EQ(after[k]["matches"], 2 * Settings.Matches);
    const json program = GetJson("/api/programs/" + after[k]["id"].dump());
    EXPECT_EQ(program["row"].size(), 2u);
    for (const json& cell : program["row"]) EXPECT_NE(cell["opponent"], victim);
  }
  // Its page and matches stay, and say it was removed and why.
  const json program = GetJson("/api/programs/" + std::to_string(victim));
  EXPECT_EQ(program["state"], "removed");
  EXPECT_EQ(program["removal"], "<b>copied</b> from Ann");
  EXPECT_EQ(GetJson("/api/programs/" + std::to_string(victim) + "/matches")["matches"].size(), played);
  const TResponse page = Call("GET", "/programs/" + std::to_string(victim));
  ASSERT_EQ(page.Status, 200);
  EXPECT_NE(page.Body.find("Removed by the operator"), std::string::npos);
  EXPECT_NE(page.Body.find("&lt;b&gt;copied&lt;/b&gt; from Ann"), std::string::npos);
  EXPECT_EQ(page.Body.find("<b>copied"), std::string::npos);
  // A removed program cannot be withdrawn any more, so its page must not offer the form.
  EXPECT_EQ(page.Body.find("id=\"withdraw\""), std::string::npos);

  // Again: the same answer, nothing more changed.
  EXPECT_EQ(Remove(victim, std::string("Bearer ") + OperatorToken).Status, 200);
  EXPECT_EQ(GetJson("/api/programs/" + std::to_string(victim))["removal"], "<b>copied</b> from Ann");
  EXPECT_EQ(GetJson("/api/standings")["standings"], after);
}

TEST_F(Operator, RemovesAQueuedProgramAndAHillWithoutOperatorRefuses) {
  // With the evaluation stopped the next program stays in the queue, which is the state this test
  // is about.
  Hill->Stop();
  const int64_t queued = Submit("spam", "DUB 0 3 % spam");
  ASSERT_GT(queued, 0);
  ASSERT_EQ(Remove(queued, std::string("Bearer ") + OperatorToken).Status, 200);
  EXPECT_EQ(Store->QueueLength(), 0u);
  // The text used when the request has no body to give a reason.
  EXPECT_EQ(GetJson("/api/programs/" + std::to_string(queued))["removal"], "removed by the hill's operator");

  CloseHill();
  // Opened on the same store without an operator token. The token that worked a moment ago must
  // now be refused, as nobody can be the operator.
  OpenHill({}, false);
  const TResponse refused = Remove(1, std::string("Bearer ") + OperatorToken);
  EXPECT_EQ(refused.Status, 403);
  EXPECT_NE(refused.Body.find("no operator"), std::string::npos) << refused.Body;
  // Reopened, the removal is kept.
  EXPECT_EQ(GetJson("/api/programs/" + std::to_string(queued))["state"], "removed");
}

// Has no SetUp of its own, since each test opens the hill with the limits it needs.
class Limits : public HillFixture {};

TEST_F(Limits, RefusedSubmissionsCountTowardsTheRateLimit) {
  THillOptions options;
  options.SubmitLimit = 3;
  OpenHill(options, false);
  TSubmission bad{"x", "me", "JMP (", std::nullopt};
  // These two and the malformed body that follows use up the limit of 3, so the fourth try gets
  // 429 in place of 400. Calls to the hill and requests over HTTP share one count for the address.
  for (int k = 0; k < 2; ++k) EXPECT_EQ(Hill->Submit(bad, "10.0.0.7").Status, 400);
  // A body refused for its form takes its slot too.
  EXPECT_EQ(Call("POST", "/api/programs", "not json", {}, "10.0.0.7").Status, 400);
  EXPECT_EQ(Call("POST", "/api/programs", "not json", {}, "10.0.0.7").Status, 429);
  const TSubmitOutcome refused = Hill->Submit({"x", "me", "DUB 0 3", std::nullopt}, "10.0.0.7");
  EXPECT_EQ(refused.Status, 429);
  EXPECT_NE(refused.Error.find("refused ones too"), std::string::npos) << refused.Error;
  // The same program from another address is taken: the count is kept for each address by itself.
  EXPECT_EQ(Hill->Submit({"x", "me", "DUB 0 3", std::nullopt}, "10.0.0.8").Status, 202);
}

TEST_F(Limits, OneAddressCannotFillTheQueue) {
  THillOptions options;
  options.QueueLimit = 6;
  options.QueuePerAddress = 2;
  OpenHill(options, false);
  EXPECT_GT(Submit("a1", "DUB 0 3 % 1", "10.0.0.1"), 0);
  EXPECT_GT(Submit("a2", "DUB 0 3 % 2", "10.0.0.1"), 0);
  // The queue holds 2 of its 6 places, so the refusal can come only from the limit for one
  // address.
  const TSubmitOutcome third = Hill->Submit({"a3", "me", "DUB 0 3", std::nullopt}, "10.0.0.1");
  EXPECT_EQ(third.Status, 429);
  EXPECT_NE(third.Error.find("this address has 2 programs in the queue"), std::string::npos) << third.Error;
  EXPECT_GT(Submit("b1", "DUB 0 3 % b", "10.0.0.2"), 0);
  // Once one of its programs is played, the address has a place again.
  Hill->Start();
  ASSERT_TRUE(Hill->WaitIdle(std::chrono::seconds(20)));
  EXPECT_GT(Submit("a3", "DUB 0 3 % 3", "10.0.0.1"), 0);
}

// The order of the evaluations shows in the ages: each one played ages
// those already ranked by one.
TEST_F(Limits, TheQueueServesTheAddressesInTurn) {
  // Opened without starting the evaluation, so that all six are queued before the first is chosen.
  // Otherwise a1 might be played before the other addresses had anything waiting.
  OpenHill({}, false);
  const struct {
    const char* Name;
    const char* Address;
  } submissions[] = {{"a1", "10.0.0.1"}, {"a2", "10.0.0.1"}, {"a3", "10.0.0.1"}, {"b1", "10.0.0.2"},
                     {"c1", "10.0.0.3"}, {"b2", "10.0.0.2"}};
  for (const auto& s : submissions) ASSERT_GT(Submit(s.Name, std::string("DUB 0 3 % ") + s.Name, s.Address), 0);
  Hill->Start();
  ASSERT_TRUE(Hill->WaitIdle(std::chrono::seconds(30)));
  std::map<std::string, int64_t> age;
  for (const TStoredProgram& p : Store->Ranked()) age[p.Name] = p.Age;
  // Played a1 b1 c1 a2 b2 a3.
  const std::map<std::string, int64_t> inTurn{{"a1", 5}, {"b1", 4}, {"c1", 3}, {"a2", 2}, {"b2", 1}, {"a3", 0}};
  // The first round takes one from each address, the second a2 and b2, and a3 is left for last. So
  // a1 is aged by the five after it, b1 by four, and a3 by none.
  EXPECT_EQ(age, inTurn);
}

TEST_F(Limits, AnAuthorHoldsAtMostItsPlaces) {
  THillOptions options;
  options.AuthorLimit = 2;
  OpenHill(options);
  EXPECT_GT(Submit("one", "DUB 0 3 % 1", "10.0.0.1", "Ann"), 0);
  // Another address than the first, so what is counted together is the author's name.
  const int64_t two = Submit("two", "DUB 0 3 % 2", "10.0.0.2", "Ann");
  EXPECT_GT(two, 0);
  ASSERT_TRUE(Hill->WaitIdle(std::chrono::seconds(20)));
  const TSubmitOutcome third = Hill->Submit({"three", "Ann", "DUB 0 3", std::nullopt}, "10.0.0.3");
  EXPECT_EQ(third.Status, 429);
  EXPECT_NE(third.Error.find("the author holds 2 places"), std::string::npos) << third.Error;
  // Another author is taken from the very address that was just refused, so neither the address
  // nor a full hill was the reason.
  EXPECT_GT(Submit("three", "DUB 0 3 % 3", "10.0.0.3", "Bob"), 0);
  ASSERT_TRUE(Hill->WaitIdle(std::chrono::seconds(20)));
  // A place given up is a place again.
  std::vector<int64_t> rest;
  // Withdraw is given the new ranking by its caller, so the ranks must be worked out from the
  // remaining programs and the matches among them, with the withdrawn one left out beforehand.
  for (const TStoredProgram& p : Store->Ranked())
    if (p.Id != two) rest.push_back(p.Id);
  ASSERT_TRUE(Store->Withdraw(two, RankHill(Settings, rest, Store->MatchesAmong(rest))).Ok);
  EXPECT_GT(Submit("four", "DUB 0 3 % 4", "10.0.0.3", "Ann"), 0);
}

}  // namespace
}  // namespace kv::hill::test
