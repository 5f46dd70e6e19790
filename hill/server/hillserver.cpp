#include "hillserver.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>
#include <iostream>

#include "codec.h"
#include "disasm.h"
#include "imageformat.h"
#include "pages.h"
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
  const auto it = request.Form.find("before");
  if (it == request.Form.end()) return INT64_MAX;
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
    Evaluate(queue.front());
  }
}

bool THill::Evaluate(const TStoredProgram& program) {
  Cancel = Stopping.load();
  const THillProgram submission{program.Id, program.Name, program.Cells};
  std::vector<THillProgram> opponents;
  for (TStoredProgram& p : Store.Ranked(true)) opponents.push_back({p.Id, p.Name, std::move(p.Cells)});
  const uint64_t seed = EvaluationSeed(Settings.Seed, program.Id);
  const TTournament tournament = EvaluationTournament(Settings, submission, opponents, seed, Options.Threads);
  const TPlan plan = opponents.empty() ? TPlan() : PlanTournament(tournament);
  {
    std::lock_guard lock(StatusMutex);
    Playing = TPlaying{program.Id, program.Name, 0, plan.size()};
  }
  TResults results(plan);
  bool played = true;
  if (!plan.empty()) {
    TTourControl control;
    control.Cancel = &Cancel;
    control.Progress = [this](uint64_t done, uint64_t) {
      std::lock_guard lock(StatusMutex);
      if (Playing) Playing->Done = done;
    };
    played = RunTournament(tournament, plan, results, control);
  }
  // A match that cannot be set up (never for programs CheckSubmission
  // took) would fail again at every try: the program leaves the hill
  // without matches instead of blocking the queue.
  const bool unplayable = !played && !results.Error().empty();
  if (played || unplayable) {
    std::lock_guard change(ChangeMutex);
    TEvaluationEnd end;
    end.Program = program.Id;
    end.Seed = seed;
    end.Matches = EvaluationMatches(tournament, plan, results, program.Id, opponents);
    // The hill as it is now: a program may have been withdrawn meanwhile.
    std::vector<int64_t> members;
    for (const TStoredProgram& p : Store.Ranked()) members.push_back(p.Id);
    std::vector<THillMatch> matches = Store.MatchesAmong(members);
    matches.insert(matches.end(), end.Matches.begin(), end.Matches.end());
    if (unplayable) {
      end.Matches.clear();
      end.Ranking = RankHill(Settings, members, matches);
      end.Ranking.PushedOff.push_back(program.Id);
    } else {
      members.push_back(program.Id);
      end.Ranking = RankHill(Settings, members, matches);
    }
    const TResult<> kept = Store.FinishEvaluation(end);
    played = kept.Ok;
    if (!kept.Ok && kept.Message != NotQueuedMessage) {
      // The database did not take it (a full disk): the program stays
      // queued and is played again after a pause.
      std::cerr << "kravlon-hill: cannot keep the evaluation of program " << program.Id << ": " << kept.Message
                << "\n";
      std::unique_lock lock(WakeMutex);
      Wake.wait_for(lock, std::chrono::seconds(5), [this] { return Stopping.load(); });
    }
  }
  {
    std::lock_guard lock(StatusMutex);
    Playing.reset();
  }
  return played;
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

TSubmitOutcome THill::Submit(const TSubmission& submission, const std::string& address) {
  TNewProgram p;
  TSubmitOutcome out = PrepareProgram(submission, p);
  if (out.Status != 202) return out;
  const auto refuse = [&](std::string error) {
    TSubmitOutcome refused;
    refused.Status = 429;
    refused.Error = std::move(error);
    return refused;
  };
  if (!address.empty() && Store.QueueLength() >= Options.QueueLimit)
    return refuse("the queue is full (" + std::to_string(Options.QueueLimit) + " programs): try again later");
  if (!TakeSubmitSlot(address))
    return refuse("too many submissions from this address: at most " + std::to_string(Options.SubmitLimit) +
                  " a minute");
  TResult<> kept;
  out.Id = Store.AddProgram(p, kept);
  if (!kept.Ok) {
    TSubmitOutcome failed;
    failed.Status = 500;
    failed.Error = kept.Message;
    return failed;
  }
  {
    std::lock_guard lock(WakeMutex);
    Submitted = true;
  }
  Wake.notify_all();
  return out;
}

int THill::Withdraw(int64_t id, const std::string& token) {
  std::lock_guard change(ChangeMutex);
  const std::optional<TStoredProgram> program = Store.Program(id);
  if (!program) return 404;
  if (token.empty() || !SameHash(TokenHash(program->Salt, token), program->TokenHash)) return 403;
  if (program->State == "withdrawn") return 204;
  std::vector<int64_t> rest;
  for (const TStoredProgram& p : Store.Ranked())
    if (p.Id != id) rest.push_back(p.Id);
  const THillRanking ranking = RankHill(Settings, rest, Store.MatchesAmong(rest));
  if (!Store.Withdraw(id, ranking).Ok) return 500;
  {
    std::lock_guard lock(StatusMutex);
    if (Playing && Playing->Id == id) Cancel = true;
  }
  return 204;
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
  std::string state = p->State;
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
                       {"start", m.Start},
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
              {"start", m.Start},
              {"dub", Settings.Options.Dub},
              {"exe", Settings.Options.Exe},
              {"limit", Settings.Options.Limit},
              {"max_rounds", Settings.MaxRounds},
              {"rounds", m.Rounds},
              {"live_pcs", {m.LivePCs0, m.LivePCs1}},
              {"points", MatchPoints(pcs)}};
}

