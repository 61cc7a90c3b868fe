#!/usr/bin/env python3
"""The updater's costs, against a private nginx on 127.0.0.1.

1. The start of an installed, up-to-date application through the wrapper:
   the extractor, the JVM, the shipped updater's manifest check against the
   server (fetched and verified on every start), then the application in the
   same JVM; against starting the same application directly with the same
   installed java. Both are timed from before the start to the end of the
   application's output (the JVM's end), in turn, round after round; the
   medians and their ratio are printed (target: at most 1.2).
2. Many updates at once: CLIENTS installs of version 1 (each in its own home
   folder), version 2 published (with a payload, so that the download
   counts), then the native updater's start of every install at the same
   moment, on the launch properties its own extractor handed over: each must
   install version 2 and answer with it, none may fail. The total time is
   printed against the time of one update alone. By default the JVMs are
   left out (fifty JVMs starting at once on a small machine measure its
   CPU); with --with-jvms each client is a whole run of its wrapper instead:
   the extractor, the JVM, the updater's start (manifest, download, checks,
   install) and version 2 printing its greeting.

Each run is in a private mount namespace whose password database gives it a
home folder of its own (root).

Usage: bench/update_bench.py [build-folder] [--clients N] [--rounds N] [--payload-mb N] [--with-jvms]
"""
import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from private_home import in_private_home, passwd_with_home  # noqa: E402

APP = "BenchUpdApp"
JRE = "benchjre"


