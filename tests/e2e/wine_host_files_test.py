#!/usr/bin/env python3
"""Tests of scripts/wine-host-files.py, the layout of a fixture's "files" in a Wine prefix.

Runs on any system: the prefix is a folder laid out as Wine lays one out (drive_c,
dosdevices with c: and z:), no Wine is started.
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(ROOT, "scripts", "wine-host-files.py")


class WineHostFiles(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.prefix = os.path.join(self.tmp.name, "prefix")
        self.outside = os.path.join(self.tmp.name, "outside")
        os.makedirs(os.path.join(self.prefix, "drive_c", "ProgramData", "Microsoft"))
        os.makedirs(os.path.join(self.prefix, "drive_c", "users", "me"))
        os.makedirs(os.path.join(self.prefix, "dosdevices"))
        os.makedirs(self.outside)
        os.symlink("../drive_c", os.path.join(self.prefix, "dosdevices", "c:"))
        os.symlink("/", os.path.join(self.prefix, "dosdevices", "z:"))
        # Wine links a user's folders to the home folder: a way out of the prefix.
        os.symlink(self.outside, os.path.join(self.prefix, "drive_c", "users", "me", "Desktop"))

    def tearDown(self):
        self.tmp.cleanup()

    def lay_out(self, files, check=False):
        fixture = os.path.join(self.tmp.name, "host.json")
        with open(fixture, "w", encoding="utf-8") as f:
            json.dump({"hostName": "HV", "files": files}, f)
        args = [sys.executable, SCRIPT] + (["--check"] if check else []) + [self.prefix, fixture]
        return subprocess.run(args, capture_output=True, text=True, check=False)

    def path(self, *parts):
        return os.path.join(self.prefix, *parts)

    def test_files_of_their_sizes_at_their_paths(self):
        run = self.lay_out({
            "C:\\VMs\\web\\web.vhdx": 40802189312,
            "C:\\VMs\\web\\Snapshots\\CA.vmcx": 49152,
            "c:\\programdata\\Microsoft\\Windows\\Hyper-V\\Snapshots\\CB.VMRS": 0,
            "D:\\Hyper-V\\db\\db.vhdx": 1024,
        })
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr, "")
        self.assertEqual(os.path.getsize(self.path("drive_c", "VMs", "web", "web.vhdx")), 40802189312)
        self.assertEqual(os.path.getsize(self.path("drive_c", "VMs", "web", "Snapshots", "CA.vmcx")), 49152)
        # An existing folder is matched without regard to case, as Windows does.
        self.assertTrue(os.path.isfile(self.path("drive_c", "ProgramData", "Microsoft", "Windows", "Hyper-V",
                                                 "Snapshots", "CB.VMRS")))
        self.assertFalse(os.path.exists(self.path("drive_c", "programdata")))
        # Another drive letter: a folder of the prefix, mapped through dosdevices.
        self.assertEqual(os.readlink(self.path("dosdevices", "d:")), "../hv-drives/d")
        self.assertEqual(os.path.getsize(self.path("dosdevices", "d:", "Hyper-V", "db", "db.vhdx")), 1024)
        # Sparse: the 38 GiB disk takes (almost) no blocks.
        self.assertLess(os.stat(self.path("drive_c", "VMs", "web", "web.vhdx")).st_blocks * 512, 1 << 20)
        self.assertEqual(self.lay_out({"C:\\VMs\\web\\web.vhdx": 40802189312, "C:\\VMs\\web\\Snapshots\\CA.vmcx": 49152,
                                       "c:\\programdata\\Microsoft\\Windows\\Hyper-V\\Snapshots\\CB.VMRS": 0,
                                       "D:\\Hyper-V\\db\\db.vhdx": 1024}, check=True).returncode, 0)

    def test_a_later_fixture_sees_none_of_an_earlier_ones_files(self):
        self.assertEqual(self.lay_out({"C:\\VMs\\a\\a.vhdx": 10, "C:\\ProgramData\\Microsoft\\x.vmcx": 5,
                                       "E:\\VMs\\e.vhdx": 1}).returncode, 0)
        self.assertEqual(self.lay_out({"C:\\VMs\\b\\b.vhdx": 20}, check=True).returncode, 1)
        run = self.lay_out({"C:\\VMs\\b\\b.vhdx": 20})
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(sorted(os.listdir(self.path("drive_c", "VMs"))), ["b"])
        self.assertEqual(os.listdir(self.path("drive_c", "ProgramData", "Microsoft")), [])  # the prefix's own folder stays
        self.assertFalse(os.path.lexists(self.path("dosdevices", "e:")))
        self.assertEqual(os.path.getsize(self.path("drive_c", "VMs", "b", "b.vhdx")), 20)
        # The same fixture again, with a file of it removed meanwhile: laid out anew.
        os.unlink(self.path("drive_c", "VMs", "b", "b.vhdx"))
        self.assertEqual(self.lay_out({"C:\\VMs\\b\\b.vhdx": 20}, check=True).returncode, 1)
        self.assertEqual(self.lay_out({"C:\\VMs\\b\\b.vhdx": 20}).returncode, 0)
        self.assertEqual(os.path.getsize(self.path("drive_c", "VMs", "b", "b.vhdx")), 20)
        # No files at all: nothing of the earlier fixture is left.
        self.assertEqual(self.lay_out({}).returncode, 0)
        self.assertFalse(os.path.exists(self.path("drive_c", "VMs")))

    def test_paths_that_would_leave_the_prefix_or_change_its_files_are_refused(self):
        existing = self.path("drive_c", "ProgramData", "Microsoft", "keep.dll")
        with open(existing, "wb") as f:
            f.write(b"MZ")
        cases = {
            "C:\\VMs\\..\\..\\escaped.vhdx": "not a plain path",
            "C:\\users\\me\\Desktop\\out.vhdx": "leaves the prefix",
            "Z:\\tmp\\rooted.vhdx": "mapped elsewhere",
            "\\\\server\\share\\unc.vhdx": "not a path on a drive letter",
            "VMs\\relative.vhdx": "not a path on a drive letter",
            "C:\\ProgramData\\Microsoft\\keep.dll": "there already",
            "C:\\VMs\\bad?name.vhdx": "not a plain path",
        }
        run = self.lay_out(dict({k: 7 for k in cases}, **{"C:\\VMs\\fine.vhdx": 7}))
        self.assertEqual(run.returncode, 0, run.stderr)
        for path, reason in cases.items():
            self.assertRegex(run.stderr, "wine-host: " + path.replace("\\", "\\\\").replace("?", "\\?").replace(".", "\\.") +
                             ": not laid out in the prefix: .*" + reason)
        self.assertEqual(os.listdir(self.outside), [])
        self.assertFalse(os.path.exists(os.path.join(self.tmp.name, "escaped.vhdx")))
        self.assertFalse(os.path.exists("/tmp/rooted.vhdx"))
        with open(existing, "rb") as f:
            self.assertEqual(f.read(), b"MZ")
        self.assertEqual(os.path.getsize(self.path("drive_c", "VMs", "fine.vhdx")), 7)
        # And the refused ones are not removed by the next fixture either.
        self.assertEqual(self.lay_out({}).returncode, 0)
        self.assertTrue(os.path.isfile(existing))


if __name__ == "__main__":
    unittest.main()