// ---- the routes ----

TResponse THill::Handle(const TRequest& request) {
  const std::vector<std::string> s = Segments(request.Path);
  const std::string& method = request.Method;
  const bool get = method == "GET" || method == "HEAD";
  // A route that exists for other methods answers 405 with them.
  const auto wrongMethod = [&](const char* allow) {
    TResponse r = Error(request, 405, "this address takes " + std::string(allow) + ", not " + method);
    r.Headers.emplace_back("Allow", allow);
    return r;
  };
  const auto notFound = [&](const std::string& what) { return Error(request, 404, what); };

  if (request.Path.empty() || request.Path[0] != '/') return Error(request, 400, "the address is not a path");

  if (s.empty()) {
    if (!get) return wrongMethod("GET");
    return Html(200, StandingsPage(StandingsJson()));
  }

  if (s[0] == "api") {
    if (s.size() == 2 && s[1] == "standings") return get ? Json(200, StandingsJson()) : wrongMethod("GET");
    if (s.size() == 2 && s[1] == "queue") return get ? Json(200, QueueJson()) : wrongMethod("GET");
    if (s.size() == 2 && s[1] == "programs") {
      if (method != "POST") return wrongMethod("POST");
      const json body = json::parse(request.Body, nullptr, false);
      if (!body.is_object()) return Json(400, {{"error", "the body is not a JSON object"}});
      const auto text = [&](const char* key) -> std::optional<std::string> {
        const auto it = body.find(key);
        if (it == body.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
      };
      TSubmission submission;
      const auto name = text("name"), author = text("author");
      if (!name || !author) return Json(400, {{"error", "a submission needs a \"name\" and an \"author\" as text"}});
      submission.Name = *name;
      submission.Author = *author;
      submission.Source = text("source");
      if (const auto image = text("image")) {
        submission.Image = FromBase64(*image);
        if (!submission.Image) return Json(400, {{"error", "the \"image\" is not base64"}});
      }
      if (body.contains("source") && !submission.Source)
        return Json(400, {{"error", "the \"source\" is not text"}});
      if (body.contains("image") && !body["image"].is_string())
        return Json(400, {{"error", "the \"image\" is not text"}});
      const TSubmitOutcome out = Submit(submission, ClientAddress(request, Options.BehindProxy));
      if (out.Status != 202) return WithRetry(Json(out.Status, {{"error", out.Error}}));
      return Json(202, {{"id", out.Id}, {"token", out.Token}, {"warnings", WarningsJson(out.Warnings)}});
    }
    if ((s.size() == 3 || s.size() == 4) && s[1] == "programs") {
      const std::optional<int64_t> id = IdOf(s[2]);
      if (s.size() == 4 && s[3] != "matches") return notFound("no such address");
      if (!id) return notFound("no such program");
      if (s.size() == 4) {
        if (!get) return wrongMethod("GET");
        const std::optional<int64_t> before = BeforeOf(request);
        if (!before) return Json(400, {{"error", "\"before\" is not a match id"}});
        const auto matches = ProgramMatchesJson(*id, *before);
        return matches ? Json(200, *matches) : notFound("no such program");
      }
      if (method == "DELETE") {
        std::string token;
        const auto auth = request.Headers.find("authorization");
        if (auth != request.Headers.end() && auth->second.rfind("Bearer ", 0) == 0) token = auth->second.substr(7);
        const int status = Withdraw(*id, token);
        if (status == 204) {
          TResponse r;
          r.Status = 204;
          r.ContentType.clear();
          return r;
        }
        if (status == 403) return Json(403, {{"error", "the token does not withdraw this program"}});
        if (status == 404) return notFound("no such program");
        return Json(500, {{"error", "the database did not take the withdrawal"}});
      }
      if (!get) return wrongMethod("GET, DELETE");
      const auto program = ProgramJson(*id);
      return program ? Json(200, *program) : notFound("no such program");
    }
    if (s.size() == 3 && s[1] == "matches") {
      if (!get) return wrongMethod("GET");
      const std::optional<int64_t> id = IdOf(s[2]);
      const auto match = id ? MatchJson(*id) : std::nullopt;
      return match ? Json(200, *match) : notFound("no such match");
    }
    return notFound("no such address in the API");
  }

  if (s[0] == "programs" && s.size() == 2) {
    if (!get) return wrongMethod("GET");
    const std::optional<int64_t> id = IdOf(s[1]);
    const auto program = id ? ProgramJson(*id) : std::nullopt;
    if (!program) return notFound("no such program");
    const std::optional<int64_t> before = BeforeOf(request);
    if (!before) return Html(400, ErrorPage(400, "\"before\" is not a match id"));
    return Html(200, ProgramPage(*program, *ProgramMatchesJson(*id, *before)));
  }
  if (s[0] == "programs" && s.size() == 3 && s[2] == "withdraw") {
    if (method != "POST") return wrongMethod("POST");
    const std::optional<int64_t> id = IdOf(s[1]);
    if (!id) return notFound("no such program");
    const auto token = request.Form.find("token");
    const int status = Withdraw(*id, token == request.Form.end() ? "" : token->second);
    if (status == 204) return Html(200, WithdrawnPage(*id));
    if (status == 403) return Html(403, ErrorPage(403, "the token does not withdraw this program"));
    if (status == 404) return notFound("no such program");
    return Html(500, ErrorPage(500, "the database did not take the withdrawal"));
  }
  if (s[0] == "matches" && s.size() == 2) {
    if (!get) return wrongMethod("GET");
    const std::optional<int64_t> id = IdOf(s[1]);
    const auto match = id ? MatchJson(*id) : std::nullopt;
    if (!match) return notFound("no such match");
    return Html(200, MatchPage(*match, "/arena/index.html#" + ArenaFragment(*match) + "&arena"));
  }
  if (s[0] == "queue" && s.size() == 1) return get ? Html(200, QueuePage(QueueJson())) : wrongMethod("GET");
  if (s[0] == "submit" && s.size() == 1) {
    if (get) return Html(200, SubmitPage());
    if (method != "POST") return wrongMethod("GET, POST");
    const auto field = [&](const char* key) {
      const auto it = request.Form.find(key);
      return it == request.Form.end() ? std::string() : it->second;
    };
    TSubmission submission{field("name"), field("author"), field("source"), std::nullopt};
    const TSubmitOutcome out = Submit(submission, ClientAddress(request, Options.BehindProxy));
    if (out.Status != 202) return WithRetry(Html(out.Status, ErrorPage(out.Status, out.Error)));
    return Html(200, SubmittedPage(out.Id, out.Token, out.Warnings));
  }
  if (s[0] == "arena") {
    if (!get) return wrongMethod("GET");
    // The page's scripts are named relative to its folder.
    if (request.Path == "/arena") {
      TResponse r = Html(301, ErrorPage(301, "the arena is at /arena/"));
      r.Headers.emplace_back("Location", "/arena/");
      return r;
    }
    const std::string name = s.size() == 1 ? "index.html" : s.size() == 2 ? s[1] : "";
    if (!IsPageFileName(name) || Options.WebDir.empty()) return notFound("no such file of the arena");
    TFileRead file = ReadRegularFile(Options.WebDir + "/" + name, 64u << 20, TOverLimit::Refuse);
    if (!file.Result.Ok) return notFound("no such file of the arena");
    TResponse r;
    r.ContentType = MimeType(name);
    r.Body = std::move(file.Bytes);
    r.Headers.emplace_back("Cache-Control", "no-cache");
    return r;
  }
  return notFound("no such page");
}

}  // namespace kv::hill
