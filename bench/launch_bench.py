#!/usr/bin/env python3
"""Start-up cost of the extractor on the run-installed path.

Builds a wrapper whose tail carries 100 MB, installs it once, then times the
extractor from its start to its exit (it exits right after spawning java) over
repeated runs, and compares the median with the median start-up time of the
JVM it launches (`java -version` of the same private JRE). Runs in a private
mount namespace whose password database gives a private home folder (root).

Usage: bench/launch_bench.py [build-folder]    (default: build)
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROUNDS = 31


def run(args, **kw):
    subprocess.run(args, check=True, **kw)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    wrap = os.path.join(build, "bin", "pellomar-wrap")
    work = tempfile.mkdtemp(prefix="pellomar-launch-bench-")
    try:
        gu, app, home = (os.path.join(work, n) for n in ("gu", "app", "home"))
        for d in (gu, app, home):
            os.makedirs(d)
        shutil.copy(os.path.join(build, "java", "updater.jar"), gu)
        run([wrap, "launch-file", "--main-class", "UpdaterStandIn", "--app-name", "BenchApp",
             "--classpath", "updater.jar", "-o", os.path.join(gu, "PellomarLaunch")])
        shutil.copy(os.path.join(build, "java", "app.jar"), app)
        with open(os.path.join(app, "payload.bin"), "wb") as f:
            f.write(os.urandom(100 * 1024 * 1024))
        run([wrap, "keygen", "--private-key", os.path.join(work, "k"), "--public-key",
             os.path.join(work, "k.pub"), "--bits", "2048"], stdout=subprocess.DEVNULL)
        wrapper = os.path.join(work, "bench.wrap")
        print("building a wrapper with a 100 MB tail (compressing takes a while)...", flush=True)
        # A small JRE whose java runs the JRE made for the tests.
        jre_src = os.path.join(work, "jre")
        os.makedirs(os.path.join(jre_src, "bin"))
        real_java = os.path.join(build, "java", "jre", "bin", "java")
        # The launched java notes the moment it starts when asked to.
        with open(os.path.join(jre_src, "bin", "java"), "w") as f:
            f.write('#!/bin/sh\n[ -n "$PELLOMAR_SPAWN_STAMP" ] && date +%%s%%N > "$PELLOMAR_SPAWN_STAMP"\n'
                    'exec %s "$@"\n' % real_java)
        os.chmod(os.path.join(jre_src, "bin", "java"), 0o755)
        run([wrap, "build", "--app-name", "BenchApp", "--gu", gu, "--gu-version", "1", "--app", app,
             "--app-version", "1", "--jre", jre_src, "--jre-version", "17", "--private-key",
             os.path.join(work, "k"), "--param", "jre_name=benchjre", "-o", wrapper],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        print("wrapper size: %d bytes" % os.path.getsize(wrapper))

        # The private home, with the JRE installed for the wrapper.
        with open("/etc/passwd") as f:
            lines = f.read().splitlines()
        uid = str(os.getuid())
        edited = []
        for line in lines:
            fields = line.split(":")
            if len(fields) >= 7 and fields[2] == uid:
                fields[5] = home
            edited.append(":".join(fields))
        passwd = os.path.join(work, "passwd")
        with open(passwd, "w") as f:
            f.write("\n".join(edited) + "\n")

        def in_private_home(command):
            return ["unshare", "-m", "sh", "-c",
                    'mount --make-rprivate / && mount --bind "$0" /etc/passwd && exec "$@"', passwd] + command

        run(in_private_home([wrapper]), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)  # installs
        time.sleep(1)

        def elapsed(command, env=None):
            start = time.perf_counter()
            subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
            return time.perf_counter() - start

        # Start to spawn: from starting the wrapper to the moment the launched
        # java (the JRE's script) notes its start. The same note taken by
        # starting that script directly holds everything that is not the
        # extractor (namespace set-up, the shell, date) and is taken off.
        # The two are taken in turn, round after round, and the median of the
        # per-round differences is reported, so that a slow spell of the
        # machine weighs on both sides alike.
        stamp = os.path.join(work, "spawned")
        env = dict(os.environ, PELLOMAR_SPAWN_STAMP=stamp)

        def to_stamp(command, settle):
            if os.path.exists(stamp):
                os.remove(stamp)
            start = time.time_ns()
            subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
            for _ in range(200):
                if os.path.exists(stamp) and os.path.getsize(stamp) > 0:
                    break
                time.sleep(0.01)
            with open(stamp) as f:
                taken = (int(f.read().strip()) - start) / 1e9
            time.sleep(settle)  # let the launched JVMs finish before the next run
            return taken

        app_java = os.path.join(home, ".Pellomar", "Pellomar-BenchApp", "Pellomar-benchjre-17-complete", "bin",
                                "BenchApp")
        spawn_costs = []
        java_costs = []
        for _ in range(ROUNDS):
            direct = to_stamp(in_private_home([app_java, "-version"]), 0.3)
            spawn_costs.append(to_stamp(in_private_home([wrapper]), 0.5) - direct)
            baseline = elapsed(in_private_home(["/bin/true"]))
            java_costs.append(elapsed(in_private_home([real_java, "-version"])) - baseline)
            time.sleep(0.1)
        ours = statistics.median(spawn_costs)
        java = statistics.median(java_costs)
        print("extractor, start to spawn (median of %d rounds): %.2f ms" % (ROUNDS, ours * 1000))
        print("java -version of the private JRE (median): %.1f ms" % (java * 1000))
        print("share: %.1f%% (target: at most 5%%)" % (100.0 * ours / java))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
