#include "hillserver.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <ctime>
#include <iostream>

#include "codec.h"
#include "guard.h"
#include "disasm.h"
#include "imageformat.h"
#include "pages.h"
#include "placement.h"
#include "readfile.h"
#include "tournament.h"

namespace kv::hill {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The matches a program page and its API list show at most.
constexpr size_t MatchListLimit = 500;

std::string JsonBody(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

TResponse Json(int status, const json& value) {
  TResponse r;
  r.Status = status;
  r.ContentType = "application/json";
  r.Body = JsonBody(value);
  return r;
}

// The server's own pages carry no script and load nothing from elsewhere;
// the policy says so to the browser, so that a name that slipped through
// the escaping still could not run. Only the arena's files (served as they
// are) run scripts, in their frame.
constexpr const char* PagePolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src 'self'; frame-src 'self'; form-action 'self'; "
    "base-uri 'none'";

TResponse Html(int status, std::string body) {
  TResponse r;
  r.Status = status;
  r.Body = std::move(body);
  r.Headers.emplace_back("Content-Security-Policy", PagePolicy);
  return r;
}

// A refusal for too many requests says when to try again.
TResponse WithRetry(TResponse r) {
  if (r.Status == 429) r.Headers.emplace_back("Retry-After", "60");
  return r;
}

bool IsApi(const std::string& path) { return path == "/api" || path.rfind("/api/", 0) == 0; }

// An error in the form of the part of the site it is for.
TResponse Error(const TRequest& request, int status, const std::string& message) {
  if (IsApi(request.Path)) return Json(status, {{"error", message}});
  return Html(status, ErrorPage(status, message));
}

std::vector<std::string> Segments(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 1;
  while (i <= path.size()) {
    const size_t j = std::min(path.find('/', i), path.size());
    parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  if (!parts.empty() && parts.back().empty()) parts.pop_back();  // a trailing slash
  return parts;
}

// An id in a path: 1 to 18 digits.
// The token of an "Authorization: Bearer TOKEN" header, the scheme's name
// matched in any letter case as HTTP has it; "" without one.
std::string BearerToken(const TRequest& request) {
  const auto auth = request.Headers.find("authorization");
  if (auth == request.Headers.end()) return "";
  const std::string& value = auth->second;
  const size_t space = value.find(' ');
  if (space != 6) return "";
  for (size_t i = 0; i < 6; ++i)
    if (std::tolower(static_cast<unsigned char>(value[i])) != "bearer"[i]) return "";
  const size_t first = value.find_first_not_of(" \t", space);
  if (first == std::string::npos) return "";
  return value.substr(first, value.find_last_not_of(" \t") + 1 - first);
}

std::optional<int64_t> IdOf(const std::string& text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t id = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size() || id <= 0) return std::nullopt;
  return id;
}

// The ?before= of a page of matches: none is the newest page; nothing when
// it is not an id.
std::optional<int64_t> BeforeOf(const TRequest& request) {
  const auto it = request.Query.find("before");
  if (it == request.Query.end()) return INT64_MAX;
  return IdOf(it->second);
}

json WarningsJson(const std::vector<TWarning>& warnings) {
  json out = json::array();
  for (const TWarning& w : warnings) out.push_back({{"line", w.Line}, {"column", w.Column}, {"message", w.Message}});
  return out;
}

json Number(const std::optional<THillStanding>& s, double THillStanding::* field) {
  return s ? json((*s).*field) : json(nullptr);
}

std::string MimeType(const std::string& name) {
  const auto ends = [&](const char* ext) {
    const std::string e(ext);
    return name.size() >= e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript";
  if (ends(".wasm")) return "application/wasm";
  if (ends(".css")) return "text/css";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

// A file name of the page folder: letters, digits, '.', '_' and '-', not
// starting with a dot, so neither ".." nor any other folder can be named.
bool IsPageFileName(const std::string& name) {
  if (name.empty() || name.size() > 100 || name[0] == '.') return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '_' || c == '-';
  });
}

// The address submissions are counted by.
std::string ClientAddress(const TRequest& request, bool behindProxy) {
  if (!behindProxy) return request.Remote;
  const auto it = request.Headers.find("x-forwarded-for");
  if (it == request.Headers.end()) return request.Remote;
  std::string last = it->second.substr(it->second.rfind(',') == std::string::npos ? 0 : it->second.rfind(',') + 1);
  last.erase(0, last.find_first_not_of(' '));
  last.erase(last.find_last_not_of(' ') + 1);
  return last.empty() || last.size() > 64 ? request.Remote : last;
}

}  // namespace

THill::THill(THillStore& store, const THillSettings& settings, const THillOptions& options)
    : Store(store), Settings(settings), Options(options) {}

THill::~THill() { Stop(); }

void THill::Start() {
  if (Worker.joinable()) return;
  Stopping = false;
  Worker = std::thread([this] { Work(); });
}

void THill::Stop() {
  {
    std::lock_guard lock(WakeMutex);
    Stopping = true;
    Cancel = true;
  }
  Wake.notify_all();
  if (Worker.joinable()) Worker.join();
}

bool THill::WaitIdle(std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  while (Clock::now() < until) {
    bool playing;
    {
      std::lock_guard lock(StatusMutex);
      playing = Playing.has_value();
    }
    if (!playing && Store.QueueLength() == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// ---- the worker ----

void THill::Work() {
  while (!Stopping) {
    std::vector<TStoredProgram> queue = Store.Queue(true);
    if (queue.empty()) {
      std::unique_lock lock(WakeMutex);
      Wake.wait_for(lock, std::chrono::seconds(1), [this] { return Stopping.load() || Submitted; });
      Submitted = false;
      continue;
    }
    Evaluate(NextInTurn(queue));
  }
}

const TStoredProgram& THill::NextInTurn(const std::vector<TStoredProgram>& queue) {
  std::lock_guard lock(TurnMutex);
  const auto addressOf = [&](int64_t id) {
    const auto it = QueuedFrom.find(id);
    return it == QueuedFrom.end() ? std::string() : it->second;
  };
  // The queue is oldest first, so the first program of the address with
  // the oldest turn is that address's oldest.
  const TStoredProgram* next = nullptr;
  uint64_t nextTurn = 0;
  std::map<std::string, uint64_t> waiting;
  for (const TStoredProgram& p : queue) {
    const std::string address = addressOf(p.Id);
    const auto last = LastTurn.find(address);
    const uint64_t turn = last == LastTurn.end() ? 0 : last->second;
    waiting.emplace(address, turn);
    if (!next || turn < nextTurn) {
      next = &p;
      nextTurn = turn;
    }
  }
  // Addresses with nothing queued are forgotten: one that comes back waits
  // its turn like a new one.
  waiting[addressOf(next->Id)] = ++Turns;
  LastTurn = std::move(waiting);
  return *next;
}

void THill::Evaluate(const TStoredProgram& program) {
  Cancel = Stopping.load();
  const THillProgram submission{program.Id, program.Name, program.Cells};
  std::vector<THillProgram> opponents;
  for (TStoredProgram& p : Store.Ranked(true)) opponents.push_back({p.Id, p.Name, std::move(p.Cells)});
  const uint64_t seed = EvaluationSeed(Settings.Seed, program.Id);
  const TTournament tournament = EvaluationTournament(Settings, submission, opponents, seed, Options.Threads);
  {
    std::lock_guard lock(StatusMutex);
    Playing = TPlaying{program.Id, program.Name, 0, opponents.empty() ? 0 : PlannedMatches(tournament)};
  }
  TTourControl control;
  control.Cancel = &Cancel;
  control.Progress = [this](uint64_t done, uint64_t) {
    std::lock_guard lock(StatusMutex);
    if (Playing) Playing->Done = done;
  };
  const TEvaluation evaluation = PlayEvaluation(tournament, program.Id, opponents, control);
  ++Played;
  if (evaluation.Fate == TFate::Unplayable)
    std::cerr << "kravlon-hill: program " << program.Id << " cannot be played (" << evaluation.Problem
              << "): it leaves the hill without matches\n";
  // A database that does not take the end (a full disk, a file become
  // read-only) is tried again with the evaluation as played, after a pause
  // that doubles up to the cap: playing it again would cost a core for
  // nothing, and a log line every few seconds would bury the first.
  std::chrono::milliseconds pause = Options.BackoffFirst;
  bool told = false;
  while (evaluation.Fate != TFate::Again && !Stopping) {
    const TKeptEnd kept = [&] {
      std::lock_guard change(ChangeMutex);
      return KeepEnd(program, seed, evaluation);
    }();
    if (kept.Kind != TKept::Failed) {
      if (told)
        std::cerr << "kravlon-hill: the database takes writes again: the evaluation of program " << program.Id
                  << " is kept\n";
      std::lock_guard lock(TurnMutex);
      QueuedFrom.erase(program.Id);
      break;
    }
    if (!told)
      std::cerr << "kravlon-hill: cannot keep the evaluation of program " << program.Id << ": " << kept.Message
                << "; the write is tried again after a pause growing to "
                << std::chrono::duration_cast<std::chrono::seconds>(Options.BackoffCap).count() << " s\n";
    told = true;
    std::unique_lock lock(WakeMutex);
    Wake.wait_for(lock, pause, [this] { return Stopping.load(); });
    pause = std::min(pause * 2, Options.BackoffCap);
  }
  {
    std::lock_guard lock(StatusMutex);
    Playing.reset();
  }
}

TKeptEnd THill::KeepEnd(const TStoredProgram& program, uint64_t seed, const TEvaluation& evaluation) {
  // The hill as it is now: a program may have been withdrawn meanwhile.
  std::vector<int64_t> members;
  for (const TStoredProgram& p : Store.Ranked()) members.push_back(p.Id);
  std::vector<THillMatch> stored = Store.MatchesAmong(members);
  TEvaluationEnd end;
  end.Program = program.Id;
  end.Seed = seed;
  end.Matches = evaluation.Matches;
  end.Ranking = RankAfter(Settings, evaluation, program.Id, std::move(members), std::move(stored));
  return Store.FinishEvaluation(end);
}

// ---- submissions and withdrawals ----

bool THill::TakeSubmitSlot(const std::string& address) {
  if (address.empty()) return true;
  std::lock_guard lock(LimitMutex);
  const auto now = Clock::now();
  auto& times = Submits[address];
  while (!times.empty() && now - times.front() >= std::chrono::minutes(1)) times.pop_front();
  if (times.size() >= Options.SubmitLimit) return false;
  times.push_back(now);
  // Addresses whose minute is over are forgotten, so the map stays small.
  if (Submits.size() > 10000)
    std::erase_if(Submits, [&](const auto& kv) { return kv.second.empty() || now - kv.second.back() >= std::chrono::minutes(1); });
  return true;
}

TSubmitOutcome PrepareProgram(const TSubmission& submission, TNewProgram& p) {
  TSubmitOutcome out;
  TAccepted accepted = CheckSubmission(submission);
  if (!accepted.Ok) {
    out.Status = accepted.TooBig ? 413 : 400;
    out.Error = accepted.Error;
    return out;
  }
  const std::optional<std::string> token = RandomBytes(32), salt = RandomBytes(16);
  if (!token || !salt) {
    out.Status = 500;
    out.Error = "the system gives no random bytes for a token";
    return out;
  }
  p.Name = submission.Name;
  p.Author = submission.Author;
  p.FromImage = !submission.Source.has_value();
  p.Source = submission.Source.value_or("");
  p.Cells = std::move(accepted.Cells);
  p.Salt = *salt;
  out.Token = Hex(*token);
  p.TokenHash = TokenHash(*salt, out.Token);
  p.Submitted = static_cast<int64_t>(std::time(nullptr));
  out.Warnings = std::move(accepted.Warnings);
  return out;
}

std::string THill::SubmitLimitText() const {
  return "too many submissions from this address: at most " + std::to_string(Options.SubmitLimit) +
         " a minute, refused ones too";
}

TSubmitOutcome THill::Submit(const TSubmission& submission, const std::string& address) {
  // Every submission takes its slot before it is looked at: checking and
  // compiling is the work a flood of refused ones would cost.
  if (!TakeSubmitSlot(address)) {
    TSubmitOutcome refused;
    refused.Status = 429;
    refused.Error = SubmitLimitText();
    return refused;
  }
  return Admit(submission, address);
}

TSubmitOutcome THill::Admit(const TSubmission& submission, const std::string& address) {
  const auto refuse = [&](std::string error) {
    TSubmitOutcome refused;
    refused.Status = 429;
    refused.Error = std::move(error);
    return refused;
  };
  TNewProgram p;
  TSubmitOutcome out = PrepareProgram(submission, p);
  if (out.Status != 202) return out;
  {
    // The checks and the insert are one step, so that submissions at the
    // same moment cannot all pass a check only one of them may pass.
    std::lock_guard lock(TurnMutex);
    if (!address.empty()) {
      if (Store.QueueLength() >= Options.QueueLimit)
        return refuse("the queue is full (" + std::to_string(Options.QueueLimit) + " programs): try again later");
      const auto mine = std::count_if(QueuedFrom.begin(), QueuedFrom.end(),
                                      [&](const auto& queued) { return queued.second == address; });
      if (static_cast<size_t>(mine) >= Options.QueuePerAddress)
        return refuse("this address has " + std::to_string(mine) + " programs in the queue, at most " +
                      std::to_string(Options.QueuePerAddress) + ": try again when one has been played");
      if (Options.AuthorLimit > 0 && Store.PlacesOf(p.Author) >= Options.AuthorLimit)
        return refuse("the author holds " + std::to_string(Options.AuthorLimit) +
                      " places on the hill and in the queue, the most one author may hold: withdraw one first");
    }
    TResult<> kept;
    out.Id = Store.AddProgram(p, kept);
    if (!kept.Ok) {
      TSubmitOutcome failed;
      failed.Status = 500;
      failed.Error = kept.Message;
      return failed;
    }
    QueuedFrom[out.Id] = address;
  }
  {
    std::lock_guard lock(WakeMutex);
    Submitted = true;
  }
  Wake.notify_all();
  return out;
}

TWithdrawn THill::TakeOff(int64_t id, const std::optional<std::string>& removal) {
  std::vector<int64_t> rest;
  for (const TStoredProgram& p : Store.Ranked())
    if (p.Id != id) rest.push_back(p.Id);
  const THillRanking ranking = RankHill(Settings, rest, Store.MatchesAmong(rest));
  if (!Store.Withdraw(id, ranking, removal).Ok) return TWithdrawn::Failed;
  {
    std::lock_guard lock(StatusMutex);
    if (Playing && Playing->Id == id) Cancel = true;
  }
  std::lock_guard lock(TurnMutex);
  QueuedFrom.erase(id);
  return TWithdrawn::Withdrawn;
}

TWithdrawn THill::Withdraw(int64_t id, const std::string& token) {
  std::lock_guard change(ChangeMutex);
  const std::optional<TStoredProgram> program = Store.Program(id);
  if (!program) return TWithdrawn::NoProgram;
  if (token.empty() || !SameHash(TokenHash(program->Salt, token), program->TokenHash)) return TWithdrawn::WrongToken;
  if (program->State == "withdrawn") return TWithdrawn::Withdrawn;
  return TakeOff(id, std::nullopt);
}

TWithdrawn THill::Remove(int64_t id, const std::string& token, const std::string& reason) {
  std::lock_guard change(ChangeMutex);
  // Compared as hashes of one length, so the time taken tells nothing of
  // how much of the token was right.
  if (Options.OperatorToken.empty() || token.empty() ||
      !SameHash(TokenHash("operator", token), TokenHash("operator", Options.OperatorToken)))
    return TWithdrawn::WrongToken;
  const std::optional<TStoredProgram> program = Store.Program(id);
  if (!program) return TWithdrawn::NoProgram;
  if (program->Removal) return TWithdrawn::Withdrawn;
  return TakeOff(id, reason);
}

TResult<std::string> ReadOperatorToken(const std::string& path) {
  const std::string where = "cannot take the operator's token from \"" + path + "\": ";
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return TError{ErrnoKind(errno), where + std::strerror(errno)};
  if ((info.st_mode & 077) != 0)
    return TError{TErrorKind::Refused, where + "others than its owner may read or change it (chmod 600 it)"};
  TResult<std::string> file = ReadFileBytes(path, 4096, TOverLimit::Refuse);
  if (!file) return TError{file.Error().Kind, where + file.Error().Message};
  std::string token = file->substr(0, file->find('\n'));
  while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back()))) token.pop_back();
  while (!token.empty() && std::isspace(static_cast<unsigned char>(token.front()))) token.erase(0, 1);
  if (token.empty()) return TError{TErrorKind::Refused, where + "its first line is empty"};
  if (token.size() < 16) return TError{TErrorKind::Refused, where + "a token has at least 16 characters"};
  return token;
}

// ---- the values the API answers and the pages show ----

json THill::StandingsJson() {
  json rows = json::array();
  for (const TStoredProgram& p : Store.Ranked()) {
    if (!p.Standing) continue;
    rows.push_back({{"rank", p.Standing->Rank},
                    {"id", p.Id},
                    {"name", p.Name},
                    {"author", p.Author},
                    {"points_per_match", p.Standing->PointsPerMatch},
                    {"ci95", p.Standing->Ci95},
                    {"matches", p.Standing->Matches},
                    {"wins", p.Standing->Wins},
                    {"ties", p.Standing->Ties},
                    {"losses", p.Standing->Losses},
                    {"age", p.Age}});
  }
  return {{"settings", SettingsJson(Settings)}, {"standings", rows}};
}

json THill::HealthJson() {
  const bool database = Store.Settings().has_value();
  return {{"ok", database}, {"queue", Store.QueueLength()}, {"database", database}};
}

json THill::QueueJson() {
  json playing = nullptr;
  int64_t playingId = 0;
  {
    std::lock_guard lock(StatusMutex);
    if (Playing) {
      playingId = Playing->Id;
      playing = {{"id", Playing->Id}, {"name", Playing->Name}, {"done", Playing->Done}, {"total", Playing->Total}};
    }
  }
  json queued = json::array();
  for (const TStoredProgram& p : Store.Queue())
    if (p.Id != playingId) queued.push_back({{"id", p.Id}, {"name", p.Name}});
  return {{"playing", playing}, {"queued", queued}};
}

std::optional<json> THill::ProgramJson(int64_t id) {
  const std::optional<TStoredProgram> p = Store.Program(id);
  if (!p) return std::nullopt;
  std::string state = p->Removal ? "removed" : p->State;
  {
    std::lock_guard lock(StatusMutex);
    if (state == "queued" && Playing && Playing->Id == id) state = "playing";
  }
  json row = json::array();
  if (p->State == "ranked") {
    for (const auto& [cell, name] : Store.MatrixRow(id)) {
      row.push_back({{"opponent", cell.Opponent},
                     {"name", name},
                     {"points", cell.Points},
                     {"matches", cell.Matches},
                     {"points_per_match", cell.Matches ? cell.Points / static_cast<double>(cell.Matches) : 0.0}});
    }
  }
  const auto& s = p->Standing;
  return json{{"id", p->Id},
              {"name", p->Name},
              {"author", p->Author},
              {"state", state},
              {"rank", s ? json(s->Rank) : json(nullptr)},
              {"points_per_match", Number(s, &THillStanding::PointsPerMatch)},
              {"ci95", Number(s, &THillStanding::Ci95)},
              {"matches", s ? json(s->Matches) : json(0)},
              {"age", p->Age},
              {"submitted", p->Submitted},
              {"cells", p->Cells.size()},
              {"source", p->FromImage ? Disassemble(p->Cells, {.Labels = true, .Title = p->Name}) : p->Source},
              {"from_image", p->FromImage},
              {"removal", p->Removal ? json(*p->Removal) : json(nullptr)},
              {"row", row}};
}

std::optional<json> THill::ProgramMatchesJson(int64_t id, int64_t before) {
  if (!Store.Program(id)) return std::nullopt;
  const std::vector<TStoredMatch> list = Store.MatchesOf(id, MatchListLimit + 1, before);
  json matches = json::array();
  for (size_t i = 0; i < list.size() && i < MatchListLimit; ++i) {
    const TStoredMatch& sm = list[i];
    const THillMatch& m = sm.Match;
    const int pcs[2] = {m.LivePCs0, m.LivePCs1};
    matches.push_back({{"id", m.Id},
                       {"players", {{{"id", m.Player0}, {"name", sm.Name0}}, {{"id", m.Player1}, {"name", sm.Name1}}}},
                       {"start", m.Positions[0]},
                       {"positions", m.Positions},
                       {"rounds", m.Rounds},
                       {"live_pcs", {m.LivePCs0, m.LivePCs1}},
                       {"points", MatchPoints(pcs)}});
  }
  json page{{"id", id}, {"matches", matches}, {"more", list.size() > MatchListLimit}};
  if (list.size() > MatchListLimit) page["next"] = list[MatchListLimit - 1].Match.Id;
  return page;
}

std::optional<json> THill::MatchJson(int64_t id) {
  const std::optional<TStoredMatch> sm = Store.Match(id);
  if (!sm) return std::nullopt;
  const THillMatch& m = sm->Match;
  json players = json::array();
  for (int64_t pid : {m.Player0, m.Player1}) {
    const std::optional<TStoredProgram> p = Store.Program(pid);
    players.push_back({{"id", pid}, {"name", p ? p->Name : ""}, {"image", p ? Base64(BytesFromCells(p->Cells)) : ""}});
  }
  const int pcs[2] = {m.LivePCs0, m.LivePCs1};
  return json{{"id", m.Id},
              {"evaluation", sm->Evaluation},
              {"index", m.Index},
              {"players", players},
              {"start", m.Positions[0]},
              {"positions", m.Positions},
              {"placement", PlacementWord(Settings.Placement)},
              {"dub", Settings.Options.Dub},
              {"exe", Settings.Options.Exe},
              {"limit", Settings.Options.Limit},
              {"max_rounds", Settings.MaxRounds},
              {"rounds", m.Rounds},
              {"live_pcs", {m.LivePCs0, m.LivePCs1}},
              {"points", MatchPoints(pcs)}};
}

// ---- the routes ----

namespace {

// What a resource's data function gives for a request: the data, or the
// status and reason of a refusal. The API answers it as JSON, a page shows
// it.
struct TAnswer {
  int Status = 200;
  json Value;         // the data, when Status < 400
  std::string Error;  // why not, when Status >= 400
};

TAnswer Refusal(int status, std::string error) { return {status, nullptr, std::move(error)}; }

using TRender = std::string (*)(const json&);

TResponse AsJson(const TAnswer& answer) {
  if (answer.Status >= 400) return WithRetry(Json(answer.Status, {{"error", answer.Error}}));
  if (answer.Status != 204) return Json(answer.Status, answer.Value);
  TResponse r;
  r.Status = 204;
  r.ContentType.clear();
  return r;
}

// A page answers 200 for whatever the API answers with another success.
TResponse AsPage(const TAnswer& answer, TRender render) {
  if (answer.Status >= 400) return WithRetry(Html(answer.Status, ErrorPage(answer.Status, answer.Error)));
  return Html(200, render(answer.Value));
}

// The one mapping of a withdrawal to what the API and the program page answer.
TAnswer WithdrawalAnswer(TWithdrawn withdrawn, int64_t id) {
  switch (withdrawn) {
    case TWithdrawn::Withdrawn: return {204, {{"id", id}}, ""};
    case TWithdrawn::NoProgram: return Refusal(404, "no such program");
    case TWithdrawn::WrongToken: return Refusal(403, "the token does not withdraw this program");
    case TWithdrawn::Failed: break;
  }
  return Refusal(500, "the database did not take the withdrawal");
}

// The pages of the routes, each shown from its resource's data.
std::string ProgramPageOf(const json& v) { return ProgramPage(v["program"], v["matches"]); }
std::string MatchPageOf(const json& m) { return MatchPage(m, "/arena/index.html#" + ArenaFragment(m) + "&arena"); }
std::string SubmitPageOf(const json&) { return SubmitPage(); }
std::string WithdrawnPageOf(const json& v) { return WithdrawnPage(v["id"].get<int64_t>()); }

// A route's pattern against a path's segments: "{...}" takes any one
// segment, which goes to arg.
bool Matches(const std::vector<std::string>& pattern, const std::vector<std::string>& path, std::string& arg) {
  if (pattern.size() != path.size()) return false;
  for (size_t k = 0; k < pattern.size(); ++k) {
    if (pattern[k].starts_with('{')) {
      arg = path[k];
    } else if (pattern[k] != path[k]) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The handlers of the route table, with the THill they answer for. The
// data functions make what a JSON route answers and its page shows.
struct THill::TRoutes {
  using TData = TAnswer (*)(THill&, const TRequest&, const std::string& arg);
  using THandler = TResponse (*)(THill&, const TRequest&, const std::string& arg);

  template <TData Data>
  static TResponse Api(THill& hill, const TRequest& request, const std::string& arg) {
    return AsJson(Data(hill, request, arg));
  }
  template <TData Data, TRender Render>
  static TResponse Page(THill& hill, const TRequest& request, const std::string& arg) {
    return AsPage(Data(hill, request, arg), Render);
  }

  static TAnswer Standings(THill& hill, const TRequest&, const std::string&) { return {200, hill.StandingsJson(), ""}; }
  static TAnswer Queue(THill& hill, const TRequest&, const std::string&) { return {200, hill.QueueJson(), ""}; }
  static TAnswer Nothing(THill&, const TRequest&, const std::string&) { return {}; }
  // A hill whose database does not answer is unwell: 503 with the same JSON.
  static TResponse Health(THill& hill, const TRequest&, const std::string&) {
    const json health = hill.HealthJson();
    return Json(health["ok"].get<bool>() ? 200 : 503, health);
  }

  static TAnswer Program(THill& hill, const TRequest&, const std::string& arg) {
    const std::optional<int64_t> id = IdOf(arg);
    const auto program = id ? hill.ProgramJson(*id) : std::nullopt;
    return program ? TAnswer{200, *program, ""} : Refusal(404, "no such program");
  }

  static TAnswer ProgramMatches(THill& hill, const TRequest& request, const std::string& arg) {
    const std::optional<int64_t> before = BeforeOf(request);
    if (!before) return Refusal(400, "\"before\" is not a match id");
    const std::optional<int64_t> id = IdOf(arg);
    const auto matches = id ? hill.ProgramMatchesJson(*id, *before) : std::nullopt;
    return matches ? TAnswer{200, *matches, ""} : Refusal(404, "no such program");
  }

  // A program's page shows the program and a page of its matches.
  static TAnswer ProgramWithMatches(THill& hill, const TRequest& request, const std::string& arg) {
    TAnswer program = Program(hill, request, arg);
    if (program.Status != 200) return program;
    TAnswer matches = ProgramMatches(hill, request, arg);
    if (matches.Status != 200) return matches;
    return {200, {{"program", std::move(program.Value)}, {"matches", std::move(matches.Value)}}, ""};
  }

  static TAnswer Match(THill& hill, const TRequest&, const std::string& arg) {
    const std::optional<int64_t> id = IdOf(arg);
    const auto match = id ? hill.MatchJson(*id) : std::nullopt;
    return match ? TAnswer{200, *match, ""} : Refusal(404, "no such match");
  }

  // A request of a submit route takes its slot of the rate limit before
  // its body is read, so that bodies refused for their form count too.
  static std::optional<TAnswer> OverSubmitLimit(THill& hill, const TRequest& request) {
    if (hill.TakeSubmitSlot(ClientAddress(request, hill.Options.BehindProxy))) return std::nullopt;
    return Refusal(429, hill.SubmitLimitText());
  }

  static TAnswer Submitted(THill& hill, const TRequest& request, const TSubmission& submission) {
    const TSubmitOutcome out = hill.Admit(submission, ClientAddress(request, hill.Options.BehindProxy));
    if (out.Status != 202) return Refusal(out.Status, out.Error);
    return {202, {{"id", out.Id}, {"token", out.Token}, {"warnings", WarningsJson(out.Warnings)}}, ""};
  }

  // POST /api/programs: a JSON object with "name", "author" and a "source"
  // or an "image" in base64.
  static TAnswer SubmitJson(THill& hill, const TRequest& request, const std::string&) {
    if (auto over = OverSubmitLimit(hill, request)) return *over;
    const json body = json::parse(request.Body, nullptr, false);
    if (!body.is_object()) return Refusal(400, "the body is not a JSON object");
    const auto text = [&](const char* key) -> std::optional<std::string> {
      const auto it = body.find(key);
      if (it == body.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    TSubmission submission;
    const auto name = text("name"), author = text("author");
    if (!name || !author) return Refusal(400, "a submission needs a \"name\" and an \"author\" as text");
    submission.Name = *name;
    submission.Author = *author;
    submission.Source = text("source");
    if (const auto image = text("image")) {
      submission.Image = FromBase64(*image);
      if (!submission.Image) return Refusal(400, "the \"image\" is not base64");
    }
    if (body.contains("source") && !submission.Source) return Refusal(400, "the \"source\" is not text");
    if (body.contains("image") && !body["image"].is_string()) return Refusal(400, "the \"image\" is not text");
    return Submitted(hill, request, submission);
  }

  // POST /submit: the submit page's form.
  static TAnswer SubmitForm(THill& hill, const TRequest& request, const std::string&) {
    if (auto over = OverSubmitLimit(hill, request)) return *over;
    const auto field = [&](const char* key) {
      const auto it = request.Form.find(key);
      return it == request.Form.end() ? std::string() : it->second;
    };
    return Submitted(hill, request, {field("name"), field("author"), field("source"), std::nullopt});
  }

  // DELETE /api/programs/ID with the token as "Authorization: Bearer ...".
  static TAnswer WithdrawByHeader(THill& hill, const TRequest& request, const std::string& arg) {
    const std::optional<int64_t> id = IdOf(arg);
    if (!id) return Refusal(404, "no such program");
    return WithdrawalAnswer(hill.Withdraw(*id, BearerToken(request)), *id);
  }

  // POST /programs/ID/withdraw: the program page's form, field "token".
  static TAnswer WithdrawByForm(THill& hill, const TRequest& request, const std::string& arg) {
    const std::optional<int64_t> id = IdOf(arg);
    if (!id) return Refusal(404, "no such program");
    const auto token = request.Form.find("token");
    return WithdrawalAnswer(hill.Withdraw(*id, token == request.Form.end() ? "" : token->second), *id);
  }

  // POST /api/programs/ID/remove: the operator takes a program off the hill
  // and out of the queue, with "Authorization: Bearer" and the operator's
  // token; the body may give a "reason", shown on the program's page.
  static TAnswer RemoveByOperator(THill& hill, const TRequest& request, const std::string& arg) {
    const std::optional<int64_t> id = IdOf(arg);
    if (!id) return Refusal(404, "no such program");
    const std::string token = BearerToken(request);
    std::string reason = "removed by the hill's operator";
    if (!request.Body.empty()) {
      const json body = json::parse(request.Body, nullptr, false);
      if (!body.is_object()) return Refusal(400, "the body is not a JSON object");
      if (body.contains("reason")) {
        if (!body["reason"].is_string()) return Refusal(400, "the \"reason\" is not text");
        reason = body["reason"].get<std::string>();
        if (std::string problem = ReasonProblem(reason); !problem.empty()) return Refusal(400, problem);
      }
    }
    switch (hill.Remove(*id, token, reason)) {
      case TWithdrawn::Withdrawn: break;
      case TWithdrawn::NoProgram: return Refusal(404, "no such program");
      case TWithdrawn::WrongToken:
        return Refusal(403, hill.Options.OperatorToken.empty()
                                ? "this hill has no operator (kravlon-hill --operator-token-file)"
                                : "the operator's token is needed to remove a program");
      case TWithdrawn::Failed: return Refusal(500, "the database did not take the removal");
    }
    const std::optional<json> program = hill.ProgramJson(*id);
    return {200, {{"id", *id}, {"state", "removed"}, {"removal", program ? (*program)["removal"] : json(reason)}}, ""};
  }

  // The browser arena's files, by plain names from the page folder only.
  static TResponse ArenaFile(THill& hill, const TRequest& request, const std::string& arg) {
    // The page's scripts are named relative to its folder.
    if (request.Path == "/arena") {
      TResponse r = Html(301, ErrorPage(301, "the arena is at /arena/"));
      r.Headers.emplace_back("Location", "/arena/");
      return r;
    }
    const auto missing = [] { return Html(404, ErrorPage(404, "no such file of the arena")); };
    const std::string name = arg.empty() ? "index.html" : arg;
    if (!IsPageFileName(name) || hill.Options.WebDir.empty() || !FileInFolder(hill.Options.WebDir, name))
      return missing();
    TResult<std::string> file = ReadFileBytes(hill.Options.WebDir + "/" + name, 64u << 20, TOverLimit::Refuse);
    if (!file) return missing();
    TResponse r;
    r.ContentType = MimeType(name);
    r.Body = std::move(*file);
    r.Headers.emplace_back("Cache-Control", "no-cache");
    return r;
  }

  struct TRoute {
    const char* Method;
    const char* Path;  // "{id}" or "{file}": any one segment, handed to the handler
    THandler Handler;
  };
  static const TRoute Table[];
};

const THill::TRoutes::TRoute THill::TRoutes::Table[] = {
    {"GET", "/", Page<Standings, StandingsPage>},
    {"GET", "/api/standings", Api<Standings>},
    {"GET", "/queue", Page<Queue, QueuePage>},
    {"GET", "/api/queue", Api<Queue>},
    {"GET", "/api/health", Health},
    {"GET", "/submit", Page<Nothing, SubmitPageOf>},
    {"POST", "/submit", Page<SubmitForm, SubmittedPage>},
    {"POST", "/api/programs", Api<SubmitJson>},
    {"GET", "/programs/{id}", Page<ProgramWithMatches, ProgramPageOf>},
    {"GET", "/api/programs/{id}", Api<Program>},
    {"GET", "/api/programs/{id}/matches", Api<ProgramMatches>},
    {"POST", "/programs/{id}/withdraw", Page<WithdrawByForm, WithdrawnPageOf>},
    {"DELETE", "/api/programs/{id}", Api<WithdrawByHeader>},
    {"POST", "/api/programs/{id}/remove", Api<RemoveByOperator>},
    {"GET", "/matches/{id}", Page<Match, MatchPageOf>},
    {"GET", "/api/matches/{id}", Api<Match>},
    {"GET", "/arena", ArenaFile},
    {"GET", "/arena/{file}", ArenaFile},
};

TResponse THill::Handle(const TRequest& request) {
  if (request.Path.empty() || request.Path[0] != '/') return Error(request, 400, "the address is not a path");
  const std::vector<std::string> path = Segments(request.Path);
  // HEAD is GET without the body, which the HTTP library leaves out.
  const std::string method = request.Method == "HEAD" ? "GET" : request.Method;
  static const std::vector<std::vector<std::string>> patterns = [] {
    std::vector<std::vector<std::string>> out;
    for (const TRoutes::TRoute& route : TRoutes::Table) out.push_back(Segments(route.Path));
    return out;
  }();
  std::string allow;  // the methods of the routes at this path
  for (size_t k = 0; k < patterns.size(); ++k) {
    const TRoutes::TRoute& route = TRoutes::Table[k];
    std::string arg;
    if (!Matches(patterns[k], path, arg)) continue;
    if (method == route.Method) return route.Handler(*this, request, arg);
    allow += (allow.empty() ? "" : ", ") + std::string(route.Method);
  }
  if (allow.empty()) return Error(request, 404, IsApi(request.Path) ? "no such address in the API" : "no such page");
  TResponse r = Error(request, 405, "this address takes " + allow + ", not " + request.Method);
  r.Headers.emplace_back("Allow", allow);
  return r;
}

}  // namespace kv::hill
