#include "tools/wrap/launch_file_writer.h"

#include "data/field_reader.h"
#include "data/field_writer.h"

namespace pellomar {

Result<std::string> encodeLaunchFile(const LaunchFileDescription& d) {
  if (d.version < 2 || d.version > 6) return Outcome(ErrorKind::kUnsupported, "launch file layouts 2 to 6 exist");
  std::vector<std::uint8_t> out;
  std::string error;
  auto field = [&](const std::string& text, std::size_t capacity) {
    if (!error.empty()) return;
    if (checkField(text, capacity) != FieldError::kNone) {
      error = "the launch file value '" + text.substr(0, 60) + "' is too long or holds a NUL byte";
      return;
    }
    appendRawField(out, text);
  };
  auto text = [&](const std::string& value) { field(value, kDefaultFieldCapacity); };
  auto number = [&](long value) { field(std::to_string(value), kIntFieldCapacity); };

  number(d.version);
  text(d.mainClass);
  text("");  // the class run on update: not used by the extractor
  text(d.appName);
  text("");  // an icon: not used on this platform
  number(0);  // whether an update URL is required: not used by the extractor
  number(d.maxHeapMegabytes);
  number(d.initialHeapMegabytes);
  number(static_cast<long>(d.classpath.size()));
  for (const auto& entry : d.classpath) text(entry);
  number(static_cast<long>(d.extraArgs.size()));
  for (const auto& arg : d.extraArgs) text(arg);
  if (d.version >= 3) text(d.compatibilityClass);
  if (d.version >= 4) {
    text("");  // post-install class
    text("");  // pre-uninstall class
  }
  if (d.version >= 5) number(0);  // application JVM options
  if (d.version >= 6) number(0);  // must fork
  if (!error.empty()) return Outcome(ErrorKind::kCorrupt, error);
  return std::string(out.begin(), out.end());
}

}  // namespace pellomar
