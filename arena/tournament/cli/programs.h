// The programs of a tournament from the command line, read with the one
// reader of program files (programfile.h): images, and sources (*.kvs in
// any letter case) compiled in memory as kravlon-compile compiles them, no
// file written. Every failure names the file.
#pragma once

#include <string>
#include <vector>

#include "tournament.h"

namespace kv::tour {

struct TLoadedPrograms {
  bool Ok = true;
  std::string Error;  // names the file when !Ok
  std::vector<kv::TTourProgram> Programs;
  // Per program, the image kravlon-run replays it from: an image's path, or
  // a source's with the extension kravlon-compile gives the image it writes.
  std::vector<std::string> Images;
  // The warnings and notes of the sources, in kravlon-compile's form
  // ("FILE:LINE:COLUMN: warning: text"), in order.
  std::vector<std::string> Diagnostics;
};

// Reads (or compiles) every path in order; names are the file names
// without folder and last extension, made unique among all loaded programs
// (taken) by using the path as given, then a number.
TLoadedPrograms LoadPrograms(const std::vector<std::string>& paths, std::vector<std::string>& taken);

}  // namespace kv::tour
