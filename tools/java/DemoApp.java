// The demo application that example wrappers install.
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;

public final class DemoApp {
  private DemoApp() {}

  public static void main(String[] args) throws Exception {
    String folder = args.length > 0 ? args[0] : ".";
    // Where the run is recorded: the application's folder unless told
    // otherwise (a folder this user cannot write).
    String recordFolder = args.length > 1 ? args[1] : folder;
    String version = "unknown";
    try {
      version = new String(Files.readAllBytes(Paths.get(folder, "version.txt")), StandardCharsets.UTF_8).trim();
    } catch (java.io.IOException e) {
      // A folder without a version file still runs.
    }
    System.out.println("Hello from DemoApp " + version + " (java " + System.getProperty("java.version") + ")");
    Files.write(Paths.get(recordFolder, "demo-ran.txt"), ("ran " + version + "\n").getBytes(StandardCharsets.UTF_8));
  }
}
