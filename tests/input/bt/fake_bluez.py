#!/usr/bin/python3
"""A stand-in for the system's Bluetooth service on a private bus, for the transport's tests.

It starts its own dbus-daemon, prints "address <bus address>" and serves org.bluez there: one
adapter, and once discovery starts one controller per --pid advertising its manufacturer data
(each one after the one before it has subscribed to its reports, so they connect in the order
given). Connecting resolves a controller's GATT characteristics; its command characteristic
answers the handshake from a table through the reply characteristic. Lines on stdin drive it:
  report <hex> [n]  controller n (0 unless given) notifies an input report
  spoof <hex>    another client of the bus sends the same as a value change, not being BlueZ
  disconnect     every controller disconnects and stops advertising
  writes         prints one line of JSON: every write as [uuid, hex bytes, write type]
  quit           (or the end of stdin) stops the service and its bus
"""
import argparse
import json
import os
import socket
import subprocess
import sys
import tempfile

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

PROPS = "org.freedesktop.DBus.Properties"
OBJECTS = "org.freedesktop.DBus.ObjectManager"
COMPANY = 0x0553
VID = 0x057E
UUID_CMD = "649d4ac9-8eb7-4e6c-af44-1ea54fe5f005"
UUID_RSP = "c765a961-d9d8-4d36-a20a-5315b111836a"
UUID_INPUT = "ab7de9be-89fe-49ad-828f-118f09df7fd2"
UUID_VIB = "289326cb-a471-485d-a8f4-240c14f18241"
UUID_RATE = "679d5510-5a24-4dee-9557-95df80486ecb"

CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:dir={dir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""


def addr_text(value):
    return ":".join("%02X" % ((value >> (8 * i)) & 0xFF) for i in range(5, -1, -1))


def stick_block():
    # centre 2048, every range 1000, packed as the controller keeps it
    def put(a, b):
        return bytes([a & 0xFF, (a >> 8 & 0x0F) | (b & 0x0F) << 4, b >> 4 & 0xFF])
    return put(2048, 2048) + put(1000, 1000) + put(1000, 1000) + bytes(2)


USER_STICK = (0x1FC042, 0x1FC062)
FACTORY_STICK = (0x130A8, 0x130E8)


def memory(addr, length, pid, index, stick_cal):
    """The bytes of a memory read, or None when it goes unanswered."""
    if addr == 0x13000:
        block = bytearray(64)
        block[2:16] = b"XKW100123456%d" % (78 + index)
        block[18:20] = VID.to_bytes(2, "little")
        block[20:22] = pid.to_bytes(2, "little")
        return bytes(block[:length])
    if addr in USER_STICK + FACTORY_STICK:
        # blank: the user slots erased; short: every stick read answered without its data;
        # silent: every stick read unanswered
        if stick_cal == "silent":
            return None
        if stick_cal == "short":
            return b""
        if stick_cal == "blank" and addr in USER_STICK:
            return b"\xff" * length
        return stick_block()[:length]
    return bytes(length)


def answer(frame, pid, index=0, stick_cal="ok"):
    """The controller's reply to a command frame, or None."""
    if len(frame) < 8:
        return None
    cmd, sub = frame[0], frame[3]
    if cmd == 0x02 and sub == 0x04 and len(frame) >= 16:
        length = frame[8]
        addr = int.from_bytes(frame[12:16], "little")
        data = memory(addr, length, pid, index, stick_cal)
        if data is None:
            return None
        reply = bytearray(16)
        reply[0], reply[1], reply[8] = 0x02, 0x01, len(data)
        return bytes(reply) + data
    if cmd in (0x15, 0x0C):
        return bytes([cmd, 0x01]) + bytes(6)
    return None


class Obj(dbus.service.Object):
    """An object with properties, registered with the object manager."""

    def __init__(self, world, path, iface, props):
        super().__init__(world.bus, path)
        self.world, self.path, self.iface, self.props = world, path, iface, props
        world.objects[path] = self
        world.InterfacesAdded(dbus.ObjectPath(path), {iface: props})

    def set(self, name, value):
        self.props[name] = value
        self.PropertiesChanged(self.iface, {name: value}, [])

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, iface, name):
        return self.props[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, iface):
        return self.props

    @dbus.service.signal(PROPS, signature="sa{sv}as")
    def PropertiesChanged(self, iface, changed, invalidated):
        pass


class Descriptor(Obj):
    def __init__(self, world, path, uuid, char):
        super().__init__(world, path, "org.bluez.GattDescriptor1",
                         {"UUID": uuid, "Characteristic": dbus.ObjectPath(char.path)})

    @dbus.service.method("org.bluez.GattDescriptor1", in_signature="aya{sv}")
    def WriteValue(self, value, options):
        self.world.writes.append([str(self.props["UUID"]), bytes(value).hex(), "descriptor"])