def run(args, **kw):
    return subprocess.run(args, check=True, **kw)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_nginx(folder, root):
    """A private nginx serving `root`: (process, url)."""
    os.makedirs(os.path.join(folder, "tmp"))
    port = free_port()
    temp = "\n".join("  %s_temp_path %s/tmp/%s;" % (k, folder, k)
                     for k in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    with open(os.path.join(folder, "nginx.conf"), "w") as f:
        if os.geteuid() == 0:
            f.write("user root root;\n")
        f.write("""daemon off;
worker_processes 1;
pid %(d)s/nginx.pid;
error_log %(d)s/error.log;
events { worker_connections 1024; }
http {
  log_format bench '$request_method $uri $status $body_bytes_sent';
  access_log %(d)s/access.log bench;
%(temp)s
  default_type application/octet-stream;
  sendfile on;
  server { listen 127.0.0.1:%(port)d; root %(root)s; location / { } }
}
""" % {"d": folder, "temp": temp, "port": port, "root": root})
    process = subprocess.Popen(["/usr/sbin/nginx", "-p", folder + "/", "-e", folder + "/error.log", "-c",
                                os.path.join(folder, "nginx.conf")])
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", port), 1).close()
            break
        except OSError:
            time.sleep(0.025)
    return process, "http://127.0.0.1:%d/" % port


def timed(command):
    """Seconds from before `command` starts to the end of its output (a
    wrapper's output ends with the JVM it hands over to), and the output."""
    began = time.monotonic()
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    return time.monotonic() - began, done.stdout.decode(errors="replace")


def updates_through_wrappers(a, work, site, wrapper, homes):
    """Part 2 with the JVMs: one run of the wrapper alone, then CLIENTS runs
    at the same moment, each in its own home folder with version 1
    installed; each must install version 2 and run it."""
    def updated(h, out):
        return ("Hello from DemoApp 2" in out
                and os.path.isdir(os.path.join(h, ".Pellomar", "Pellomar-" + APP, "Pellomar-%s-2-complete" % APP)))

    def start(p):
        return subprocess.Popen(in_private_home(p, [wrapper]), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL)

    began = time.monotonic()
    first = start(homes[0][1]).communicate()[0].decode(errors="replace")
    alone = time.monotonic() - began
    if not updated(homes[0][0], first):
        sys.exit("the update alone did not install and run version 2:\n" + first[-3000:])
    began = time.monotonic()
    runs = [start(p) for _, p in homes[1:]]
    outs = [r.communicate()[0].decode(errors="replace") for r in runs]
    together = time.monotonic() - began
    failed = [i for i, (out, r, (h, _)) in enumerate(zip(outs, runs, homes[1:]), 1)
              if r.returncode != 0 or not updated(h, out)]
    silent = sum(1 for out in outs if "Update server not reached" in out)
    with open(os.path.join(work, "nginx", "access.log")) as f:
        fetched = sum(1 for line in f if ".p2.l2 200 " in line)
    size = max(os.path.getsize(os.path.join(site, n)) for n in os.listdir(site) if n.endswith(".p2.l2"))
    print("one update of %d bytes alone through the wrapper (extractor, JVM, updater, version 2 running): %.2f s"
          % (size, alone))
    print("%d updates at once through their wrappers, JVMs included: %.2f s in all, %d installed, verified and "
          "running version 2, %d failed (%d did not reach the server), %d archive downloads served"
          % (a.clients, together, a.clients - len(failed), len(failed), silent, fetched))
    print("ratio: %.1f (%d updates against one)" % (together / alone, a.clients))
    for i in failed[:3]:
        print("failed update %d:\n%s" % (i, outs[i - 1][-3000:]))
    if failed:
        sys.exit(1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--clients", type=int, default=50)
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--payload-mb", type=int, default=8)
    parser.add_argument("--with-jvms", action="store_true",
                        help="each of the updates at once is a whole run of its wrapper, JVM included")
    a = parser.parse_args()
    build = os.path.abspath(a.build)
    wrap = os.path.join(build, "bin", "pellomar-wrap")
    work = tempfile.mkdtemp(prefix="pellomar-update-bench-")
    nginx = None
    try:
        site = os.path.join(work, "site")
        os.makedirs(site)
        apps = {}
        for v in (1, 2):
            apps[v] = os.path.join(work, "app%d" % v)
            os.makedirs(apps[v])
            shutil.copy(os.path.join(build, "java", "app.jar"), apps[v])
            with open(os.path.join(apps[v], "version.txt"), "w") as f:
                f.write("%d\n" % v)
        with open(os.path.join(apps[2], "payload.bin"), "wb") as f:
            f.write(os.urandom(a.payload_mb * 1024 * 1024))
        key = os.path.join(work, "k")
        run([wrap, "keygen", "--private-key", key, "--public-key", key + ".pub", "--bits", "2048"],
            stdout=subprocess.DEVNULL)
        nginx, url = start_nginx(os.path.join(work, "nginx"), site)

        def publish(v):
            run([wrap, "publish", "--app", apps[v], "--app-version", str(v), "--app-name", APP,
                 "--app-main-class", "DemoApp", "--private-key", key, "-o", site], stdout=subprocess.DEVNULL)

        publish(1)
        wrapper = os.path.join(work, "bench.wrap")
        print("building a wrapper of version 1 with the shipped updater and the tests' JRE "
              "(compressing takes a while)...", flush=True)
        run([wrap, "build", "--app-name", APP, "--app", apps[1], "--app-version", "1", "--app-main-class",
             "DemoApp", "--jre", os.path.join(build, "java", "jre"), "--jre-version", "17", "--param",
             "jre_name=" + JRE, "--update-url", url, "--private-key", key, "-o", wrapper],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        # 1. The start of what is installed and up to date.
        home = os.path.join(work, "home")
        os.makedirs(home)
        passwd = passwd_with_home(os.path.join(work, "passwd"), home)
        _, first = timed(in_private_home(passwd, [wrapper]))
        if "Hello from DemoApp 1" not in first:
            sys.exit("the first run did not start version 1:\n" + first)
        master = os.path.join(home, ".Pellomar", "Pellomar-" + APP)
        java = os.path.join(master, "Pellomar-%s-17-complete" % JRE, "bin", "java")
        jar = os.path.join(master, "Pellomar-%s-1-complete" % APP, "app.jar")
        through, direct = [], []
        for _ in range(a.rounds):
            t, out = timed(in_private_home(passwd, [wrapper]))
            if "Hello from DemoApp 1" not in out:
                sys.exit("a start did not run version 1:\n" + out)
            through.append(t)
            t, out = timed(in_private_home(passwd, [java, "-cp", jar, "DemoApp"]))
            if "Hello from DemoApp 1" not in out:
                sys.exit("java did not run the application:\n" + out)
            direct.append(t)
        ours, plain = statistics.median(through), statistics.median(direct)
        print("start through the extractor and the updater, manifest check included (median of %d): %.0f ms "
              "(quartiles %.0f to %.0f ms)" % (a.rounds, ours * 1000, *(q * 1000 for q in
                                                                        statistics.quantiles(through, n=4)[::2])))
        print("the same application started with java directly (median): %.0f ms" % (plain * 1000))
        print("ratio: %.2f (target: at most 1.2)" % (ours / plain), flush=True)

        # 2. Many updates at once: the native updater's start (manifest,
        # download, checks, install) in each of CLIENTS installs at the same
        # moment. Each start's launch properties are those its own extractor
        # handed over: a stand-in for pellomar-update keeps them, then the
        # real one runs on them. The JVMs are left out: fifty of them
        # starting on a small machine measure the machine, not the update.
        homes = []
        for i in range(a.clients + 1):
            h = os.path.join(work, "home%d" % i)
            shutil.copytree(home, h, symlinks=True)
            homes.append((h, passwd_with_home(os.path.join(work, "passwd%d" % i), h)))
        publish(2)
        if a.with_jvms:
            updates_through_wrappers(a, work, site, wrapper, homes)
            return
        gu = next(n for n in os.listdir(master) if n.startswith("Pellomar-Pellomar-"))
        starts = []
        captures = []
        for i, (h, p) in enumerate(homes):
            updater = os.path.join(h, ".Pellomar", "Pellomar-" + APP, gu, "pellomar-update")
            kept = os.path.join(work, "props%d" % i)
            real = updater + ".real"
            os.rename(updater, real)
            with open(updater, "w") as f:
                f.write('#!/bin/sh\ncp -p "$2" "%s"\nexit 3\n' % kept)
            os.chmod(updater, 0o755)
            starts.append((real, updater, kept, h, p))
            captures.append(subprocess.Popen(in_private_home(p, [wrapper]), stdout=subprocess.PIPE,
                                             stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL))
        handed = [c.communicate()[0].decode(errors="replace") for c in captures]
        for (real, updater, kept, _, _), out in zip(starts, handed):
            if not os.path.exists(kept):
                sys.exit("no launch properties were handed over to %s:\n%s" % (updater, out[-3000:]))
            os.replace(real, updater)

        def native(start):
            _, updater, kept, _, p = start
            return in_private_home(p, [updater, "start", kept])

        def updated(h, answer):
            return (answer.startswith("PELLOMAR-START\0") and "\0version\0" "2\0" in answer
                    and os.path.isdir(os.path.join(h, ".Pellomar", "Pellomar-" + APP, "Pellomar-%s-2-complete" % APP)))

        began = time.monotonic()
        first = subprocess.run(native(starts[0]), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               stdin=subprocess.DEVNULL)
        alone = time.monotonic() - began
        if first.returncode != 0 or not updated(starts[0][3], first.stdout.decode(errors="replace")):
            sys.exit("the update alone did not install version 2:\n" + first.stderr.decode(errors="replace")[-3000:])
        began = time.monotonic()
        runs = [subprocess.Popen(native(s), stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
                for s in starts[1:]]
        results = [r.communicate() for r in runs]
        together = time.monotonic() - began
        failed = [i for i, ((out, err), r, s) in enumerate(zip(results, runs, starts[1:]), 1)
                  if r.returncode != 0 or not updated(s[3], out.decode(errors="replace"))]
        with open(os.path.join(work, "nginx", "access.log")) as f:
            fetched = sum(1 for line in f if ".p2.l2 200 " in line)
        archive = [n for n in os.listdir(site) if n.endswith(".p2.l2")]
        size = max(os.path.getsize(os.path.join(site, n)) for n in archive)
        print("one update of %d bytes alone (pellomar-update start: manifest, download, checks, install): %.2f s"
              % (size, alone))
        print("%d updates at once from one nginx: %.2f s in all, %d installed and verified, %d failed, "
              "%d archive downloads served" % (a.clients, together, a.clients - len(failed), len(failed), fetched))
        print("ratio: %.1f (%d updates against one)" % (together / alone, a.clients))
        for i in failed[:3]:
            print("failed update %d:\n%s" % (i, results[i - 1][1].decode(errors="replace")[-3000:]))
        if failed:
            sys.exit(1)
    finally:
        if nginx is not None:
            nginx.terminate()
            nginx.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
