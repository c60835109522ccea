#!/usr/bin/env python3
"""The installed program: `cmake --install` into a new prefix, then the program as the prefix's
bin folder gives it, run against the bundled test server over the demo folder with a demo
application, from a home of its own.

Usage: install_test.py CMAKE BUILD_DIR TEST_SERVER DEMO_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile

BOM = b"\xef\xbb\xbf"
GREETING = "Grüße aus Demo.Greeting".encode()


def fail(text):
    print("FAILED: " + text)
    sys.exit(1)


def main():
    cmake, build, server_path, demo = sys.argv[1:5]
    work = tempfile.mkdtemp(prefix="qz-install-")
    server = None
    try:
        prefix = os.path.join(work, "prefix")
        install = subprocess.run([cmake, "--install", build, "--prefix", prefix],
                                 capture_output=True, text=True, timeout=120)
        if install.returncode != 0:
            fail("cmake --install: " + install.stdout + install.stderr)
        program = os.path.join(prefix, "bin", "quorvane")
        if not os.access(program, os.X_OK):
            fail(program + " is not there")
        # Every definition file the build puts beside the program is installed beside it.
        built = os.path.join(build, "command")
        installed = os.path.dirname(os.path.realpath(program))
        definitions = [n for n in os.listdir(built)
                       if (n.startswith("$") and n.endswith(".def")) or n.endswith(".fields")]
        if not definitions:
            fail("the build has no definition files beside the program")
        missing = [n for n in definitions if not os.path.isfile(os.path.join(installed, n))]
        if missing:
            fail("not installed beside the program: " + ", ".join(missing))
        extra = [n for n in os.listdir(os.path.join(prefix, "bin")) if n != "quorvane"]
        if extra:
            fail("the bin folder holds more than the command: " + ", ".join(extra))

        server = subprocess.Popen([server_path, "--data", demo, "--time-limit", "120"],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        port = server.stdout.readline().decode().strip()
        if not port.isdigit():
            fail("the test server did not start: " + server.stderr.read().decode())

        home = os.path.join(work, "home")
        os.mkdir(home)
        out = os.path.join(work, "result.txt")
        env = dict(os.environ, HOME=home, XDG_DATA_HOME="", XDG_CONFIG_HOME="",
                   XDG_DOCUMENTS_DIR="", TMPDIR=home)
        run = subprocess.run([program, "-host", "127.0.0.1:" + port, "-user", "demo",
                              "-password", "demo", "-app", "Demo.Greeting", "-out", out],
                             stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=120)
        output = (run.stdout + run.stderr).decode(errors="replace")
        if run.returncode != 0:
            fail("the installed program exited with %d:\n%s" % (run.returncode, output))
        with open(out, "rb") as f:
            result = f.read()
        if result != BOM + GREETING:
            fail("the result file holds %r" % result)
        if os.path.exists(os.path.join(work, "result.error")):
            fail("an error file was written")
        print("ok: installed into " + prefix + " and ran Demo.Greeting")
    finally:
        if server:
            server.terminate()
            server.wait(timeout=30)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
