// kravlon-hill: a hill of Kravlon programs on the web. Reads the command
// line, opens the database, checks the settings, puts --add programs on a
// new hill, then serves until SIGINT or SIGTERM.
#include <httplib.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "hillserver.h"
#include "http.h"
#include "readfile.h"
#include "store.h"
#include "submission.h"

#ifndef KV_VERSION
#error "KV_VERSION must hold the project's version"
#endif
#ifndef KV_DEFAULT_WEB
#define KV_DEFAULT_WEB ""
#endif

namespace {

constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

int Fail(const std::string& message) {
  std::cerr << "kravlon-hill: " << message << "\n";
  return ExitFailure;
}

int Usage(const std::string& message) {
  std::cerr << "kravlon-hill: " << message << "\nTry kravlon-hill --help.\n";
  return ExitUsage;
}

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

// The browser arena's page: the build-web/page of the source tree, else a
// page folder next to the binary.
std::string DefaultWeb(const char* argv0) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (std::string(KV_DEFAULT_WEB).size() && fs::is_directory(KV_DEFAULT_WEB, ec)) return KV_DEFAULT_WEB;
  const fs::path here = fs::path(argv0).parent_path();
  for (const fs::path& p : {here / "page", here / "web", here / ".." / "share" / "kravlon" / "page"})
    if (fs::is_regular_file(p / "index.html", ec)) return p.string();
  return KV_DEFAULT_WEB;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kv::hill;
  CLI::App app("kravlon-hill: a server where Kravlon programs meet, ranked, stored and watched in the browser",
               "kravlon-hill");
  std::string db = "kravlon-hill.db", listen = "127.0.0.1:8740", web;
  unsigned threads = 0;
  std::vector<std::string> adds;
  THillSettings settings;
  unsigned limit = settings.Options.Limit;
  bool dub = false, noExe = false;
  THillOptions options;
  app.add_option("--db", db, "the hill's database (created when missing)");
  app.add_option("--listen", listen, "HOST:PORT to listen on (port 0: a free one)");
  app.add_option("--web", web, "the browser arena's page folder, served under /arena/");
  app.add_option("-j,--threads", threads, "threads for the matches (0: one per core)");
  app.add_option("--add", adds, "sources or images put on a new hill at start")->expected(1, -1);
  app.add_option("--size", settings.Size, "programs kept on the hill (new hill; default 20)");
  app.add_option("--matches", settings.Matches, "matches per pairing (new hill; default 100)");
  app.add_option("--max-rounds", settings.MaxRounds, "round cap of a match (new hill; default 80000)");
  app.add_flag("--dub", dub, "allow DUB (new hill)");
  app.add_flag("--no-exe", noExe, "forbid EXE (new hill)");
  app.add_option("--limit", limit, "illegal instructions in a row that end a PC, 0 never (new hill; default 10)")
      ->check(CLI::Range(0, 255));
  app.add_option("--seed", settings.Seed, "the seed of every evaluation's starts (new hill; default 0)");
  app.add_option("--submit-limit", options.SubmitLimit, "submissions per address per minute (default 10)");
  app.add_option("--queue-limit", options.QueueLimit, "queued programs at most (default 50)");
  app.add_flag("--behind-proxy", options.BehindProxy,
               "count submissions by the last X-Forwarded-For address (only behind a proxy that sets it)");
  bool version = false;
  app.add_flag("--version", version, "print the version");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::ParseError& error) {
    return Usage(error.what());
  }
  if (version) {
    std::cout << "kravlon-hill " KV_VERSION "\n";
    return 0;
  }
  settings.Options.Dub = dub;
  settings.Options.Exe = !noExe;
  settings.Options.Limit = static_cast<uint8_t>(limit);
  if (std::string problem = SettingsProblem(settings); !problem.empty()) return Usage(problem);
  std::string host;
  int port = 0;
  if (!ParseListen(listen, host, port)) return Usage("--listen takes HOST:PORT, not \"" + listen + "\"");
  options.Threads = threads;
  options.WebDir = web.empty() ? DefaultWeb(argv[0]) : web;

  // The programs to add are read before anything is created.
  std::vector<TNewProgram> added;
  for (const std::string& path : adds) {
    kv::TFileRead file = kv::ReadRegularFile(path, MaxSourceBytes, kv::TOverLimit::Refuse);
    if (!file.Result.Ok) return Fail("cannot read \"" + path + "\": " + file.Result.Message);
    TSubmission s;
    s.Name = std::filesystem::path(path).stem().string();
    s.Author = "kravlon";
    const std::string ext = std::filesystem::path(path).extension().string();
    if (ext == ".kvs" || ext == ".KVS") {
      s.Source = std::move(file.Bytes);
    } else {
      s.Image = std::move(file.Bytes);
    }
    TNewProgram program;
    const TSubmitOutcome check = PrepareProgram(s, program);
    if (check.Status != 202) return Fail("\"" + path + "\" cannot go on the hill: " + check.Error);
    added.push_back(std::move(program));
  }

  kv::TResult<> opened;
  std::unique_ptr<THillStore> store = THillStore::Open(db, opened);
  if (!store) return Fail(opened.Message);

  const bool newHill = !store->Settings().has_value();
  if (newHill) {
    if (kv::TResult<> r = store->CreateHill(settings, added); !r.Ok) return Fail(r.Message);
  } else {
    const THillSettings stored = *store->Settings();
    // A setting given again must be the stored one: a hill's rules never change.
    const struct {
      const char* Option;
      bool Differs;
      std::string Stored;
    } checks[] = {
        {"--size", stored.Size != settings.Size, std::to_string(stored.Size)},
        {"--matches", stored.Matches != settings.Matches, std::to_string(stored.Matches)},
        {"--max-rounds", stored.MaxRounds != settings.MaxRounds, std::to_string(stored.MaxRounds)},
        {"--dub", stored.Options.Dub != settings.Options.Dub, stored.Options.Dub ? "on" : "off"},
        {"--no-exe", stored.Options.Exe != settings.Options.Exe, stored.Options.Exe ? "EXE on" : "EXE off"},
        {"--limit", stored.Options.Limit != settings.Options.Limit, std::to_string(stored.Options.Limit)},
        {"--seed", stored.Seed != settings.Seed, std::to_string(stored.Seed)},
    };
    for (const auto& c : checks)
      if (app.count(c.Option) > 0 && c.Differs)
        return Fail("the hill in \"" + db + "\" was created with another " + c.Option + " (" + c.Stored +
                    "): a hill's settings never change");
    settings = stored;
    if (!added.empty()) std::cerr << "kravlon-hill: the hill exists already, --add is left out\n";
  }

  THill hill(*store, settings, options);

  // SIGINT and SIGTERM are taken by one thread that stops the server, so
  // that no handler runs inside a signal.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  httplib::Server server;
  Route(server, hill);
  const int bound = Bind(server, host, port);
  if (bound < 0 && port == 0) return Fail("cannot listen on " + host + ": no free port");
  if (bound < 0) return Fail("cannot listen on " + listen + ": the address is in use or not this machine's");
  const std::string shownHost = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  std::printf("Kravlon hill: http://%s:%d/\n", shownHost.c_str(), bound);
  std::fflush(stdout);

  hill.Start();
  std::atomic<bool> signalled{false}, served{false};
  std::thread waiter([&] {
    int got = 0;
    sigwait(&signals, &got);
    signalled = true;
    // A stop before the server runs would be lost.
    while (!server.is_running() && !served) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.stop();
  });
  server.listen_after_bind();
  served = true;
  hill.Stop();
  // The server may have ended without a signal: wake the waiter with one.
  if (!signalled) pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  return 0;
}
