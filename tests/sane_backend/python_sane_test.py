#!/usr/bin/python3
"""The SANE backend through Debian's Python bindings (python3-sane) and the
real SANE loader: the device, its options, and a scan from the real image
server with a simulated camera, "Acquire!" pressed through zorvi-twain-command.

Usage: python_sane_test.py BIN_DIR SANE_BACKEND_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

BIN_DIR, BACKEND_DIR = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
KEY = "Software\\Kelvaro\\Zorvi Image Server 2.2"
ACQUIRE = 32828
CAMERAS = """<?xml version="1.0"?>
<cameras>
  <camera name="Zorvi SimCam Py" unique="Zorvi SimCam Py 40000001"
          display="SimCam Py (40000001)" serial="40000001" fps="30" motion="0">
    <format colour="RGB24" sizes="320x240"/>
  </camera>
</cameras>
"""


class PrivateNamespace:
    """Fresh folders for the named objects, both registry hives, the profile and
    the SANE configuration, in this process's environment."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="zorvi-python-sane-")
        run = os.path.join(self.root, "run")
        os.mkdir(run, 0o700)
        config = os.path.join(self.root, "config")
        os.makedirs(os.path.join(config, "Kelvaro"))
        with open(os.path.join(config, "Kelvaro", "Zorvi Image Server 2.conf"), "w") as f:
            f.write("[Splash]\nDurationMs=100\n")
        sane_dir = os.path.join(self.root, "sane.d")
        os.mkdir(sane_dir)
        with open(os.path.join(sane_dir, "dll.conf"), "w") as f:
            f.write("zorvi\n")
        cameras = os.path.join(self.root, "cameras.xml")
        with open(cameras, "w") as f:
            f.write(CAMERAS)
        os.environ.update({
            "ZORVI_RUNTIME_DIR": run,
            "ZORVI_REGISTRY_ROOT": os.path.join(self.root, "registry"),
            "ZORVI_MESSAGEBOX_LOG": os.path.join(self.root, "messagebox.log"),
            "XDG_CONFIG_HOME": config,
            "XDG_DATA_HOME": os.path.join(self.root, "data"),
            "ZORVI_CAMERAS": cameras,
            "ZORVI_REAL_CAMERAS": "0",
            "QT_QPA_PLATFORM": "offscreen",
            "SANE_CONFIG_DIR": sane_dir,
            "LD_LIBRARY_PATH": BACKEND_DIR,
        })
        subprocess.run([os.path.join(BIN_DIR, "zorvi-reg"), "set", "HKLM", KEY, "LoadPath", "sz",
                        os.path.join(BIN_DIR, "zorvi-twain")], check=True)

    def server_pids(self):
        pids = []
        run = os.environ["ZORVI_RUNTIME_DIR"]
        for name in os.listdir(run):
            if name.startswith("win."):
                with open(os.path.join(run, name)) as f:
                    words = f.read().split()
                if "pid" in words and words.index("pid") + 1 < len(words):
                    pids.append(int(words[words.index("pid") + 1]))
        return pids

    def remove(self):
        # The server ends once our window is gone; a pidfd tells when.
        for pid in self.server_pids():
            if pid == os.getpid():
                continue
            try:
                fd = os.pidfd_open(pid)
            except OSError:
                continue
            import select
            if not select.select([fd], [], [], 15)[0]:
                os.kill(pid, 9)
            os.close(fd)
        if os.environ.get("ZORVI_KEEP"):
            print("kept", self.root)
            return
        shutil.rmtree(self.root, ignore_errors=True)


def press(command):
    return subprocess.run([os.path.join(BIN_DIR, "zorvi-twain-command"), "--ok", "--wait",
                           "60000", str(command)], stdout=subprocess.DEVNULL).returncode == 0


class PythonSane(unittest.TestCase):
    def setUp(self):
        self.ns = PrivateNamespace()
        import sane
        self.sane = sane
        version = sane.init()
        self.assertEqual(version[1], 1)  # SANE major version

    def tearDown(self):
        self.sane.exit()
        self.ns.remove()

    def test_device_and_options(self):
        self.assertIn(("zorvi:server", "Kelvaro", "Zorvi TWAIN", "video camera"),
                      self.sane.get_devices())
        dev = self.sane.open("zorvi:server")
        try:
            options = dev.opt
            self.assertEqual(options["mode"].constraint, ["Color", "Gray"])
            self.assertFalse(options["resolution"].is_settable())
            self.assertTrue(options["interactive"].is_settable())
            self.assertTrue(options["preview"].is_settable())
            for name in ("tl_x", "tl_y", "br_x", "br_y"):
                self.assertIn(name, options)
            self.assertEqual(dev.mode, "Color")
            self.assertEqual(dev.interactive, 1)
            self.assertEqual(dev.resolution, 72)
        finally:
            dev.close()

    def test_scan_in_gray_after_acquire(self):
        dev = self.sane.open("zorvi:server")
        try:
            dev.mode = "Gray"
            dev.br_x = 200
            pressed = threading.Thread(target=lambda: self.assertTrue(press(ACQUIRE)))
            pressed.start()
            dev.start()  # the bindings let other threads run while it waits
            pressed.join()
            fmt, last, (width, height), depth, bytes_per_line = dev.get_parameters()
            self.assertEqual((fmt, last, width, height, depth, bytes_per_line),
                             ("gray", 1, 200, 240, 8, 200))
            data, w, h, samples, size = dev.dev.snap(False, False, None)
            self.assertEqual((w, h, samples, size), (200, 240, 1, 1))
            self.assertEqual(len(data), 200 * 240)
            self.assertGreater(len(set(bytes(data[8 * 200:]))), 1, "a uniform picture")
        finally:
            dev.close()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
