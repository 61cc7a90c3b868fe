#!/usr/bin/env python3
"""Start-up cost of the extractor on the run-installed path.

Builds a wrapper whose tail carries 100 MB, installs it once, then times the
extractor from the moment before it starts to the moment the java it launches
starts, over repeated runs, and compares the median with the start-up time of
the JVM it launches (`java -version` of the same private JRE, from the moment
before it starts to its exit). The moments are noted by bench/spawn_stamp.cpp,
so that neither the namespace set-up nor Python's own process start counts.
Runs in a private mount namespace whose password database gives a private home
folder (root).

Usage: bench/launch_bench.py [build-folder]    (default: build)
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from private_home import in_private_home, passwd_with_home  # noqa: E402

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
        # A small JRE whose java is the benchmark's clock: asked to, it notes
        # the moment it starts and ends at once (no JVM runs on behind the
        # measurement); otherwise it runs the JRE made for the tests.
        jre_src = os.path.join(work, "jre")
        os.makedirs(os.path.join(jre_src, "bin"))
        real_java = os.path.join(build, "java", "jre", "bin", "java")
        spawn_stamp = os.path.join(build, "bin", "spawn_stamp")
        shutil.copy(spawn_stamp, os.path.join(jre_src, "bin", "java"))
        run([wrap, "build", "--app-name", "BenchApp", "--gu", gu, "--gu-version", "1", "--app", app,
             "--app-version", "1", "--jre", jre_src, "--jre-version", "17", "--private-key",
             os.path.join(work, "k"), "--param", "jre_name=benchjre", "-o", wrapper],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        print("wrapper size: %d bytes" % os.path.getsize(wrapper))

        # The private home, with the JRE installed for the wrapper.
        passwd = passwd_with_home(os.path.join(work, "passwd"), home)

        def in_home(command):
            return in_private_home(passwd, command)

        run(in_home([wrapper]), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)  # installs
        time.sleep(1)

        started = os.path.join(work, "started")
        spawned = os.path.join(work, "spawned")
        env = dict(os.environ, PELLOMAR_SPAWN_STAMP=spawned)

        def noted(path):
            with open(path) as f:
                return int(f.read().strip())

        def timed(command, until_spawn):
            """Nanoseconds from the moment before `command` starts (inside the
            namespace) to the moment its java starts, or to its exit."""
            for path in (started, spawned):
                if os.path.exists(path):
                    os.remove(path)
            subprocess.run(in_home([spawn_stamp, "exec", started] + command), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, env=env if until_spawn else None)
            end = time.time_ns()
            if until_spawn:
                for _ in range(200):
                    if os.path.exists(spawned) and os.path.getsize(spawned) > 0:
                        break
                    time.sleep(0.01)
                end = noted(spawned)
            return end - noted(started)

        # Start to spawn: the moments noted around the wrapper, less the same
        # moments noted around a direct start of the java it launches (that
        # start's own cost is on both sides). The two are taken in turn, round
        # after round, and the median of the per-round differences is
        # reported, so that a slow spell of the machine weighs on both alike.
        app_java = os.path.join(home, ".Pellomar", "Pellomar-BenchApp", "Pellomar-benchjre-17-complete", "bin",
                                "BenchApp")
        # For scale, the same measure of a launcher that does nothing but
        # spawn that java (bench/minimal_launcher.cpp): what any dynamically
        # linked program costs to start on this machine.
        minimal = os.path.join(build, "bin", "minimal_launcher")
        spawn_costs = []
        floor_costs = []
        java_costs = []
        for _ in range(ROUNDS):
            direct = timed([app_java, "-version"], True)
            spawn_costs.append((timed([wrapper], True) - direct) / 1e9)
            floor_costs.append((timed([minimal, app_java, "-version"], True) - direct) / 1e9)
            java_costs.append(timed([real_java, "-version"], False) / 1e9)
            time.sleep(0.05)
        ours = statistics.median(spawn_costs)
        java = statistics.median(java_costs)
        quartiles = statistics.quantiles(spawn_costs, n=4)
        print("extractor, start to spawn (median of %d rounds): %.2f ms (quartiles %.2f to %.2f ms)"
              % (ROUNDS, ours * 1000, quartiles[0] * 1000, quartiles[2] * 1000))
        print("a launcher that only spawns java, the same way (median): %.2f ms"
              % (statistics.median(floor_costs) * 1000))
        print("java -version of the private JRE (median): %.1f ms" % (java * 1000))
        print("share: %.1f%% (target: at most 5%%)" % (100.0 * ours / java))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