class Characteristic(Obj):
    def __init__(self, world, path, uuid, service, device):
        self.device = device
        super().__init__(world, path, "org.bluez.GattCharacteristic1",
                         {"UUID": uuid, "Service": dbus.ObjectPath(service),
                          "Value": dbus.Array([], signature="y"), "Notifying": False})
        self.sock = None

    @dbus.service.method("org.bluez.GattCharacteristic1", in_signature="aya{sv}")
    def WriteValue(self, value, options):
        data = bytes(value)
        self.world.writes.append([str(self.props["UUID"]), data.hex(), str(options.get("type", "request"))])
        if self.props["UUID"] == UUID_CMD:
            dev = self.device
            dev.commands += 1
            if dev.commands == self.world.args.drop_after:
                GLib.idle_add(lambda: dev.gone() and False)
                return
            reply = answer(data, dev.pid, dev.index, self.world.args.stick_cal)
            if reply is not None:
                dev.chars[UUID_RSP].notify(reply)

    @dbus.service.method("org.bluez.GattCharacteristic1", in_signature="a{sv}", out_signature="hq")
    def AcquireNotify(self, options):
        if self.world.args.no_acquire:
            raise dbus.exceptions.DBusException("not here", name="org.bluez.Error.NotSupported")
        ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.sock = ours
        fd = dbus.types.UnixFd(theirs)
        theirs.close()
        self.subscribed()
        return fd, dbus.UInt16(185)

    @dbus.service.method("org.bluez.GattCharacteristic1")
    def StartNotify(self):
        self.set("Notifying", True)
        self.subscribed()

    def subscribed(self):
        # the next controller shows up once this one's reports are on
        if self.props["UUID"] == UUID_INPUT:
            GLib.idle_add(lambda: self.world.advertise(self.device.index + 1) and False)

    def notify(self, data):
        if self.sock is not None:
            self.sock.send(data)
        elif self.props["Notifying"]:
            self.set("Value", dbus.Array(data, signature="y"))

    def close(self):
        if self.sock is not None:
            self.sock.close()
            self.sock = None


class Device(Obj):
    def __init__(self, world, path, addr, data, pid, index):
        self.pid, self.index, self.chars, self.commands = pid, index, {}, 0
        super().__init__(world, path, "org.bluez.Device1",
                         {"Address": addr_text(addr), "Connected": False, "ServicesResolved": False,
                          "RSSI": dbus.Int16(-60),
                          "ManufacturerData": dbus.Dictionary({dbus.UInt16(COMPANY): dbus.Array(data, signature="y")},
                                                              signature="qv")})

    @dbus.service.method("org.bluez.Device1")
    def Connect(self):
        self.set("Connected", True)
        GLib.timeout_add(30, self.resolve)

    @dbus.service.method("org.bluez.Device1")
    def Disconnect(self):
        self.gone()

    def resolve(self):
        world = self.world
        if not self.chars:
            svc = self.path + "/service000a"
            Obj(world, svc, "org.bluez.GattService1", {"UUID": "0000fe00-0000-1000-8000-00805f9b34fb",
                                                         "Device": dbus.ObjectPath(self.path), "Primary": True})
            for i, uuid in enumerate([UUID_CMD, UUID_RSP, UUID_INPUT, UUID_VIB]):
                char = Characteristic(world, "%s/char%04x" % (svc, 0x0b + 2 * i), uuid, svc, self)
                self.chars[uuid] = char
            Descriptor(world, self.chars[UUID_INPUT].path + "/desc0014", UUID_RATE, self.chars[UUID_INPUT])
        self.set("ServicesResolved", True)
        return False

    def gone(self):
        for char in self.chars.values():
            char.close()
        if self.props["Connected"]:
            self.set("ServicesResolved", False)
            self.set("Connected", False)


class World(dbus.service.Object):
    def __init__(self, bus, args):
        self.objects, self.writes = {}, []
        self.bus, self.args = bus, args
        self.pids = [int(p, 0) for p in (args.pid or ["0x2069"])]
        self.host = 0xAABBCC112233
        super().__init__(bus, "/")
        self.devices, self.quiet = [], False
        if not args.no_adapter:
            Adapter(self, "/org/bluez/hci0", self.host)

    @dbus.service.method(OBJECTS, out_signature="a{oa{sa{sv}}}")
    def GetManagedObjects(self):
        return {dbus.ObjectPath(p): {o.iface: o.props} for p, o in self.objects.items()}

    @dbus.service.signal(OBJECTS, signature="oa{sa{sv}}")
    def InterfacesAdded(self, path, ifaces):
        pass

    def advertise(self, index):
        """Controller index shows up (once) and keeps advertising."""
        if index != len(self.devices) or index >= len(self.pids) or self.quiet:
            return
        pid = self.pids[index]
        addr = 0xC01122334455 + index
        data = bytearray(24)
        data[0] = 0x01
        data[3:5] = VID.to_bytes(2, "little")
        data[5:7] = pid.to_bytes(2, "little")
        if not self.args.sync:
            data[10:16] = self.host.to_bytes(6, "little")
        path = "/org/bluez/hci0/dev_" + addr_text(addr).replace(":", "_")
        device = Device(self, path, addr, bytes(data), pid, index)
        self.devices.append(device)
        GLib.timeout_add(100, lambda: self.again(device))

    def again(self, device):
        if self.quiet:
            return False
        # a repeated advertisement shows as a new signal strength
        rssi = int(device.props["RSSI"])
        device.set("RSSI", dbus.Int16(-60 if rssi != -60 else -61))
        return True


