// An application whose main method throws at once: the update tests publish
// it as a broken version, which the updater must roll back from.
public final class FailingApp {
  private FailingApp() {}

  public static void main(String[] args) {
    System.out.println("FailingApp starting");
    throw new IllegalStateException("FailingApp fails at start");
  }
}
