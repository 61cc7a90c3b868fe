// The demo application that example wrappers install. It says which version
// runs: the version.txt of its own folder.
import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;

public final class DemoApp {
  private DemoApp() {}

  // The folder of the jar this class was loaded from, or "." when it cannot
  // be told.
  static Path ownFolder() {
    try {
      File self = new File(DemoApp.class.getProtectionDomain().getCodeSource().getLocation().toURI());
      return (self.isDirectory() ? self : self.getParentFile()).toPath();
    } catch (Exception e) {
      return Paths.get(".");
    }
  }

  public static void main(String[] args) throws Exception {
    // The updater stand-in names the application's folder, and a folder to
    // record the run in, as the first two arguments; the updater starts the
    // application with the user's arguments only.
    boolean namedFolder = args.length > 0 && new File(args[0]).isDirectory();
    Path folder = namedFolder ? Paths.get(args[0]) : ownFolder();
    Path recordFolder = namedFolder && args.length > 1 ? Paths.get(args[1]) : folder;
    String version = "unknown";
    try {
      version = new String(Files.readAllBytes(folder.resolve("version.txt")), StandardCharsets.UTF_8).trim();
    } catch (java.io.IOException e) {
      // A folder without a version file still runs.
    }
    System.out.println("Hello from DemoApp " + version + " (java " + System.getProperty("java.version") + ")");
    byte[] record = ("ran " + version + "\n").getBytes(StandardCharsets.UTF_8);
    if (namedFolder) {
      Files.write(recordFolder.resolve("demo-ran.txt"), record);
      return;
    }
    // Started by the updater from a version folder, which a user of an
    // install for all users cannot write: the record is a courtesy then.
    try {
      Files.write(recordFolder.resolve("demo-ran.txt"), record);
    } catch (java.io.IOException e) {
      // Nothing to record where this user cannot write.
    }
  }
}
