"""The interfaces this computer is paired with: set_pairings_enabled(), pairings() and forget_pairing().

The first open of an interface with its key pairs this computer with it; later opens prove the pairing and the key
together, so that nobody without the pairing can guess at the key. Pairings are kept in the user's data folder
($XDG_DATA_HOME/orvelan/pairings); a program that must keep nothing on disk calls set_pairings_enabled(False)."""

from __future__ import annotations

import ctypes
from dataclasses import dataclass
from datetime import datetime, timezone

from ._c import PairingInfoRecord, lib, take_text


@dataclass(frozen=True)
class Pairing:
    """One interface this computer is paired with."""

    serial: int
    label: str  # what the interface was told this computer is ("ana@studio-pc")
    paired_at: datetime  # in UTC


def set_pairings_enabled(enabled: bool) -> None:
    """Whether the opens of this process read and keep pairings. With False nothing is read or written and every
    open uses the key alone; True has no effect while the environment variable ORVELAN_PAIRINGS is "off"."""
    lib.orvelan_pairings_set_enabled(1 if enabled else 0)


def pairings_enabled() -> bool:
    """Whether opens use pairings."""
    return lib.orvelan_pairings_enabled() == 1


def pairings() -> list[Pairing]:
    """The pairings kept, in the order of their serial numbers."""
    handle = lib.orvelan_pairings_list()
    if not handle:
        raise MemoryError("no memory for the list of pairings")
    try:
        found = []
        for entry in range(lib.orvelan_pairing_list_count(handle)):
            record = PairingInfoRecord()
            if lib.orvelan_pairing_list_get(handle, entry, ctypes.byref(record)):
                found.append(Pairing(record.serial, record.label.decode("utf-8"),
                                     datetime.fromtimestamp(record.paired_at_ms / 1000, tz=timezone.utc)))
        return found
    finally:
        lib.orvelan_pairing_list_free(handle)


def forget_pairing(serial: int) -> None:
    """Forgets the pairing with one interface (nothing when there is none); its next open uses the key and pairs
    again. Raises OSError when the pairing's file cannot be removed."""
    if lib.orvelan_pairings_forget(serial) != 1:
        raise OSError(f"the pairing with interface {serial:08x} could not be forgotten")


def forget_all_pairings() -> int:
    """Forgets every pairing; returns how many there were. Raises OSError when one cannot be removed."""
    forgotten = lib.orvelan_pairings_forget_all()
    if forgotten < 0:
        raise OSError("a pairing could not be forgotten")
    return int(forgotten)


def pairings_directory() -> str:
    """Where the pairings are kept, whether the folder exists yet or not."""
    directory = take_text(lib.orvelan_pairings_directory())
    if directory is None:
        raise MemoryError("no memory for the pairings' folder")
    return directory
