"""Why a call failed: the library's failure codes as an IntEnum, and the exception that carries one."""

from __future__ import annotations

import enum

from ._c import lib


def _codes() -> dict[str, int]:
    """Every code the library knows, by name, read from its one table so that none can be missing here."""
    codes: dict[str, int] = {}
    number = 0
    while (name := lib.orvelan_failure_name(number).decode("ascii")) != "UNKNOWN":
        codes[name] = number
        number += 1
    return codes


Failure = enum.IntEnum("Failure", _codes(), module=__name__)
Failure.__doc__ = """A failure code, as the C library's orvelan_failure: Failure.NO_ANSWER == ORVELAN_FAILURE_NO_ANSWER.
The numbers are stable for every 1.x library."""


def failure_text(failure: int) -> str:
    """The sentence for a failure code, as a person should read it ("" for Failure.NONE)."""
    return lib.orvelan_failure_text(int(failure)).decode("utf-8")


def failure_advice(failure: int) -> str:
    """What a program or its user can do about a failure."""
    return lib.orvelan_failure_advice(int(failure)).decode("utf-8")


class OrvelanError(Exception):
    """A call to an interface failed: failure is the code to act on, sentence what to tell a person."""

    def __init__(self, failure: int, sentence: str | None = None):
        try:
            self.failure: Failure | int = Failure(failure)
        except ValueError:  # a code of a newer library than this package knows
            self.failure = failure
        self.sentence = sentence if sentence is not None else failure_text(failure)
        super().__init__(self.sentence)

    def __repr__(self) -> str:
        return f"OrvelanError({self.failure!r}, {self.sentence!r})"
