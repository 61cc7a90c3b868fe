#include "download/progress_bar.h"

#include <algorithm>
#include <cstdio>

namespace pellomar {

std::string progressBarLine(double total, double received) {
  if (!(total > 0.0)) return std::string();
  const double fraction = received / total;
  // A server whose body outgrows its announced length must not stretch the
  // bar past its brackets. Clamped before the conversion, then rounded half
  // up (a wild fraction has no defined conversion to an integer).
  double scaled = fraction * kProgressBarWidth;
  if (!(scaled > 0.0)) scaled = 0.0;
  if (scaled > kProgressBarWidth) scaled = kProgressBarWidth;
  const long marks = static_cast<long>(scaled + 0.5);

  // Room for any per cent a sane transfer reaches; a wilder one is cut short.
  char percent[32];
  const int length = std::snprintf(percent, sizeof percent, "%3.0f%% [", fraction * 100.0);
  std::string line;
  if (length > 0) line.assign(percent, std::min(static_cast<std::size_t>(length), sizeof percent - 1));
  line.append(static_cast<std::size_t>(marks), '=');
  line.append(static_cast<std::size_t>(kProgressBarWidth - marks), ' ');
  line += "]\r";
  return line;
}

int progressPercent(double total, double received) {
  if (!(total > 0.0)) return 0;
  const double percent = received / total * 100.0;
  // Clamped before the conversion: a double outside int's range has no
  // defined conversion.
  if (!(percent > 0.0)) return 0;
  if (percent >= 100.0) return 100;
  return static_cast<int>(percent);
}

}  // namespace pellomar
