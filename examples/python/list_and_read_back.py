#!/usr/bin/env python3
"""Lists the interfaces on USB, opens the first that answers exactly as listed, holds channel 1 and reads it back,
and reads the stored show back as JSON: list_and_read_back with the orvelan package (python3-orvelan, or
pip install ./python from the source tree).

    list_and_read_back.py [--key-file FILE]
"""
import argparse
import sys
import time

import orvelan

FRAME_SECONDS = 0.04  # 25 frames a second, as the demo dialog sends them
FRAMES = 25


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--key-file", help="the access key, for an interface that has one")
    arguments = parser.parse_args()
    key = open(arguments.key_file, "rb").read().rstrip(b"\n") if arguments.key_file else b""

    found = orvelan.list_usb()
    for info in found:
        state = f"firmware {info.firmware}" if info.answering else "not answering"
        print(f"usb {info.index} {info.endpoint}: {state}")
    answering = [info for info in found if info.answering]
    if not answering:
        sys.exit("no interface answers on USB")

    levels = bytearray(512)
    levels[0] = 99  # channel 1
    with orvelan.Session() as session:
        try:
            session.open(answering[0], key)
        except orvelan.OrvelanError as error:
            # The code is for the program to act on, the sentence for the person.
            sys.exit(f"open: {error.sentence} ({error.failure.name if isinstance(error.failure, orvelan.Failure) else error.failure})")
        for _ in range(FRAMES):
            session.write_dmx_universe(0, levels)
            time.sleep(FRAME_SECONDS)
        print(f"channel 1 reads back {session.read_live_levels(0)[0]}")
        try:
            show = session.read_show()
        except orvelan.OrvelanError as error:
            if error.failure != orvelan.Failure.NO_SHOW_STORED:
                raise
            print(f"no show read back: {error.sentence}")
        else:
            print(f"show read back: {show.scene_count} scenes")
            print(show.to_json())
    return 0


if __name__ == "__main__":
    sys.exit(main())
