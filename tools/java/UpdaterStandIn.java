// A stand-in for the updater component that the extractor starts: it reads the
// launch-properties file, records what it received, and starts the demo
// application from the newest installed application folder with the same java.
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

public final class UpdaterStandIn {
  private UpdaterStandIn() {}

  // The file holds name, NUL, value, NUL, ... with no trailing NUL; a value of
  // the single byte 0x04 stands for an empty one. Later entries of the same
  // name win.
  static Map<String, String> readProperties(Path file) throws IOException {
    byte[] bytes = Files.readAllBytes(file);
    List<String> parts = new ArrayList<>();
    int start = 0;
    for (int i = 0; i <= bytes.length; i++) {
      if (i == bytes.length || bytes[i] == 0) {
        parts.add(new String(bytes, start, i - start, StandardCharsets.UTF_8));
        start = i + 1;
      }
    }
    Map<String, String> props = new LinkedHashMap<>();
    for (int i = 0; i + 1 < parts.size(); i += 2) {
      String value = parts.get(i + 1);
      props.put(parts.get(i), value.equals("\u0004") ? "" : value);
    }
    return props;
  }

  static long versionOf(String folderName, String appName) {
    String prefix = "Pellomar-" + appName + "-";
    if (!folderName.startsWith(prefix) || !folderName.endsWith("-complete")) return -1;
    try {
      return Long.parseLong(folderName.substring(prefix.length(), folderName.length() - "-complete".length()));
    } catch (NumberFormatException e) {
      return -1;
    }
  }

  public static void main(String[] args) throws Exception {
    if (args.length < 1) {
      System.err.println("UpdaterStandIn: no launch-properties file given");
      System.exit(2);
    }
    Path propsFile = Paths.get(args[0]);
    Map<String, String> props = readProperties(propsFile);
    Path appDir = Paths.get(props.getOrDefault("pmstat_app_dir", "."));
    String appName = props.getOrDefault("pmstat_app_name", "");

    // What the extractor handed over, for whoever checks the install.
    StringBuilder record = new StringBuilder();
    record.append("args=").append(String.join("|", args)).append('\n');
    record.append("java.home=").append(System.getProperty("java.home")).append('\n');
    for (Map.Entry<String, String> e : props.entrySet()) {
      record.append(e.getKey()).append('=').append(e.getValue()).append('\n');
    }
    // A user running an install for all users cannot write its folders: the
    // record then goes beside the launch-properties file, in the user's own
    // folder, and so does the application's.
    Path recordDir = Files.isWritable(appDir) ? appDir : propsFile.toAbsolutePath().getParent();
    Files.write(recordDir.resolve("updater-received.txt"), record.toString().getBytes(StandardCharsets.UTF_8));
    System.out.println("[UpdaterStandIn] started from " + appDir + " for " + appName);

    // The newest installed application folder in the master folder.
    Path master = appDir.getParent();
    Path newest = null;
    long best = -1;
    try (DirectoryStream<Path> entries = Files.newDirectoryStream(master)) {
      for (Path entry : entries) {
        long v = versionOf(entry.getFileName().toString(), appName);
        if (v > best) {
          best = v;
          newest = entry;
        }
      }
    }
    if (newest == null) {
      System.out.println("[UpdaterStandIn] no application installed; an online updater would download it now");
      return;
    }
    String java = Paths.get(System.getProperty("java.home"), "bin", "java").toString();
    String classpath = newest.resolve("app.jar").toString();
    String mainClass = props.getOrDefault("pmdyna_app_main_class", "DemoApp");
    System.out.println("[UpdaterStandIn] starting " + mainClass + " from " + newest);
    String appRecordDir = Files.isWritable(newest) ? newest.toString() : recordDir.toString();
    Process app = new ProcessBuilder(java, "-cp", classpath, mainClass, newest.toString(), appRecordDir)
        .inheritIO()
        .start();
    System.exit(app.waitFor());
  }
}