class Adapter(Obj):
    def __init__(self, world, path, addr):
        super().__init__(world, path, "org.bluez.Adapter1",
                         {"Address": addr_text(addr), "Powered": True, "Roles": dbus.Array(["central", "peripheral"],
                                                                                            signature="s")})
        self.filter = None

    @dbus.service.method("org.bluez.Adapter1", in_signature="a{sv}")
    def SetDiscoveryFilter(self, options):
        self.filter = {str(k): v for k, v in options.items()}

    @dbus.service.method("org.bluez.Adapter1")
    def StartDiscovery(self):
        if not self.world.devices:
            GLib.timeout_add(20, lambda: self.world.advertise(0) and False)


def command(world, line, loop):
    words = line.split()
    if not words or words[0] == "quit":
        loop.quit()
        return
    if words[0] == "report":
        index = int(words[2]) if len(words) > 2 else 0
        world.devices[index].chars[UUID_INPUT].notify(bytes.fromhex(words[1]))
    elif words[0] == "spoof":
        spoof(world, bytes.fromhex(words[1]))
        sys.stdout.write("spoofed\n")
        sys.stdout.flush()
    elif words[0] == "disconnect":
        # switched off: it also stops advertising
        world.quiet = True
        for device in world.devices:
            device.gone()
    elif words[0] == "writes":
        sys.stdout.write(json.dumps({"writes": world.writes, "filter": {k: str(v) for k, v in
                                                                        (world_adapter_filter(world) or {}).items()}})
                         + "\n")
        sys.stdout.flush()


def spoof(world, data):
    """Another program on the bus sends every other client an input value as if from BlueZ."""
    other = dbus.bus.BusConnection(world.address)
    skip = {other.get_unique_name(), world.bus.get_unique_name()}
    path = world.devices[0].chars[UUID_INPUT].path
    for name in other.list_names():
        if not name.startswith(":") or name in skip:
            continue
        msg = dbus.lowlevel.SignalMessage(path, PROPS, "PropertiesChanged")
        msg.append("org.bluez.GattCharacteristic1", {"Value": dbus.Array(data, signature="y")},
                   dbus.Array([], signature="s"), signature="sa{sv}as")
        msg.set_destination(name)
        other.send_message(msg)
    other.flush()
    other.close()


def world_adapter_filter(world):
    adapter = world.objects.get("/org/bluez/hci0")
    return adapter.filter if adapter else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pid", action="append", help="one controller of this product each (0x2069 if none)")
    parser.add_argument("--sync", action="store_true", help="advertise bound to no host")
    parser.add_argument("--no-acquire", action="store_true", help="refuse AcquireNotify")
    parser.add_argument("--no-adapter", action="store_true")
    parser.add_argument("--drop-after", type=int, default=0, help="disconnect at this command write")
    parser.add_argument("--stick-cal", choices=["ok", "blank", "short", "silent"], default="ok",
                        help="how the stick calibration reads are answered")
    args = parser.parse_args()

    tmp = tempfile.mkdtemp(prefix="fake-bluez-")
    conf = os.path.join(tmp, "bus.conf")
    with open(conf, "w") as f:
        f.write(CONFIG.format(dir=tmp))
    daemon = subprocess.Popen(["dbus-daemon", "--config-file=" + conf, "--nofork", "--print-address=1"],
                              stdout=subprocess.PIPE, text=True)
    try:
        address = daemon.stdout.readline().strip()
        dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
        bus = dbus.bus.BusConnection(address)
        bus.request_name("org.bluez")
        world = World(bus, args)
        world.address = address
        loop = GLib.MainLoop()

        # Read straight from the descriptor: a buffered reader would keep a second line that
        # arrived with the first until more input wakes the watch.
        pending = [b""]

        def on_stdin(source, condition):
            chunk = os.read(sys.stdin.fileno(), 1 << 16)
            if not chunk:
                loop.quit()
                return False
            pending[0] += chunk
            *lines, pending[0] = pending[0].split(b"\n")
            for line in lines:
                command(world, line.decode() + "\n", loop)
            return True

        GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_stdin)
        sys.stdout.write("address %s\n" % address)
        sys.stdout.flush()
        loop.run()
    finally:
        daemon.terminate()
        daemon.wait()
        for name in os.listdir(tmp):
            try:
                os.unlink(os.path.join(tmp, name))
            except OSError:
                pass
        os.rmdir(tmp)


if __name__ == "__main__":
    main()
