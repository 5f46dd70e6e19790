// kravlon-hill: a hill of Kravlon programs on the web. Reads the command
// line, opens the database, checks the settings, puts --add programs on a
// new hill, then serves until SIGINT or SIGTERM.
#include <signal.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hillserver.h"
#include "http.h"
#include "optionbind.h"
#include "placement.h"
#include "program.h"
#include "readfile.h"
#include "store.h"
#include "submission.h"
#include "usage.h"

#ifndef KV_VERSION
#error "KV_VERSION must hold the project's version"
#endif
#ifndef KV_INSTALLED_WEB
#error "KV_INSTALLED_WEB must hold the page folder's path relative to the program's folder"
#endif

namespace {

using namespace kv::hill;

int Fail(const std::string& message) {
  std::cerr << "kravlon-hill: " << message << "\n";
  return kv::ExitFailed;
}

int Usage(const std::string& message) {
  std::cerr << "kravlon-hill: " << kv::Printable(message) << "\nTry kravlon-hill --help.\n";
  return kv::ExitUsage;
}

// The command line as read.
struct TCommandLine {
  std::string Db = "kravlon-hill.db";
  std::string Listen = "127.0.0.1:8740";
  std::string Host;
  int Port = 0;
  std::vector<std::string> Adds;
  std::string OperatorTokenFile;
  std::string BackupTo;  // --backup: copy the database there and end
  THillSettings Settings;
  THillOptions Options;
  THttpOptions Http;
  std::set<std::string, std::less<>> Given;  // the options given, "--size"
};

constexpr const char* Footer =
    "--size, --matches, --max-rounds, the match options, the placement and --seed are the settings of a new hill;\n"
    "an existing hill keeps the ones it was made with, and refuses others.";

// HOST:PORT, [HOST]:PORT for IPv6.
bool ParseListen(const std::string& text, std::string& host, int& port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string digits = text.substr(colon + 1);
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  port = std::stoi(digits);
  return port <= 65535;
}

// The browser arena's page: the folder KV_INSTALLED_WEB names from the
// program's own folder (../share/kravlon/web). An installed program finds
// the installed page there; the build folder has a link of that name to
// the build's page, so a program run where it was built finds that one.
std::string InstalledWeb() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  return (self.parent_path() / KV_INSTALLED_WEB).lexically_normal().string();
}

bool HoldsPage(const std::string& folder) {
  std::error_code ec;
  return !folder.empty() && std::filesystem::is_regular_file(std::filesystem::path(folder) / "index.html", ec);
}

std::string DefaultWeb() {
  const std::string page = InstalledWeb();
  return HoldsPage(page) ? page : "";
}

// A hill without the page serves everything but the replays: it runs, and
// says so once at the start, so that the missing page is not found only by
// a player whose "watch" link fails. given is the --web folder, or "" where
// none was found in the installed place.
void TellMissingPage(const std::string& given) {
  const std::string looked = given.empty() ? InstalledWeb() : given;
  if (HoldsPage(looked)) return;
  std::cerr << "kravlon-hill: no browser arena page in \"" << looked
            << "\" (no index.html): matches cannot be watched; give the page's folder with --web\n";
}

// The settings the options give; "" or the usage error.
std::string ReadSettings(kv::TOptionWords& words, THillSettings& settings) {
  if (std::string error = words.Read(); !error.empty()) return error;
  words.ApplyTo(settings.Options);
  // A placement's rows are applied to a tournament, as every front end does.
  kv::TTournament placement;
  placement.Placement = settings.Placement;
  placement.MinGap = settings.MinGap;
  for (const kv::TOptionRow* row : kv::PlacementOptionTable)
    if (const std::optional<int64_t> value = words.Value(*row)) kv::SetPlacementOption(placement, *row, *value);
  settings.Placement = placement.Placement;
  settings.MinGap = placement.MinGap;
  return SettingsProblem(settings);
}

