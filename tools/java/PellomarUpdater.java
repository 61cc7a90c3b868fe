// The updater's Java side: the class the extractor starts. Everything an
// update decides (the manifest, downloads, checks, installs, rollbacks) is
// done by the native program pellomar-update beside this jar; this class only
// runs it, then starts the application it names in this same JVM and tells
// it, once the application has started well, that the version is good.
//
// pellomar-update start FILE answers on its standard output with
// "PELLOMAR-START", NUL, then name, NUL, value, NUL pairs: folder, version,
// main, master once each, cp and arg once per entry, in order; "state" "good"
// when the version is recorded as good already (then nothing is told).
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Timer;
import java.util.TimerTask;
import java.util.concurrent.atomic.AtomicBoolean;

public final class PellomarUpdater {
  private PellomarUpdater() {}

  static final String NATIVE_NAME = "pellomar-update";
  static final String ANSWER_HEAD = "PELLOMAR-START";
  // The most of pellomar-update's answer that is read: a classpath of many
  // entries fits many times over.
  static final int MAX_ANSWER_BYTES = 1 << 20;
  // A main method that has run this long without an uncaught exception, in a
  // JVM that is still alive, counts as a good start.
  static final long GOOD_START_MILLIS = 3000;

  // What pellomar-update answered: the application to start.
  static final class Start {
    String folder;
    String version;
    String mainClass;
    String master;
    // The version is recorded as good already: a good start has nothing to
    // tell.
    boolean alreadyGood;
    final List<String> classpath = new ArrayList<>();
    final List<String> args = new ArrayList<>();
  }

  static void fail(String message) {
    System.err.println("[PellomarUpdater] " + message);
  }

  // The folder of the jar (or classes folder) this class was loaded from.
  static File ownFolder() throws Exception {
    URL location = PellomarUpdater.class.getProtectionDomain().getCodeSource().getLocation();
    File self = new File(location.toURI());
    return self.isDirectory() ? self : self.getParentFile();
  }

  // Reads at most `cap` bytes; null when the stream holds more.
  static byte[] readCapped(InputStream in, int cap) throws IOException {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    byte[] buffer = new byte[8192];
    int n;
    while ((n = in.read(buffer)) > 0) {
      if (out.size() + n > cap) return null;
      out.write(buffer, 0, n);
    }
    return out.toByteArray();
  }

  // The answer's fields; null when it is not one (with `report`, a message
  // says why).
  static Start parseAnswer(byte[] bytes, boolean report) {
    List<String> parts = new ArrayList<>();
    int start = 0;
    for (int i = 0; i < bytes.length; i++) {
      if (bytes[i] == 0) {
        parts.add(new String(bytes, start, i - start, StandardCharsets.UTF_8));
        start = i + 1;
      }
    }
    if (start != bytes.length || parts.isEmpty() || !parts.get(0).equals(ANSWER_HEAD) || parts.size() % 2 != 1) {
      if (report) fail("The answer of " + NATIVE_NAME + " is not in its format");
      return null;
    }
    Start s = new Start();
    for (int i = 1; i < parts.size(); i += 2) {
      String name = parts.get(i);
      String value = parts.get(i + 1);
      switch (name) {
        case "folder": s.folder = value; break;
        case "version": s.version = value; break;
        case "main": s.mainClass = value; break;
        case "master": s.master = value; break;
        case "cp": s.classpath.add(value); break;
        case "arg": s.args.add(value); break;
        case "state": s.alreadyGood = value.equals("good"); break;
        default: break;  // names added later are for later readers
      }
    }
    if (s.folder == null || s.version == null || s.mainClass == null || s.master == null || s.mainClass.isEmpty()) {
      if (report) fail("The answer of " + NATIVE_NAME + " lacks the folder, version, main class or master folder");
      return null;
    }
    return s;
  }

  // Runs pellomar-update with `args`, its standard input and error the
  // console's; its status. `out` receives its standard output when not null
  // (null there: the output was beyond the cap); `whileEnding`, when not
  // null, runs once the output is whole, while the program ends.
  static int runNative(File program, List<String> args, ByteArrayOutputStream out, Runnable whileEnding)
      throws Exception {
    List<String> command = new ArrayList<>();
    command.add(program.getPath());
    command.addAll(args);
    ProcessBuilder builder = new ProcessBuilder(command);
    builder.redirectInput(ProcessBuilder.Redirect.INHERIT);
    builder.redirectError(ProcessBuilder.Redirect.INHERIT);
    builder.redirectOutput(out == null ? ProcessBuilder.Redirect.INHERIT : ProcessBuilder.Redirect.PIPE);
    Process process = builder.start();
    if (out != null) {
      try (InputStream in = process.getInputStream()) {
        byte[] bytes = readCapped(in, MAX_ANSWER_BYTES);
        if (bytes == null) {
          process.destroy();
          process.waitFor();
          fail("The answer of " + NATIVE_NAME + " is longer than " + MAX_ANSWER_BYTES + " bytes");
          return 1;
        }
        out.write(bytes);
      }
      if (whileEnding != null) whileEnding.run();
    }
    return process.waitFor();
  }

