#!/usr/bin/env python3
"""Writes the umockdev testbeds of the USB discovery tests.

Run from this folder; it rewrites rig.umockdev and serial_rig.umockdev.
Every USB device gets its binary "descriptors" attribute (device and
configuration descriptors), so libusb reads the same classes, interfaces and
ports as the sysfs attributes say.
"""

ROOT = "/devices/pci0000:00/0000:00:14.0"
BUS = 1


def le16(value):
    return [value & 0xFF, value >> 8]


def descriptors(vendor, product, device_class, interfaces, serial):
    """interfaces: list of (number, class, subclass)."""
    device = [18, 1] + le16(0x0200) + [device_class, 2 if device_class == 0xEF else 0,
                                       1 if device_class == 0xEF else 0, 64]
    device += le16(vendor) + le16(product) + le16(0x0100) + [1, 2, 3 if serial else 0, 1]
    body = []
    for number, cls, sub in interfaces:
        body += [9, 4, number, 0, 0, cls, sub, 0, 0]
    config = [9, 2] + le16(9 + len(body)) + [len(interfaces), 1, 0, 0x80, 50] + body
    return "".join("%02X" % b for b in device + config)


class Rig:
    def __init__(self):
        self.blocks = []

    def add(self, path, lines):
        self.blocks.append("P: %s\n%s\n" % (path, "\n".join(lines)))

    def usb_device(self, name, devnum, vendor, product, device_class, interfaces, serial=None,
                   parent=None):
        path = "%s/%s" % (parent, name) if parent else "%s/%s" % (ROOT, name)
        desc = descriptors(vendor, product, device_class, interfaces, serial)
        depth = path.count("/")
        up = "../" * depth
        lines = [
            "N: bus/usb/%03d/%03d=%s" % (BUS, devnum, desc),
            "E: DEVNAME=/dev/bus/usb/%03d/%03d" % (BUS, devnum),
            "E: DEVTYPE=usb_device",
            "E: DRIVER=usb",
            "E: PRODUCT=%x/%x/100" % (vendor, product),
            "E: TYPE=%d/0/0" % device_class,
            "E: BUSNUM=%03d" % BUS,
            "E: DEVNUM=%03d" % devnum,
            "E: MAJOR=189",
            "E: MINOR=%d" % (devnum - 1),
            "E: SUBSYSTEM=usb",
            "A: bConfigurationValue=1",
            "A: bDeviceClass=%02x" % device_class,
            "A: bNumConfigurations=1",
            "A: bNumInterfaces= %d" % len(interfaces),
            "A: busnum=%d" % BUS,
            "A: devnum=%d" % devnum,
            "A: devpath=%s" % (name.split("-", 1)[1] if "-" in name else "0"),
            "H: descriptors=%s" % desc,
            "A: idProduct=%04x" % product,
            "A: idVendor=%04x" % vendor,
            "A: speed=480",
            "L: driver=%sbus/usb/drivers/usb" % up,
        ]
        if serial:
            lines.append("A: serial=%s" % serial)
        self.add(path, lines)
        return path

    def interface(self, device_path, number, cls, sub, driver):
        name = device_path.rsplit("/", 1)[1]
        if name.startswith("usb"):
            name = name[3:] + "-0"
        path = "%s/%s:1.%d" % (device_path, name, number)
        up = "../" * path.count("/")
        self.add(path, [
            "E: DEVTYPE=usb_interface",
            "E: DRIVER=%s" % driver,
            "E: INTERFACE=%d/%d/0" % (cls, sub),
            "E: SUBSYSTEM=usb",
            "A: bAlternateSetting= 0",
            "A: bInterfaceClass=%02x" % cls,
            "A: bInterfaceNumber=%02x" % number,
            "A: bInterfaceSubClass=%02x" % sub,
            "A: bNumEndpoints=00",
            "L: driver=%sbus/usb/drivers/%s" % (up, driver),
        ])
        return path

    def hub(self, name, devnum, vendor, product, parent=None):
        path = self.usb_device(name, devnum, vendor, product, 9, [(0, 9, 0)], parent=parent)
        self.interface(path, 0, 9, 0, "hub")
        return path

    def hid(self, name, devnum, vendor, product, serial, parent):
        path = self.usb_device(name, devnum, vendor, product, 0, [(0, 3, 0)], serial, parent)
        self.interface(path, 0, 3, 0, "usbhid")
        return path

    def ftdi(self, name, devnum, serial, tty, parent):
        path = self.usb_device(name, devnum, 0x0403, 0x6001, 0, [(0, 255, 255)], serial, parent)
        interface = self.interface(path, 0, 255, 255, "ftdi_sio")
        self.add(interface + "/" + tty, ["E: DRIVER=ftdi_sio", "E: SUBSYSTEM=usb-serial"])
        self.add(interface + "/%s/tty/%s" % (tty, tty),
                 ["N: %s" % tty, "E: DEVNAME=/dev/%s" % tty, "E: SUBSYSTEM=tty",
                  "E: MAJOR=188", "E: MINOR=0"])
        return path

    def camera(self, name, devnum, vendor, product, serial, nodes, parent):
        path = self.usb_device(name, devnum, vendor, product, 0xEF, [(0, 14, 1), (1, 14, 2)],
                               serial, parent)
        control = self.interface(path, 0, 14, 1, "uvcvideo")
        self.interface(path, 1, 14, 2, "uvcvideo")
        for index, node in enumerate(nodes):
            self.add(control + "/video4linux/" + node,
                     ["N: %s=00" % node, "E: DEVNAME=/dev/%s" % node, "E: SUBSYSTEM=video4linux",
                      "E: MAJOR=81", "E: MINOR=%d" % index, "A: index=%d" % index,
                      "A: name=Kelo Camera"])
        return path

    def write(self, file, title):
        # umockdev records take no comments; README.md describes each file.
        del title
        with open(file, "w") as out:
            out.write("\n".join(self.blocks))


def root_hub(rig):
    path = rig.usb_device("usb1", 1, 0x1D6B, 0x0002, 9, [(0, 9, 0)])
    rig.interface(path, 0, 9, 0, "hub")
    return rig.hub("1-1", 2, 0x05E3, 0x0608, parent=path)


def main():
    rig = Rig()
    hub = root_hub(rig)
    rig.hid("1-1.1", 5, 0x9035, 0x0004, "SEAL0001", hub)
    rig.ftdi("1-1.2", 3, "FT123456", "ttyUSB0", hub)
    rig.camera("1-1.3", 4, 0x1BCF, 0x5001, "CAM5001", ["video0", "video1"], hub)
    inner = rig.hub("1-1.4", 6, 0x05E3, 0x0608, parent=hub)
    rig.camera("1-1.4.1", 7, 0x1BCF, 0x0B15, None, ["video2"], inner)
    rig.camera("1-1.5", 8, 0x1BCF, 0x6001, "CAM6001", ["video3"], hub)
    rig.write("rig.umockdev",
              "HID machine 9035:0004, FTDI adapter, document camera 1bcf:5001 (capture and "
              "metadata nodes), a hub with camera 1bcf:0b15 (no serial), an H.264 camera 1bcf:6001")

    rig = Rig()
    hub = root_hub(rig)
    rig.ftdi("1-1.1", 3, "FT654321", "ttyUSB0", hub)
    rig.camera("1-1.2", 4, 0x1BCF, 0x5001, "CAM5001", ["video0"], hub)
    rig.write("serial_rig.umockdev", "serial machine: FTDI adapter and document camera on one hub")


if __name__ == "__main__":
    main()