// Reads the command line into line; an exit status to end with, or -1 to go on.
int Parse(int argc, char** argv, TCommandLine& line) {
  CLI::App app("kravlon-hill: a server where Kravlon programs meet, ranked, stored and watched in the browser",
               "kravlon-hill");
  app.footer(Footer);
  app.allow_extras();  // unknown options are told in the tools' words
  THillSettings& settings = line.Settings;
  THillOptions& options = line.Options;
  const auto one = [](CLI::Option* option) { option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast); };
  one(app.add_option("--db", line.Db, "the hill's database (created when missing)"));
  one(app.add_option("--listen", line.Listen, "HOST:PORT to listen on (port 0: a free one)"));
  one(app.add_option("--web", options.WebDir, "the browser arena's page folder, served under /arena/"));
  one(app.add_option("-j,--threads", options.Threads, "threads for the matches (0: one per core)"));
  app.add_option("--add", line.Adds, "sources or images put on a new hill at start")->expected(1, -1);
  one(app.add_option("--size", settings.Size, "programs kept on the hill (default 20)"));
  one(app.add_option("--matches", settings.Matches, "matches per pairing (default 100)"));
  one(app.add_option("--max-rounds", settings.MaxRounds,
                     "round cap of a match (default " + std::to_string(kv::DefaultMaxRounds) + ")"));
  kv::TOptionWords words;
  words.Add(app, kv::MatchOptionTable);
  words.Add(app, kv::PlacementOptionTable);
  one(app.add_option("--seed", settings.Seed, "the seed of every evaluation's placements (default 0)"));
  one(app.add_option("--submit-limit", options.SubmitLimit, "submissions per address per minute (default 10)"));
  one(app.add_option("--queue-limit", options.QueueLimit, "queued programs at most (default 50)"));
  one(app.add_option("--queue-per-address", options.QueuePerAddress,
                     "queued programs of one address at most (default 5)"));
  one(app.add_option("--author-limit", options.AuthorLimit,
                     "places on the hill and in the queue of one author at most (default 0: no limit)"));
  one(app.add_option("--operator-token-file", line.OperatorTokenFile,
                     "a file (mode 600) whose first line is the operator's token, for removing programs"));
  one(app.add_option("--backup", line.BackupTo,
                     "copy the database, even while a server runs on it, to this new file, and end"));
  app.add_flag("--behind-proxy", options.BehindProxy,
               "count submissions by the last X-Forwarded-For address (only behind a proxy that sets it)");
  THttpOptions& http = line.Http;
  one(app.add_option("--access-log", http.AccessLog, "the request log in Combined Log Format (-: standard output)")
          ->type_name("FILE"));
  double requestTimeout = 10, idleTimeout = 5;
  one(app.add_option("--request-timeout", requestTimeout, "seconds for a request's head and body to arrive (default 10)")
          ->check(CLI::Range(0.1, 3600.0))
          ->type_name("SECONDS"));
  one(app.add_option("--idle-timeout", idleTimeout, "seconds a kept-alive connection may idle (default 5)")
          ->check(CLI::Range(0.1, 3600.0))
          ->type_name("SECONDS"));
  one(app.add_option("--max-connections", http.MaxConnections,
                     "connections open at once; more are answered 503 (default 4096)")
          ->check(CLI::Range(1, 1000000))
          ->type_name("N"));
  bool version = false;
  app.add_flag("--version", version, "print the version");
  try {
    if (std::string error = kv::ParseCommandLine(app, argc, argv, line.Adds); !error.empty()) return Usage(error);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return kv::ExitDone;
  }
  if (version) {
    std::cout << "kravlon-hill " KV_VERSION "\n";
    return kv::ExitDone;
  }
  if (std::string error = ReadSettings(words, settings); !error.empty()) return Usage(error);
  http.RequestTimeout = std::chrono::milliseconds(static_cast<int64_t>(requestTimeout * 1000));
  http.IdleTimeout = std::chrono::milliseconds(static_cast<int64_t>(idleTimeout * 1000));
  if (!ParseListen(line.Listen, line.Host, line.Port))
    return Usage("--listen takes HOST:PORT, not \"" + line.Listen + "\"");
  for (const CLI::Option* option : app.get_options())
    if (option->count() > 0)
      for (const std::string& name : option->get_lnames()) line.Given.insert("--" + name);
  if (options.WebDir.empty()) options.WebDir = DefaultWeb();
  return -1;
}

