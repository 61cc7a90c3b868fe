/*
 * Compares each argument to the silent parameter exactly, in order.
 */
#include "core/run_settings.h"

namespace pellomar {

bool isSilent(const std::string& silentParameter, const std::vector<std::string>& args) {
  // An empty argument therefore never makes a run silent.
  if (silentParameter.empty()) return false;
  for (const auto& arg : args) {
    if (arg == silentParameter) return true;
  }
  return false;
}

}  // namespace pellomar
