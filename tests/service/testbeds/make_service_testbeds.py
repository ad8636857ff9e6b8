#!/usr/bin/env python3
"""Writes the umockdev testbeds of the seal service tests.

Run from this folder; it rewrites hid_rig.umockdev and two_serial_rig.umockdev
with the record writer of tests/dev/testbeds/make_testbeds.py.
"""
import importlib.util
import os

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location(
    "make_testbeds", os.path.join(HERE, "..", "..", "dev", "testbeds", "make_testbeds.py"))
testbeds = importlib.util.module_from_spec(spec)
spec.loader.exec_module(testbeds)


def root(rig):
    path = rig.usb_device("usb1", 1, 0x1D6B, 0x0002, 9, [(0, 9, 0)])
    rig.interface(path, 0, 9, 0, "hub")
    return path


def main():
    rig = testbeds.Rig()
    hub = rig.hub("1-1", 2, 0x05E3, 0x0608, parent=root(rig))
    rig.hid("1-1.1", 5, 0x9035, 0x0004, "SEAL0001", hub)
    rig.camera("1-1.2", 4, 0x1BCF, 0x5001, "CAM5001", ["video0"], hub)
    rig.camera("1-1.3", 6, 0x1BCF, 0x3002, "CAM3002", ["video2"], hub)
    rig.write(os.path.join(HERE, "hid_rig.umockdev"), "")

    rig = testbeds.Rig()
    top = root(rig)
    first = rig.hub("1-1", 2, 0x05E3, 0x0608, parent=top)
    rig.ftdi("1-1.1", 3, "FT000005", "ttyUSB0", first)
    second = rig.hub("1-2", 4, 0x05E3, 0x0608, parent=top)
    rig.ftdi("1-2.1", 5, "FT000007", "ttyUSB1", second)
    rig.write(os.path.join(HERE, "two_serial_rig.umockdev"), "")


if __name__ == "__main__":
    main()
