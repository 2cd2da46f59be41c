// Loads a library into a JVM that has none of the shell's classes, and says so.
public final class LoadOnly {
    public static void main(String[] args) {
        System.load(args[0]);
        System.out.println("loaded");
    }
}
