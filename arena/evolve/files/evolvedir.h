// The folder of an evolver run (kravlon-evolve --out DIR, the Evolve
// window): what is written there after every generation and read back to
// resume.
//
//   state.json     the evolver's state (JoinIslandStates of every island)
//   best.kvs       the champion, disassembled with labels, its header
//                  comment giving fitness, interval, generation, seed,
//                  lineage and the kravlon-tournament command that replays
//                  the fitness
//   hall/NN.kvs    the hall of fame, best first (01.kvs is the champion),
//   hall/index.csv with one line per program
//   history.csv    generation,best,median,mean,diversity,evaluations,seconds
//
// Every file is written whole through a safe write (a temporary file
// renamed over the old one), the state last: a failure part-way (a full
// disk) leaves the last good state, from which a resumed run makes the
// other files again. A folder that holds only these files and no state (a
// first save cut short) is begun afresh; one run at a time holds a folder
// (TEvolveDirLock), and removes the temporary files a killed run left.
#pragma once

#include <string>
#include <vector>

#include "evolve.h"
#include "result.h"

namespace kv {

// What a run's folder is made from.
struct TEvolveSnapshot {
  std::string State;                     // the text to resume from
  TEvolveSettings Settings;
  std::vector<TIndividual> Hall;         // best first; the champion first
  std::vector<THistoryRow> History;
  std::vector<std::string> BenchmarkPaths;  // as the user gave them, for the replay command
};

// The pure texts of the folder.
std::string ReplayCommand(const TEvolveSettings& settings, const std::vector<std::string>& benchmarkPaths,
                          const TIndividual& individual, const std::string& programPath);
std::string ProgramSource(const TEvolveSettings& settings, const std::vector<std::string>& benchmarkPaths,
                          const TIndividual& individual, const std::string& title);
std::string HistoryCsv(const std::vector<THistoryRow>& history);
std::string HallIndexCsv(const std::vector<TIndividual>& hall);

// Writes the folder (made when missing); the message names the file that
// failed and says the last good state stays.
TResult<> SaveEvolveDir(const std::string& dir, const TEvolveSnapshot& snapshot);

struct TEvolveDirRead {
  TResult<> Result;      // !Ok: the folder or its state cannot be read (a message naming it)
  bool Found = false;  // a state file is there
  std::string State;   // its text (checked by the evolver's LoadState)
};

// The state of DIR, if any; a folder that does not exist, or that holds only
// what a first save cut short left, is a fresh start. A state.json that is
// a link to nothing is refused with its own message.
TEvolveDirRead ReadEvolveDir(const std::string& dir);

// The hold of one run on its folder, until it is destroyed (or the process
// ends, however it ends).
class TEvolveDirLock {
 public:
  TEvolveDirLock() = default;
  TEvolveDirLock(const TEvolveDirLock&) = delete;
  TEvolveDirLock& operator=(const TEvolveDirLock&) = delete;
  ~TEvolveDirLock();
  // Holds dir (made first when make); a folder that does not exist yet and
  // is not to be made is not held, and is taken again with make at the first
  // save. Refused when another run holds it. Once held, the temporary files
  // that killed runs left in it are removed.
  TResult<> Take(const std::string& dir, bool make);
  bool Held() const { return Fd >= 0; }

 private:
  int Fd = -1;
};

// Whether the state and the hall of an existing dir can be written, asked
// before any match is played (a read-only folder); a folder still to be
// made is not refused here.
TResult<> CheckEvolveDirWritable(const std::string& dir);

// The snapshot of a run of islands (their states, in island order, as the
// folder keeps them), with the history and hall of fame of all of them.
TEvolveSnapshot SnapshotOf(std::span<const TEvolver* const> islands, const std::vector<std::string>& states,
                           const std::vector<std::string>& benchmarkPaths);
// The snapshot of a run of one island (a window's run).
TEvolveSnapshot SnapshotOf(const TEvolver& evolver, const std::vector<std::string>& benchmarkPaths);

struct TEvolveResume {
  TResult<> Result;        // !Ok: the folder or its state refused (a message naming the file); evolver unchanged
  bool Resumed = false;  // a state was there and evolver now holds it
};

// Takes DIR's state into evolver (a run of one island), if there is one.
TEvolveResume ResumeFromDir(const std::string& dir, TEvolver& evolver);

}  // namespace kv
