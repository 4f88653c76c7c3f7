#!/usr/bin/env python3
"""Opens the first Orvelan interface (USB, or Ethernet through a local address), sets channel 1 to a level for two
seconds, prints what the interface answered and closes it. Uses DevKit's C interface through ctypes alone.

    open_and_set.py [--level 255] [--ethernet 192.168.1.10] [--library /prefix/lib/liborvelan-devkit.so.1]

The library is the one --library names, else $ORVELAN_DEVKIT_LIBRARY, else the one the system finds by name.
"""
import argparse
import ctypes
import ctypes.util
import os
import sys
import time

UNIVERSE_SIZE = 512


class FirmwareVersion(ctypes.Structure):
    _fields_ = [("major", ctypes.c_uint8), ("minor", ctypes.c_uint8),
                ("revision", ctypes.c_uint8), ("build", ctypes.c_uint8)]


def load_devkit(path):
    """The library with the argument and result types of the calls used here."""
    path = path or os.environ.get("ORVELAN_DEVKIT_LIBRARY") or ctypes.util.find_library("orvelan-devkit")
    if not path:
        sys.exit("liborvelan-devkit not found: install liborvelan-devkit1, or give --library")
    lib = ctypes.CDLL(path)
    handle, text = ctypes.c_void_p, ctypes.c_char_p
    signatures = {
        "orvelan_devkit_new": ([], handle),
        "orvelan_devkit_free": ([handle], None),
        "orvelan_devkit_get_number_of_connected_usb_devices": ([handle], ctypes.c_int),
        "orvelan_devkit_connect": ([handle, text, ctypes.c_int], ctypes.c_int),
        "orvelan_devkit_get_number_of_connected_ethernet_devices": ([handle], ctypes.c_int),
        "orvelan_devkit_open_usb_device": ([handle, ctypes.c_int, text, ctypes.c_int], ctypes.c_int),
        "orvelan_devkit_open_ethernet_device": ([handle, ctypes.c_int, text, ctypes.c_int], ctypes.c_int),
        "orvelan_devkit_read_firmware_version": ([handle, ctypes.c_int, ctypes.POINTER(FirmwareVersion)],
                                                 ctypes.c_int),
        "orvelan_devkit_get_number_of_universes": ([handle, ctypes.c_int], ctypes.c_int),
        "orvelan_devkit_write_dmx_universe": ([handle, ctypes.c_int, ctypes.c_int,
                                               ctypes.POINTER(ctypes.c_ubyte)], ctypes.c_int),
        "orvelan_devkit_close_device": ([handle, ctypes.c_int], ctypes.c_int),
        "orvelan_devkit_last_failure_text": ([handle], text),
    }
    for name, (arguments, result) in signatures.items():
        function = getattr(lib, name)
        function.argtypes, function.restype = arguments, result
    return lib


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--level", type=int, default=255, choices=range(256), metavar="0-255")
    parser.add_argument("--ethernet", metavar="LOCAL_ADDRESS", help="open over Ethernet through this local address")
    parser.add_argument("--library", help="path of liborvelan-devkit.so.1")
    arguments = parser.parse_args()

    lib = load_devkit(arguments.library)
    kit = lib.orvelan_devkit_new()

    def failed(what):
        print(f"{what}: {lib.orvelan_devkit_last_failure_text(kit).decode()}", file=sys.stderr)
        lib.orvelan_devkit_free(kit)
        return 1

    # A fresh interface has the empty key (None, 0); for another, pass its bytes and their length.
    if arguments.ethernet:
        address = arguments.ethernet.encode()
        if not lib.orvelan_devkit_connect(kit, address, len(address)) \
                or lib.orvelan_devkit_get_number_of_connected_ethernet_devices(kit) == 0 \
                or not lib.orvelan_devkit_open_ethernet_device(kit, 0, None, 0):
            return failed("open")
    elif lib.orvelan_devkit_get_number_of_connected_usb_devices(kit) == 0 \
            or not lib.orvelan_devkit_open_usb_device(kit, 0, None, 0):
        return failed("open")

    firmware = FirmwareVersion()
    if not lib.orvelan_devkit_read_firmware_version(kit, 0, ctypes.byref(firmware)):
        return failed("firmware")
    print(f"firmware {firmware.major}.{firmware.minor}.{firmware.revision}.{firmware.build}, "
          f"{lib.orvelan_devkit_get_number_of_universes(kit, 0)} universes")

    levels = (ctypes.c_ubyte * UNIVERSE_SIZE)()
    levels[0] = arguments.level  # channel 1
    # Live frames are not acknowledged: send them for as long as the level should hold, 25 a second.
    for _ in range(50):
        if not lib.orvelan_devkit_write_dmx_universe(kit, 0, 0, levels):
            return failed("levels")
        time.sleep(0.04)
    print(f"channel 1 set to {arguments.level}")

    closed = lib.orvelan_devkit_close_device(kit, 0)
    lib.orvelan_devkit_free(kit)
    return 0 if closed else 1


if __name__ == "__main__":
    sys.exit(main())
