// The text progress bar that a download draws on the console, and the per
// cent that goes to the progress listener.
#pragma once

#include <string>

namespace pellomar {

// Width of the bar between its brackets.
inline constexpr int kProgressBarWidth = 40;

// The console line for `received` of `total` bytes: the per cent in a field of
// three without decimals, "% [", one '=' per 40th (rounded to nearest, halves
// up), blanks to the full width, then "]\r" so that the next line redraws it.
// Empty when `total` is 0 or less: the length is not known (yet).
std::string progressBarLine(double total, double received);

// The per cent for the listener: truncated toward zero (99.6 gives 99 while
// the console shows 100), kept within 0..100. Meaningful only when `total` > 0.
int progressPercent(double total, double received);

}  // namespace pellomar