  // Tells pellomar-update, once, that the application started well.
  static final class GoodStart {
    private final File program;
    private final Start start;
    private final AtomicBoolean told = new AtomicBoolean(false);
    volatile boolean mainFailed = false;

    GoodStart(File program, Start start) {
      this.program = program;
      this.start = start;
    }

    void tell() {
      if (mainFailed || !told.compareAndSet(false, true)) return;
      List<String> args = new ArrayList<>();
      args.add("started");
      args.add(start.master);
      args.add(start.version);
      try {
        int status = runNative(program, args, null, null);
        if (status != 0) fail(NATIVE_NAME + " started ended with status " + status);
      } catch (Exception e) {
        fail("Could not run " + NATIVE_NAME + " started: " + e);
      }
    }
  }

  // The answer read, the application's class found and its main method looked
  // up while pellomar-update ends; nothing is said here: a start that failed
  // ends with its status before anything of this shows.
  static final class Prepared implements Runnable {
    private final ByteArrayOutputStream answer;
    Start start;
    ClassLoader loader;
    Method main;
    Throwable notFound;
    Exception unexpected;

    Prepared(ByteArrayOutputStream answer) {
      this.answer = answer;
    }

    @Override
    public void run() {
      start = parseAnswer(answer.toByteArray(), false);
      if (start == null) return;
      try {
        URL[] urls = new URL[start.classpath.size()];
        for (int i = 0; i < urls.length; i++) urls[i] = new File(start.classpath.get(i)).toURI().toURL();
        loader = new URLClassLoader(urls, PellomarUpdater.class.getClassLoader().getParent());
        main = Class.forName(start.mainClass, false, loader).getMethod("main", String[].class);
        if (!Modifier.isStatic(main.getModifiers())) throw new NoSuchMethodException("main is not static");
      } catch (ClassNotFoundException | NoSuchMethodException | LinkageError e) {
        notFound = e;
      } catch (Exception e) {
        unexpected = e;
      }
    }
  }

  public static void main(String[] args) throws Exception {
    if (args.length < 1) {
      fail("No launch-properties file given");
      System.exit(2);
    }
    File program = new File(ownFolder(), NATIVE_NAME);
    List<String> startArgs = new ArrayList<>();
    startArgs.add("start");
    startArgs.add(args[0]);
    ByteArrayOutputStream answer = new ByteArrayOutputStream();
    Prepared prepared = new Prepared(answer);
    int status;
    try {
      status = runNative(program, startArgs, answer, prepared);
    } catch (IOException e) {
      fail("Could not run " + program + ": " + e.getMessage());
      System.exit(1);
      return;
    }
    if (status != 0) System.exit(status);
    Start start = prepared.start;
    if (start == null) {
      parseAnswer(answer.toByteArray(), true);
      System.exit(1);
    }
    if (prepared.unexpected != null) throw prepared.unexpected;
    if (prepared.notFound != null) {
      fail("Cannot start " + start.mainClass + " of version " + start.version + " from " + start.folder + ": "
          + prepared.notFound);
      System.exit(1);
      return;
    }
    ClassLoader loader = prepared.loader;
    Method main = prepared.main;
    List<String> appArgs = new ArrayList<>(start.args);
    for (int i = 1; i < args.length; i++) appArgs.add(args[i]);

    final GoodStart good = new GoodStart(program, start);
    Timer timer = null;
    if (!start.alreadyGood) {
      // A JVM that the application ends (System.exit) before the timer did
      // start it well, unless its main threw.
      Runtime.getRuntime().addShutdownHook(new Thread("PellomarUpdater good start") {
        @Override
        public void run() {
          good.tell();
        }
      });
      timer = new Timer("PellomarUpdater start timer", true);
      timer.schedule(new TimerTask() {
        @Override
        public void run() {
          good.tell();
        }
      }, GOOD_START_MILLIS);
    }

    Thread.currentThread().setContextClassLoader(loader);
    try {
      main.invoke(null, (Object) appArgs.toArray(new String[0]));
    } catch (InvocationTargetException e) {
      good.mainFailed = true;
      if (timer != null) timer.cancel();
      System.err.println("[PellomarUpdater] Version " + start.version + " of the application failed to start:");
      e.getCause().printStackTrace();
      System.exit(1);
      return;
    } catch (IllegalAccessException e) {
      good.mainFailed = true;
      fail("Cannot start " + start.mainClass + ": " + e);
      System.exit(1);
      return;
    }
    if (timer != null) {
      timer.cancel();
      good.tell();
    }
  }
}
