"""Orvelan DMX512 interfaces from Python: list them, open one in a Session, send and read back live levels, read
and write the timings and the key, store or read back the stand-alone show, list or forget pairings, and find, read and set the RDM responders on the
interface's lines. Built on the
device library's C interface (liborvelan-devkit.so.1); a failed call raises OrvelanError with the failure code and its
sentence."""

from __future__ import annotations

from typing import Callable, Optional

from ._c import MESSAGE_HANDLER as _MESSAGE_HANDLER
from ._c import lib as _lib
from .failure import Failure, OrvelanError, failure_advice, failure_text
from .pairings import (Pairing, forget_all_pairings, forget_pairing, pairings, pairings_directory, pairings_enabled,
                       set_pairings_enabled)
from .rdm import RdmDeviceInfo, RdmPersonalityDescription, RdmUid, nack_reason_text
from .session import DmxConfig, FirmwareVersion, InterfaceInfo, Session, list_ethernet, list_usb
from .show import Device, Show, Step, Triggers

__version__ = "1.1.0"

_installed_handler: Optional[object] = None


def library_version() -> str:
    """The version of the C library this package runs with ("1.1.0")."""
    return _lib.orvelan_devkit_version_string().decode("ascii")


def set_message_handler(handler: Optional[Callable[[Failure, str], None]]) -> None:
    """Sends the library's messages (one line per failed call) to handler(failure, message); None silences them
    again. The library prints nothing by itself."""
    global _installed_handler
    if handler is None:
        _lib.orvelan_set_message_handler(_MESSAGE_HANDLER(), None)
        _installed_handler = None
        return

    def forward(_context: object, failure: int, message: bytes) -> None:
        handler(Failure(failure), message.decode("utf-8"))

    # Kept here: the library calls it for as long as it is installed.
    _installed_handler = _MESSAGE_HANDLER(forward)
    _lib.orvelan_set_message_handler(_installed_handler, None)


__all__ = ["Device", "DmxConfig", "Failure", "FirmwareVersion", "InterfaceInfo", "OrvelanError", "Pairing",
           "RdmDeviceInfo", "RdmPersonalityDescription", "RdmUid", "Session", "Show", "Step", "Triggers", "failure_advice", "failure_text", "forget_all_pairings", "forget_pairing",
           "library_version", "list_ethernet", "list_usb", "nack_reason_text", "pairings", "pairings_directory", "pairings_enabled",
           "set_message_handler", "set_pairings_enabled"]
