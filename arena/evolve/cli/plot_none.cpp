// kravlon-evolve built without Qt: no picture.
#include "plot.h"

namespace kv::evolve {

std::string PlotHistory(const std::string&, const std::string&) {
  return "this kravlon-evolve was built without Qt, which draws the picture: --plot is not available";
}

}  // namespace kv::evolve
