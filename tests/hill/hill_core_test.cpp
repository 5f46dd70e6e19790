// The hill's rules: validation, the matches an evaluation plans, the
// standings and who is pushed off.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "hill.h"
#include "submission.h"
#include "tournament.h"

namespace kv::hill {
namespace {

// One row of the refusal table. TooBig comes last with a default, so that just the rows for
// oversized programs have to name it.
struct TBadSubmission {
  const char* Label;
  TSubmission Submission;
  const char* Error;  // a part of the refusal
  bool TooBig = false;
};

// Builds a submission that carries a source and no image, the shape most rows need. Rows about
// images, or about both or neither, spell out all four fields.
TSubmission Source(std::string name, std::string author, std::string source) {
  return {std::move(name), std::move(author), std::move(source), std::nullopt};
}

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of TBadSubmission. With it a failing row prints its label and not the raw bytes of the
// parameter.
void PrintTo(const TBadSubmission& c, std::ostream* os) { *os << c.Label; }

class RefusedSubmission : public ::testing::TestWithParam<TBadSubmission> {};

// Each row gives a part of the message, searched for as a substring, so the wording around it may
// change freely. A refusal must also leave Cells empty, so a caller cannot pick up a half-built
// program.
TEST_P(RefusedSubmission, SaysWhy) {
  const TAccepted a = CheckSubmission(GetParam().Submission);
  EXPECT_FALSE(a.Ok);
  EXPECT_NE(a.Error.find(GetParam().Error), std::string::npos) << a.Error;
  EXPECT_EQ(a.TooBig, GetParam().TooBig);
  EXPECT_TRUE(a.Cells.empty());
}

// Sizes sit just past a limit where one is tested: 41 characters against 40, one byte over
// MaxSourceBytes. The oversized image is a whole cell over, so that its size is the reason and not
// a cut cell. ImageCutShort passes its length, 13, because the literal holds zero bytes and would
// otherwise end at the first; 13 bytes are three cells of four and one left over. CompileError
// expects 2:7, as the bracket is the seventh character of the second line. Labels become test
// names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedSubmission,
    ::testing::Values(
        TBadSubmission{"EmptyName", Source("", "me", "DUB 0 3"), "the name is empty"},
        TBadSubmission{"BlankName", Source("   ", "me", "DUB 0 3"), "the name shows as nothing"},
        TBadSubmission{"NoBreakSpaces", Source("\xc2\xa0\xe3\x80\x80\xe2\x80\xaf", "me", "DUB 0 3"), "shows as nothing"},
        TBadSubmission{"ZeroWidth", Source("\xe2\x80\x8b\xe2\x80\x8d\xef\xbb\xbf\xe2\x81\xa0", "me", "DUB 0 3"),
                       "shows as nothing"},
        TBadSubmission{"DirectionMarks", Source("\xe2\x80\x8f\xe2\x80\xae\xe2\x81\xa6", "me", "DUB 0 3"),
                       "shows as nothing"},
        TBadSubmission{"Fillers", Source("\xe3\x85\xa4\xe2\xa0\x80\xe1\x85\x9f", "me", "DUB 0 3"), "shows as nothing"},
        TBadSubmission{"TagsAndSelectors", Source("\xf3\xa0\x80\x81\xef\xb8\x8f\xc2\xad", "me", "DUB 0 3"),
                       "shows as nothing"},
        TBadSubmission{"BlankAuthor", Source("x", "\xe2\x80\x83\xe2\x80\x8c", "DUB 0 3"), "the author shows as nothing"},
        TBadSubmission{"LongName", Source(std::string(41, 'a'), "me", "DUB 0 3"), "longer than 40"},
        TBadSubmission{"NameNotUtf8", Source("a\xff", "me", "DUB 0 3"), "the name is not valid UTF-8"},
        TBadSubmission{"NameOverlong", Source("\xc0\xaf", "me", "DUB 0 3"), "not valid UTF-8"},
        TBadSubmission{"NameSurrogate", Source("\xed\xa0\x80", "me", "DUB 0 3"), "not valid UTF-8"},
        TBadSubmission{"NameCut", Source("ab\xe2\x82", "me", "DUB 0 3"), "not valid UTF-8"},
        TBadSubmission{"NameControl", Source("a\x01z", "me", "DUB 0 3"), "control character"},
        TBadSubmission{"NameNewline", Source("a\nb", "me", "DUB 0 3"), "control character"},
        TBadSubmission{"NameC1", Source("a\xc2\x85", "me", "DUB 0 3"), "control character"},
        TBadSubmission{"NameDelete", Source("a\x7f", "me", "DUB 0 3"), "control character"},
        TBadSubmission{"EmptyAuthor", Source("x", "", "DUB 0 3"), "the author is empty"},
        TBadSubmission{"AuthorControl", Source("x", "\x1b[31m", "DUB 0 3"), "the author holds a control"},
        TBadSubmission{"NoProgram", {"x", "me", std::nullopt, std::nullopt}, "either a source or an image"},
        TBadSubmission{"BothPrograms", {"x", "me", "DUB 0 3", std::string(4, '\0')}, "either a source or an image"},
        TBadSubmission{"SourceTooBig", Source("x", "me", std::string(MaxSourceBytes + 1, ' ')), "larger than 64 KB",
                       true},
        TBadSubmission{"SourceNotUtf8", Source("x", "me", "DUB 0 3 % \xfe"), "the source is not valid UTF-8"},
        TBadSubmission{"CompileError", Source("x", "me", "DUB 0 3\n  JMP (x\n"), "does not compile: 2:7: '(x'"},
        TBadSubmission{"EmptySource", Source("x", "me", "% only a comment\n\n"), "the program is empty"},
        TBadSubmission{"TooManyCells", Source("x", "me", std::string(40000, '~')), "at most 32768"},
        TBadSubmission{"ImageTooBig", {"x", "me", std::nullopt, std::string(MaxImageBytes + 4, '\0')},
                       "the image is larger than 64 KB", true},
        TBadSubmission{"ImageNoWholeCell", {"x", "me", std::nullopt, std::string(3, '\1')},
                       "the image is 3 bytes, not a whole number of cells"},
        TBadSubmission{"ImageCutShort", {"x", "me", std::nullopt, std::string("\x12\0\0\0\0\0\0\0\x03\0\0\0\x7f", 13)},
                       "ends in 1 byte that makes no cell"}),
    [](const auto& info) { return std::string(info.param.Label); });

// A word the compiler does not know is a warning and not a refusal, and it still takes a cell:
// three cells from the first line and two from the second make 5. Lines and columns count from 1.
// Characters beyond ASCII in the name and angle brackets in the author are accepted.
TEST(Submission, AcceptsWithWarningsAndPlaces) {
  const TAccepted a = CheckSubmission(Source("Crawler \xc3\xa9\xe2\x82\xac", "Ann <b>", "DUB 0 3\nXYZ 3\n"));
  ASSERT_TRUE(a.Ok) << a.Error;
  EXPECT_EQ(a.Cells.size(), 5u);
  ASSERT_EQ(a.Warnings.size(), 1u);
  EXPECT_EQ(a.Warnings[0].Line, 2);
  EXPECT_EQ(a.Warnings[0].Column, 1);
  EXPECT_NE(a.Warnings[0].Message.find("XYZ"), std::string::npos);
}

TEST(Submission, TakesAnImageAsItsCells) {
  // The length is given because the literal holds zero bytes. Cells are read as four bytes with
  // the lowest first, so 12 bytes make the three cells 0x12, 0 and 3.
  const std::string image("\x12\0\0\0\0\0\0\0\x03\0\0\0", 12);
  const TAccepted a = CheckSubmission({"x", "me", std::nullopt, image});
  ASSERT_TRUE(a.Ok) << a.Error;
  EXPECT_EQ(a.Cells, (std::vector<int32_t>{0x12, 0, 3}));
  EXPECT_TRUE(a.Warnings.empty());
}

// The limit counts characters and not bytes: 120 bytes pass as 40 characters, and one more letter
// makes 41 and is refused. LabelProblem returns an empty string for a label it accepts.
TEST(Submission, NameOfFortyCharactersIsTakenWhateverItsBytes) {
  std::string name;
  for (int i = 0; i < 40; ++i) name += "\xe2\x82\xac";  // 120 bytes, 40 characters
  EXPECT_EQ(LabelProblem("the name", name), "");
  EXPECT_NE(LabelProblem("the name", name + "a"), "");
  // Invisible characters beside one that shows are taken.
  EXPECT_EQ(LabelProblem("the name", "\xe2\x80\x8b" "x\xc2\xa0"), "");
}

// Ties the limit on submissions to the tournament's own check. Two programs of 32768 cells take
// 65536 of the memory's 80000; were MaxProgramCells raised too far, a program could be accepted
// and then have no room beside another.
TEST(Submission, TheLargestProgramsFitTogether) {
  TTournament t;
  t.Mode = TTourMode::Benchmark;
  t.Programs.push_back({"a", std::vector<int32_t>(MaxProgramCells, 0)});
  t.Benchmarks.push_back({"b", std::vector<int32_t>(MaxProgramCells, 0)});
  t.MatchesPerPairing = 1;
  EXPECT_TRUE(CheckTournament(t).Ok) << CheckTournament(t).Message;
}

// Settings for a short, repeatable run. Placement and MinGap are left at their defaults, which the
// tests below rely on being Random and 100.
THillSettings Small(uint32_t size, uint32_t matches) {
  THillSettings s;
  s.Size = size;
  s.Matches = matches;
  s.MaxRounds = 500;
  s.Options.Dub = true;
  s.Seed = 42;
  return s;
}

// Follows an evaluation step by step, from seed to tournament, plan, results and matches. Three
// opponents with 4 matches each make 12. Their ids 2, 5, 3 are out of order on purpose, so that
// sorting by id anywhere on the way would show.
TEST(Evaluation, PlaysEveryOpponentInTheTournamentsOrderFromItsSeed) {
  const THillSettings settings = Small(20, 4);
  const THillProgram submission{7, "new", {18, 0, 3}};
  const std::vector<THillProgram> opponents{{2, "a", {18, 0, 3}}, {5, "b", {18, 0, 3}}, {3, "c", {18, 0, 3}}};
  const uint64_t seed = EvaluationSeed(settings.Seed, submission.Id);
  const TTournament t = EvaluationTournament(settings, submission, opponents, seed, 1);
  const TPlan plan = PlanTournament(t);
  ASSERT_EQ(plan.size(), 12u);
  TResults results(plan);
  ASSERT_TRUE(RunTournament(t, plan, results));
  // Joins the plan with its results and gives the players their hill ids. The opponents must be in
  // the order the tournament was built with, as a match is tied to its opponent by position.
  const std::vector<THillMatch> matches = EvaluationMatches(t, plan, results, submission.Id, opponents);
  ASSERT_EQ(matches.size(), 12u);
  for (size_t id = 0; id < matches.size(); ++id) {
    const THillMatch& m = matches[id];
    // Matches lie in blocks of four for each opponent. Match 6, for example, is index 2 against
    // opponents[1], the program with id 5, and the submission opens it because 2 is even.
    const int64_t opponent = opponents[id / 4].Id;
    EXPECT_EQ(m.Index, id % 4);
    // The submission opens the even matches, its opponent the odd ones.
    EXPECT_EQ(m.Player0, m.Index % 2 == 0 ? submission.Id : opponent);
    EXPECT_EQ(m.Player1, m.Index % 2 == 0 ? opponent : submission.Id);
    // Where each player starts is the plan's random placement.
    EXPECT_EQ(m.Positions[0], MatchStart(seed, static_cast<uint32_t>(id / 4), m.Index));
    // The match keeps its positions in another container than the plan, so they are copied into a
    // vector to be compared.
    EXPECT_EQ(std::vector<int32_t>(m.Positions.begin(), m.Positions.end()), plan[id].Positions);
  }
  EXPECT_EQ(t.Placement, TPlacement::Random);
  EXPECT_EQ(t.MinGap, 100);
}

// The settings ask for 4 matches a pairing, but with equal gaps the two player orders are all
// there is to play, so two opponents give 2 * 2 = 4 matches and not 8.
TEST(Evaluation, WithEqualGapsPlaysEachPlayerOrderOnce) {
  THillSettings settings = Small(20, 4);
  settings.Placement = TPlacement::Equal;
  const THillProgram submission{7, "new", {18, 0, 3}};
  const std::vector<THillProgram> opponents{{2, "a", {18, 0, 3, 0}}, {5, "b", {18, 0, 3}}};
  const TTournament t = EvaluationTournament(settings, submission, opponents, EvaluationSeed(1, 7), 1);
  const TEvaluation e = PlayEvaluation(t, submission.Id, opponents);
  ASSERT_EQ(e.Fate, TFate::Ranked);
  ASSERT_EQ(e.Matches.size(), 4u);
  for (const THillMatch& m : e.Matches) {
    // Sizes go in player order, since the second position depends on who sits first. Program 2 has
    // four cells and the others three, so a match it opens has the sizes 4 and 3.
    const int64_t sizes[2] = {m.Player0 == 2 ? 4 : 3, m.Player1 == 2 ? 4 : 3};
    const std::vector<int32_t> equal = EqualPositions(sizes, m.Positions[0]);
    EXPECT_EQ(std::vector<int32_t>(m.Positions.begin(), m.Positions.end()), equal);
  }
}

TEST(Evaluation, FatesOfAnEvaluation) {
  const THillSettings settings = Small(20, 2);
  const THillProgram submission{7, "new", {18, 0, 3}};
  // The first program has no one to play.
  TTournament t = EvaluationTournament(settings, submission, {}, 1, 1);
  // An empty list of opponents is a normal outcome and not a failure, otherwise no program could
  // be the first on a hill.
  EXPECT_EQ(PlayEvaluation(t, 7, {}).Fate, TFate::Ranked);
  // Programs that cannot keep the least gap beside each other.
  const std::vector<THillProgram> huge{{2, "huge", std::vector<int32_t>(79850, 0)}};
  // The memory's 80000 cells less 79850 and 3 leave 147, while two gaps of 100 need 200.
  t = EvaluationTournament(settings, submission, huge, 1, 1);
  const TEvaluation unplayable = PlayEvaluation(t, 7, huge);
  EXPECT_EQ(unplayable.Fate, TFate::Unplayable);
  EXPECT_NE(unplayable.Problem.find("huge"), std::string::npos) << unplayable.Problem;
  EXPECT_TRUE(unplayable.Matches.empty());
  // The hill has room for 20, yet the newcomer goes: a program that could not be played is pushed
  // off whatever the size, and the member it could not be placed beside stays.
  const THillRanking after = RankAfter(settings, unplayable, 7, {2}, {});
  EXPECT_EQ(after.PushedOff, std::vector<int64_t>{7});
  ASSERT_EQ(after.Standings.size(), 1u);
  // Cancelled before the end: played again later, nothing kept.
  const std::vector<THillProgram> one{{2, "a", {18, 0, 3}}};
  t = EvaluationTournament(settings, submission, one, 1, 1);
  // The flag is set before play begins, so the outcome does not hang on timing. The control holds
  // a pointer to it, so the flag has to outlive the call.
  std::atomic<bool> cancel{true};
  TTourControl control;
  control.Cancel = &cancel;
  EXPECT_EQ(PlayEvaluation(t, 7, one, control).Fate, TFate::Again);
}

// Pins the exact derivation and not just that seeds differ. The same hill seed and program id must
// give the same seed on every run, or an evaluation played again would start its programs
// elsewhere.
TEST(Evaluation, SeedsFollowFromTheHillAndTheIdOnly) {
  EXPECT_EQ(EvaluationSeed(1, 10), SplitMixAt(1, 10));
  EXPECT_NE(EvaluationSeed(1, 10), EvaluationSeed(1, 11));
  EXPECT_NE(EvaluationSeed(1, 10), EvaluationSeed(2, 10));
}

// A match of a against b with the live PCs of each (a as player 0 when
// index is even, as the evaluations play them).
THillMatch Played(int64_t a, int64_t b, uint32_t index, int pcsA, int pcsB) {
  THillMatch m;
  m.Index = index;
  m.Rounds = 100;
  if (index % 2 == 0) {
    m.Player0 = a, m.Player1 = b, m.LivePCs0 = pcsA, m.LivePCs1 = pcsB;
  } else {
    // The PCs change sides together with the players: Played(20, 10, 1, 0, 1) makes 10 player 0
    // with one live PC and 20 player 1 with none.
    m.Player0 = b, m.Player1 = a, m.LivePCs0 = pcsB, m.LivePCs1 = pcsA;
  }
  return m;
}

// 10 beats 20 twice, ties 30 twice; 20 and 30 win one each.
std::vector<THillMatch> ThreeProgramMatches() {
  // A player wins when the other has no live PC left. Counts of 4 and 2 are therefore a tie like 1
  // and 1, since both players are still alive.
  return {Played(20, 10, 0, 0, 2), Played(20, 10, 1, 0, 1), Played(30, 10, 0, 1, 1), Played(30, 10, 1, 4, 2),
          Played(30, 20, 0, 1, 0), Played(30, 20, 1, 0, 3)};
}

TEST(Standings, CountThePointsOfTheMatchesAmongTheHill) {
  const THillRanking r = RankHill(Small(20, 2), {30, 10, 20}, ThreeProgramMatches());
  ASSERT_EQ(r.Standings.size(), 3u);
  EXPECT_TRUE(r.PushedOff.empty());
  EXPECT_EQ(r.Standings[0].Id, 10);
  // A win gives 3 points, a tie 1 and a loss 0, so 10 has 8 points from 4 matches.
  EXPECT_DOUBLE_EQ(r.Standings[0].PointsPerMatch, (3 + 3 + 1 + 1) / 4.0);
  EXPECT_EQ(r.Standings[0].Matches, 4u);
  EXPECT_EQ(r.Standings[0].Wins, 2u);
  EXPECT_EQ(r.Standings[0].Ties, 2u);
  EXPECT_GT(r.Standings[0].Ci95, 0.0);
  // 30: 1 + 1 + 3 + 0 = 5; 20: 0 + 0 + 0 + 3 = 3.
  EXPECT_EQ(r.Standings[1].Id, 30);
  EXPECT_DOUBLE_EQ(r.Standings[1].PointsPerMatch, 5 / 4.0);
  EXPECT_EQ(r.Standings[2].Id, 20);
  for (size_t i = 0; i < r.Standings.size(); ++i) EXPECT_EQ(r.Standings[i].Rank, static_cast<int>(i + 1));
  // The cell is looked up by its two ids, so the test does not depend on the order of the matrix.
  // A cell is read from the side of Id: 10 won both matches against 20, which makes 6 points.
  const auto cell = std::find_if(r.Matrix.begin(), r.Matrix.end(),
                                 [](const THillPairing& p) { return p.Id == 10 && p.Opponent == 20; });
  ASSERT_NE(cell, r.Matrix.end());
  EXPECT_DOUBLE_EQ(cell->Points, 6.0);
  EXPECT_EQ(cell->Matches, 2u);
}

// Both the members and the matches are reversed in the second ranking. Sums taken in another order
// may round differently, which EXPECT_DOUBLE_EQ tolerates within a few units in the last place.
TEST(Standings, DoNotDependOnTheOrderOfMembersOrMatches) {
  std::vector<THillMatch> matches = ThreeProgramMatches();
  const THillRanking a = RankHill(Small(20, 2), {10, 20, 30}, matches);
  std::reverse(matches.begin(), matches.end());
  const THillRanking b = RankHill(Small(20, 2), {30, 20, 10}, matches);
  ASSERT_EQ(a.Standings.size(), b.Standings.size());
  for (size_t i = 0; i < a.Standings.size(); ++i) {
    EXPECT_EQ(a.Standings[i].Id, b.Standings[i].Id);
    EXPECT_DOUBLE_EQ(a.Standings[i].PointsPerMatch, b.Standings[i].PointsPerMatch);
    EXPECT_DOUBLE_EQ(a.Standings[i].Ci95, b.Standings[i].Ci95);
  }
}

TEST(Standings, LeaveOutMatchesWithProgramsOffTheHill) {
  std::vector<THillMatch> matches = ThreeProgramMatches();
  matches.push_back(Played(99, 20, 0, 0, 5));  // 99 is not on the hill
  matches.push_back(Played(20, 10, 7, 5, 0));  // beyond the matches per pairing
  // Two matches a pairing leave the indexes 0 and 1, so index 7 is out. Both extra matches are
  // wins for 20: if they counted, it would have 9 points from 6 matches, 1.5 each, and pass 30
  // with its 1.25.
  const THillRanking r = RankHill(Small(20, 2), {10, 20, 30}, matches);
  EXPECT_EQ(r.Standings[2].Id, 20);
  EXPECT_EQ(r.Standings[2].Matches, 4u);
}

TEST(Standings, PushOffTheLowestAndCountTheRestAgain) {
  // With room for two, 20 goes as the lowest with 3 points from 4 matches. Its matches must then
  // leave the averages of the others too: 10 falls from 2.0 to 1.0 and 30 from 1.25 to 1.0.
  const THillRanking r = RankHill(Small(2, 2), {10, 20, 30}, ThreeProgramMatches());
  ASSERT_EQ(r.PushedOff, std::vector<int64_t>{20});
  ASSERT_EQ(r.Standings.size(), 2u);
  // Without 20, 10 and 30 tied twice: one point a match each, the older first.
  EXPECT_EQ(r.Standings[0].Id, 10);
  EXPECT_EQ(r.Standings[1].Id, 30);
  EXPECT_DOUBLE_EQ(r.Standings[0].PointsPerMatch, 1.0);
  EXPECT_EQ(r.Standings[1].Matches, 2u);
  // One cell for each direction of the one pair that is left.
  EXPECT_EQ(r.Matrix.size(), 2u);
}

// A hill made by an older version stored many matches of each pair, all
// replays of the two player orders; with equal gaps only those two count.
TEST(Standings, WithEqualGapsCountEachPlayerOrderOnce) {
  THillSettings equal = Small(20, 100);
  equal.Placement = TPlacement::Equal;
  std::vector<THillMatch> matches;
  // Player 10 wins all 100, so the average is 3.0 however many are counted, and the number of
  // matches is what shows the cut to two.
  for (uint32_t i = 0; i < 100; ++i) matches.push_back(Played(10, 20, i, 1, 0));
  const THillRanking r = RankHill(equal, {10, 20}, matches);
  ASSERT_EQ(r.Standings.size(), 2u);
  EXPECT_EQ(r.Standings[0].Id, 10);
  EXPECT_EQ(r.Standings[0].Matches, 2u);
  EXPECT_DOUBLE_EQ(r.Standings[0].PointsPerMatch, 3.0);
  EXPECT_EQ(r.Standings[0].Ci95, 0.0);  // exact: every match the pair can play
  // The same matches under random placement all count, so the cut comes from the placement and not
  // from the matches.
  EXPECT_EQ(RankHill(Small(20, 100), {10, 20}, matches).Standings[0].Matches, 100u);
}

// A program alone is ranked first on no matches, and a hill without members gives empty standings.
TEST(Standings, OfOneProgramHaveNoMatches) {
  const THillRanking r = RankHill(Small(20, 2), {5}, {});
  ASSERT_EQ(r.Standings.size(), 1u);
  EXPECT_EQ(r.Standings[0].Rank, 1);
  EXPECT_EQ(r.Standings[0].Matches, 0u);
  EXPECT_TRUE(RankHill(Small(20, 2), {}, {}).Standings.empty());
}

// Fields are moved away from what Small gives before the round trip, so that one forgotten by the
// writer or the reader would show as a difference.
TEST(Settings, RoundTripAndRefuseDamage) {
  THillSettings s = Small(7, 3);
  s.Options.Exe = false;
  s.Options.Limit = 0;
  s.Placement = TPlacement::Equal;
  s.MinGap = 7;
  // The largest seed needs all 64 bits; it would not survive a trip through a double.
  s.Seed = UINT64_MAX;
  THillSettings back;
  ASSERT_TRUE(SettingsFromJson(SettingsJson(s), back));
  EXPECT_EQ(back, s);
  EXPECT_EQ(SettingsJson(s)["placement"], "equal");
  // One damage a row, with null meaning that the key is taken out and not set to null. The list is
  // a vector of pairs because keys repeat. A missing min_gap is refused here because placement is
  // still present.
  for (const auto& [key, value] : std::vector<std::pair<const char*, nlohmann::json>>{
           {"limit", 256}, {"dub", nullptr}, {"placement", "nowhere"}, {"placement", 1}, {"min_gap", -1},
           {"min_gap", 80001}, {"min_gap", nullptr}, {"older_version", "yes"}}) {
    nlohmann::json damaged = SettingsJson(s);
    if (value.is_null()) {
      damaged.erase(key);
    } else {
      damaged[key] = value;
    }
    EXPECT_FALSE(SettingsFromJson(damaged, back)) << damaged.dump();
  }
  // A hill needs room for at least two programs and at least one match a pairing.
  EXPECT_NE(SettingsProblem(Small(1, 3)), "");
  EXPECT_NE(SettingsProblem(Small(5, 0)), "");
  EXPECT_EQ(SettingsProblem(Small(5, 1)), "");
}

// Settings stored before the placement was one are an older version's:
// equal gaps, as all of its matches had.
TEST(Settings, WithoutAPlacementAreAnOlderVersionsWithEqualGaps) {
  nlohmann::json old = SettingsJson(Small(7, 3));
  for (const char* key : {"placement", "min_gap", "older_version"}) old.erase(key);
  THillSettings read;
  // The settings read into start with the default placement, Random, so Equal below has to come
  // from the reader.
  ASSERT_TRUE(SettingsFromJson(old, read));
  EXPECT_EQ(read.Placement, TPlacement::Equal);
  EXPECT_TRUE(read.OlderVersion);
  // The mark is written out again, so the settings are still known as an older version's after
  // they are stored anew.
  EXPECT_EQ(SettingsJson(read)["older_version"], true);
  EXPECT_FALSE(Small(7, 3).OlderVersion);
}

// The least gap two of the largest programs keep, going round the memory
// both ways: (80000 - 2 * 32768) / 2.
TEST(Settings, RefuseALeastGapTheLargestProgramsCannotKeep) {
  THillSettings s = Small(5, 1);
  s.MinGap = 7232;
  EXPECT_EQ(SettingsProblem(s), "");
  TTournament t;
  t.Mode = TTourMode::Benchmark;
  t.Programs.push_back({"a", std::vector<int32_t>(MaxProgramCells, 0)});
  t.Benchmarks.push_back({"b", std::vector<int32_t>(MaxProgramCells, 0)});
  // The tournament must accept the largest gap the settings accept, or a hill could start with
  // settings under which its largest programs cannot meet.
  t.MinGap = s.MinGap;
  EXPECT_TRUE(CheckTournament(t).Ok) << CheckTournament(t).Message;
  // One more is too much: 65536 cells and two gaps of 7233 make 80002.
  s.MinGap = 7233;
  EXPECT_NE(SettingsProblem(s).find("--min-gap"), std::string::npos);
}

// The callback tells which options were given. A difference in any other setting is not reported,
// so a hill can be started again without repeating its options. The text names the option with the
// stored value in brackets, not the new one.
TEST(Settings, AChangeIsNamedOnlyWhenItsOptionIsGiven) {
  THillSettings stored = Small(5, 3);
  stored.Placement = TPlacement::Equal;
  stored.OlderVersion = true;
  THillSettings given = stored;
  given.Placement = TPlacement::Random;
  given.Size = 6;
  const auto all = [](std::string_view) { return true; };
  EXPECT_EQ(ChangedSetting(stored, stored, all), "");
  // Size and placement both differ here, and just the size is named: one change is reported at a
  // time.
  EXPECT_EQ(ChangedSetting(stored, given, all), "--size (5)");
  EXPECT_EQ(ChangedSetting(stored, given, [](std::string_view o) { return o == "--placement"; }),
            "--placement (equal, as a hill made by an older version)");
  // The option given has not changed and the changed ones were not given, so there is nothing to
  // report.
  EXPECT_EQ(ChangedSetting(stored, given, [](std::string_view o) { return o == "--dub"; }), "");
  given = stored;
  given.MinGap = 50;
  EXPECT_EQ(ChangedSetting(stored, given, all), "--min-gap (100)");
}

}  // namespace
}  // namespace kv::hill
