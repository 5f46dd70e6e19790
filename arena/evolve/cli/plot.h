// kravlon-evolve --plot FILE.png DIR: a picture of a run from its
// history.csv, without outside tools.
#pragma once

#include <string>

namespace kv::evolve {

// Draws the best, median and mean fitness and the diversity of every
// generation of DIR's history.csv into a PNG at path (a safe write). "" or
// why not (a folder without a history, a history that is not one, a file
// that cannot be written); nothing is written then.
std::string PlotHistory(const std::string& dir, const std::string& path);

}  // namespace kv::evolve
