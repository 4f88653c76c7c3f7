#!/usr/bin/env python3
"""Fades one channel of the first Orvelan interface on USB from 0 to a level and back, 25 frames a second, with the
orvelan package (python3-orvelan, or pip install ./python from the source tree).

    fade.py [--channel 1] [--level 255] [--seconds 2] [--key-file FILE]
"""
import argparse
import sys
import time

import orvelan

FRAME_SECONDS = 0.04  # 25 frames a second, as the demo dialog sends them


def fade_levels(level: int, frames: int):
    """The channel's level in each frame: up to level in the first half, back to 0 in the second."""
    half = max(frames // 2, 1)
    for frame in range(frames + 1):
        distance = frame if frame <= half else frames - frame
        yield round(level * min(distance, half) / half)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--channel", type=int, default=1, choices=range(1, 513), metavar="1-512")
    parser.add_argument("--level", type=int, default=255, choices=range(256), metavar="0-255")
    parser.add_argument("--seconds", type=float, default=2.0)
    parser.add_argument("--key-file", help="the access key, for an interface that has one")
    arguments = parser.parse_args()
    key = open(arguments.key_file, "rb").read().rstrip(b"\n") if arguments.key_file else b""

    answering = [info for info in orvelan.list_usb() if info.answering]
    if not answering:
        sys.exit("no interface answers on USB")
    levels = bytearray(512)
    try:
        with orvelan.Session() as session:  # closed when the block ends, also on an error
            session.open(answering[0], key)
            print(f"firmware {session.read_firmware_version()}, fading channel {arguments.channel}")
            frames = max(int(arguments.seconds / FRAME_SECONDS), 2)
            next_frame = time.monotonic()
            for level in fade_levels(arguments.level, frames):
                levels[arguments.channel - 1] = level
                session.write_dmx_universe(0, levels)
                next_frame += FRAME_SECONDS
                time.sleep(max(0.0, next_frame - time.monotonic()))
            session.close()
    except orvelan.OrvelanError as error:
        # The code is for the program to act on, the sentence for the person.
        if error.failure is orvelan.Failure.KEY_REJECTED:
            sys.exit(f"{error.sentence} Give its key with --key-file.")
        sys.exit(f"{error.sentence} ({error.failure.name})")
    print(f"channel {arguments.channel} faded to {arguments.level} and back")
    return 0


if __name__ == "__main__":
    sys.exit(main())
