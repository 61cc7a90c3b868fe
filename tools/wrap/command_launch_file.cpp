// pellomar-wrap launch-file: the launch file of a version folder.
#include "tools/wrap/command.h"

#include <cstddef>
#include <string>
#include <utility>

#include "tools/wrap/command_checks.h"
#include "tools/wrap/launch_file_writer.h"
#include "tools/wrap/output_file.h"

namespace pellomar {
namespace {

// Writes a version folder's launch file. Repeatable options keep their order.
int launchFile(const Command& c, const ParsedOptions& o, const char*) {
  // The required values are tested for emptiness below rather than with has(), so an empty value
  // is refused like a missing one.
  LaunchFileDescription d;
  const std::string output = o.value("--output");
  d.mainClass = o.value("--main-class");
  d.appName = o.value("--app-name");
  d.classpath = o.values("--classpath");
  d.extraArgs = o.values("--arg");
  d.compatibilityClass = o.value("--compatibility-class");
  if (output.empty() || d.mainClass.empty() || d.appName.empty()) {
    return usageError(c, "launch-file needs --main-class, --app-name and -o FILE");
  }
  // The extractor names the application's copy of java after it, in the
  // JRE's bin folder, and refuses a name that cannot be a file name.
  if (std::string problem =
          nameProblem("--app-name", d.appName, "the application's copy of java in the JRE is named after it");
      !problem.empty()) {
    return usageError(c, problem);
  }
  // Each numeric option writes into its field of the description; an absent option leaves that
  // field as LaunchFileDescription sets it.
  const std::pair<const char*, int*> numbers[] = {
      {"--xmx", &d.maxHeapMegabytes}, {"--xms", &d.initialHeapMegabytes}, {"--layout", &d.version}};
  for (const auto& [option, target] : numbers) {
    if (!o.has(option)) continue;
    std::size_t number = 0;
    // The bound keeps the cast to int in range: --xmx 2048 sets maxHeapMegabytes to 2048, while
    // --xms 2000000 or a value that is not a number is refused.
    if (!parseSize(o.value(option), number) || number > 1000000) {
      return usageError(c, std::string(option) + " needs a number");
    }
    *target = static_cast<int>(number);
  }
  // The description is encoded in full before anything is written, so a refused description leaves
  // no output file.
  Result<std::string> bytes = encodeLaunchFile(d);
  if (!bytes) return refuse(bytes.status());
  // An existing launch file at the output path is replaced.
  if (!writeOutputFile(output, *bytes, kPlainOutputMode, ExistingOutput::kReplace)) {
    return refuse("write error on " + output);
  }
  return 0;
}

}  // namespace

const Command& launchFileCommand() {
  static const Command kCommand =
      {"launch-file", "--main-class CLASS --app-name NAME [options]\n"
                      "                          -o PellomarLaunch",
       "Writes the launch file of a version folder, which tells the extractor how to\n"
       "start the Java side.",
       {{"--output", "-o", "FILE", false, "the launch file to write (required)"},
        {"--main-class", nullptr, "CLASS", false, "the class to start (required)"},
        {"--app-name", nullptr, "NAME", false, "names the application's copy of java (required)"},
        {"--classpath", nullptr, "ENTRY", true, "a classpath entry, relative to the version folder"},
        {"--arg", nullptr, "ARG", true, "an argument for the main class"},
        {"--compatibility-class", nullptr, "CLASS", false, "the class that checks a JRE (layout 3 and later)"},
        {"--xmx", nullptr, "MB", false, "the largest heap, in megabytes"},
        {"--xms", nullptr, "MB", false, "the initial heap, in megabytes"},
        {"--layout", nullptr, "2..6", false, "the file's layout (default: 6)"},
        kHelpOption},
       "", 0, false, launchFile};
  return kCommand;
}

}  // namespace pellomar
