#!/usr/bin/env python3
"""A first run of a demo wrapper against a plain self-extracting archive.

The same payload (updater, application, private JRE) is installed two ways:
by the extractor from a signed wrapper, and the way a plain self-extracting
archive does it (LZMA-decompress a tar, extract it, then SHA-256 it). The JRE's
java exits at once, so the JVM's own start-up does not count. Prints the ratio
of the medians and the extractor's peak resident memory for two payload sizes
(it must not grow with the payload). Runs in a private mount namespace whose
password database gives a private home folder (root).

Usage: bench/first_run_bench.py [build-folder]    (default: build)
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROUNDS = 5


def run(args, **kw):
    subprocess.run(args, check=True, **kw)


def timed(command):
    """Wall time of one process and the peak resident memory (KiB) of that
    process itself, not of the programs it runs (the kernel's own maximum
    for a waited process includes its children, such as the LZMA tool)."""
    start = time.perf_counter()
    proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    hwm = 0
    while proc.poll() is None:
        try:
            with open("/proc/%d/status" % proc.pid) as f:
                for line in f:
                    if line.startswith("VmHWM"):
                        hwm = max(hwm, int(line.split()[1]))
        except OSError:
            pass
        time.sleep(0.003)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        raise SystemExit("a timed step failed: %s" % " ".join(command))
    return elapsed, hwm


def measure(build, work, extra_mib):
    wrap = os.path.join(build, "bin", "pellomar-wrap")
    lzma = os.path.join(build, "bin", "lzma32")
    payload = os.path.join(work, "payload-%d" % extra_mib)
    gu, app, jre = (os.path.join(payload, n) for n in ("gu", "app", "jre"))
    os.makedirs(gu)
    os.makedirs(app)
    shutil.copy(os.path.join(build, "java", "updater.jar"), gu)
    run([wrap, "launch-file", "--main-class", "UpdaterStandIn", "--app-name", "BenchApp", "--classpath",
         "updater.jar", "-o", os.path.join(gu, "PellomarLaunch")])
    shutil.copy(os.path.join(build, "java", "app.jar"), app)
    if extra_mib:
        with open(os.path.join(app, "data.bin"), "wb") as f:
            f.write(os.urandom(extra_mib * 1024 * 1024))
    shutil.copytree(os.path.join(build, "java", "jre"), jre, symlinks=True)
    java = os.path.join(jre, "bin", "java")
    os.remove(java)
    with open(java, "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    os.chmod(java, 0o755)

    wrapper = os.path.join(work, "bench-%d.wrap" % extra_mib)
    run([wrap, "build", "--app-name", "BenchApp", "--gu", gu, "--gu-version", "1", "--app", app,
         "--app-version", "1", "--jre", jre, "--jre-version", "17", "--private-key", os.path.join(work, "k"),
         "--param", "jre_name=benchjre", "-o", wrapper], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The plain archive: one tar of the same folders, LZMA-compressed.
    tar = os.path.join(work, "plain-%d.tar" % extra_mib)
    run(["tar", "-cf", tar, "-C", payload, "."])
    run([lzma, "e", tar, tar + ".lzma"])
    os.remove(tar)

    home = os.path.join(work, "home")
    master = os.path.join(home, ".Pellomar", "Pellomar-BenchApp")
    plain_out = os.path.join(work, "plain-out")
    passwd = os.path.join(work, "passwd")

    def in_private_home(command):
        return ["unshare", "-m", "sh", "-c",
                'mount --make-rprivate / && mount --bind "$0" /etc/passwd && exec "$@"', passwd] + command

    plain_script = os.path.join(work, "plain.sh")
    with open(plain_script, "w") as f:
        f.write('set -e\n"$1" d "$2" "$3"\ntar -xf "$3" -C "$4"\nsha256sum "$3" >/dev/null\n')

    ours, plain, rss = [], [], 0
    for _ in range(ROUNDS):
        shutil.rmtree(home, ignore_errors=True)
        os.makedirs(home)
        t, m = timed(in_private_home([wrapper, "PMPREPARE_FOR_LAUNCH_ONLY"]))
        ours.append(t)
        rss = max(rss, m)
        shutil.rmtree(plain_out, ignore_errors=True)
        os.makedirs(plain_out)
        t, _ = timed(["sh", plain_script, lzma, tar + ".lzma", os.path.join(work, "plain.tar"), plain_out])
        plain.append(t)
        os.remove(os.path.join(work, "plain.tar"))
    if not os.path.isdir(os.path.join(master, "Pellomar-BenchApp-1-complete")):
        raise SystemExit("the wrapper did not install")
    shutil.rmtree(payload)
    return statistics.median(ours), statistics.median(plain), rss, os.path.getsize(wrapper)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    work = tempfile.mkdtemp(prefix="pellomar-first-run-")
    try:
        run([os.path.join(build, "bin", "pellomar-wrap"), "keygen", "--private-key", os.path.join(work, "k"),
             "--public-key", os.path.join(work, "k.pub"), "--bits", "3072"], stdout=subprocess.DEVNULL)
        with open("/etc/passwd") as f:
            lines = f.read().splitlines()
        uid, home = str(os.getuid()), os.path.join(work, "home")
        with open(os.path.join(work, "passwd"), "w") as f:
            for line in lines:
                fields = line.split(":")
                if len(fields) >= 7 and fields[2] == uid:
                    fields[5] = home
                f.write(":".join(fields) + "\n")
        print("building wrappers (compressing takes a while)...", flush=True)
        small = measure(build, work, 0)
        large = measure(build, work, 40)
        for label, (ours, plain, rss, size) in (("demo payload", small), ("demo payload + 40 MiB", large)):
            print("%s, wrapper of %d bytes, median of %d first runs:" % (label, size, ROUNDS))
            print("  extractor (verify, extract, JRE, hand-over): %.3f s" % ours)
            print("  plain: lzma d + tar -xf + sha256sum:         %.3f s" % plain)
            print("  ratio: %.2f (target: at most 1.2)" % (ours / plain))
            print("  peak resident memory of the extractor: %d KiB" % rss)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
