// The compatibility class of the updater stand-in: a JRE that can run it is
// good enough, which it answers with exit status 72.
public final class CompatibilityCheck {
  private CompatibilityCheck() {}

  public static void main(String[] args) {
    System.out.println("[CompatibilityCheck] java " + System.getProperty("java.version") + " will do");
    System.exit(72);
  }
}
