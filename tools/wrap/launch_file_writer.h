// Writing a version folder's launch file "PellomarLaunch", which tells the
// extractor how to start the Java side.
#pragma once

#include <string>
#include <vector>

#include "util/status.h"

namespace pellomar {

struct LaunchFileDescription {
  int version = 6;                    // layout version, 2 to 6
  std::string mainClass;              // the real launch
  std::string appName;                // name of the application's copy of java
  int maxHeapMegabytes = 0;           // -Xmx, when above 0
  int initialHeapMegabytes = 0;       // -Xms, when above 0
  std::vector<std::string> classpath; // relative to the version folder
  std::vector<std::string> extraArgs;
  std::string compatibilityClass;     // layout 3 and later
};

// The file's bytes in the field encoding: kCorrupt when a value would not
// read back (too long, a NUL byte), kUnsupported for a layout outside 2..6.
Result<std::string> encodeLaunchFile(const LaunchFileDescription& description);

}  // namespace pellomar