// The programs to add, read and checked before anything is created; an
// exit status to end with, or -1 to go on.
int ReadAdds(const std::vector<std::string>& paths, std::vector<TNewProgram>& added) {
  for (const std::string& path : paths) {
    kv::TResult<std::string> file = kv::ReadFileBytes(path, MaxSourceBytes, kv::TOverLimit::Refuse);
    if (!file) return Fail("cannot read \"" + path + "\": " + file.Error().Message);
    TSubmission s;
    s.Name = std::filesystem::path(path).stem().string();
    s.Author = "kravlon";
    (kv::IsSourceName(path) ? s.Source : s.Image) = std::move(*file);
    TNewProgram program;
    const TSubmitOutcome check = PrepareProgram(s, program);
    if (check.Status != 202) return Fail("\"" + path + "\" cannot go on the hill: " + check.Error);
    added.push_back(std::move(program));
  }
  return -1;
}

// A new hill is made with the settings given and the programs added; an
// existing one keeps its own, and a setting given again with another value
// is refused. An exit status to end with, or -1 with line.Settings the
// hill's.
int OpenHill(THillStore& store, TCommandLine& line, const std::vector<TNewProgram>& added) {
  const std::optional<THillSettings> stored = store.Settings();
  if (!stored) {
    if (kv::TResult<> r = store.CreateHill(line.Settings, added); !r.Ok) return Fail(r.Message);
    return -1;
  }
  const std::string changed = ChangedSetting(*stored, line.Settings, [&](std::string_view option) {
    return line.Given.find(option) != line.Given.end();
  });
  if (!changed.empty())
    return Fail("the hill in \"" + line.Db + "\" was created with another " + changed +
                ": a hill's settings never change");
  line.Settings = *stored;
  if (!added.empty()) std::cerr << "kravlon-hill: the hill exists already, --add is left out\n";
  return -1;
}

// Serves hill until SIGINT or SIGTERM; the exit status.
int Serve(THill& hill, const TCommandLine& line) {
  // SIGINT and SIGTERM are taken by one thread that stops the server, so
  // that no handler runs inside a signal.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  THttpServer server(hill, line.Http);
  if (std::string error = server.OpenLog(); !error.empty()) return Fail(error);
  const int bound = server.Bind(line.Host, line.Port);
  if (bound < 0 && line.Port == 0) return Fail("cannot listen on " + line.Host + ": no free port");
  if (bound < 0) return Fail("cannot listen on " + line.Listen + ": the address is in use or not this machine's");
  const std::string shownHost = line.Host.find(':') != std::string::npos ? "[" + line.Host + "]" : line.Host;
  std::printf("Kravlon hill: http://%s:%d/\n", shownHost.c_str(), bound);
  std::fflush(stdout);

  hill.Start();
  std::atomic<bool> signalled{false};
  std::thread waiter([&] {
    int got = 0;
    sigwait(&signals, &got);
    signalled = true;
    server.Stop();  // also when Run has not begun: it then returns at once
  });
  server.Run();
  hill.Stop();
  // The server may have ended without a signal: wake the waiter with one.
  if (!signalled) pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  return kv::ExitDone;
}

}  // namespace

int main(int argc, char** argv) {
  TCommandLine line;
  if (const int status = Parse(argc, argv, line); status >= 0) return status;
  if (!line.BackupTo.empty()) {
    if (kv::TResult<> r = THillStore::Backup(line.Db, line.BackupTo); !r.Ok) return Fail(r.Message);
    std::cout << "kravlon-hill: backed up \"" << line.Db << "\" to \"" << line.BackupTo << "\"\n";
    return kv::ExitDone;
  }
  if (!line.OperatorTokenFile.empty()) {
    kv::TResult<std::string> token = ReadOperatorToken(line.OperatorTokenFile);
    if (!token) return Fail(token.Error().Message);
    line.Options.OperatorToken = std::move(*token);
  }
  std::vector<TNewProgram> added;
  if (const int status = ReadAdds(line.Adds, added); status >= 0) return status;
  kv::TResult<> opened;
  std::unique_ptr<THillStore> store = THillStore::Open(line.Db, opened);
  if (!store) return Fail(opened.Message);
  if (const int status = OpenHill(*store, line, added); status >= 0) return status;
  THill hill(*store, line.Settings, line.Options);
  TellMissingPage(line.Options.WebDir);
  return Serve(hill, line);
}
