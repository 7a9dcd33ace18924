"""The exceptions of the vela module.

Every failure raises a vela.Error. Its severity says whose fault it was, as
the vela program's exit status does: "usage" (status 1) for an argument, a
file or a port that cannot be used, "board" (status 2) when the board
answered wrongly. Its lines are what the library reported on the way.
"""


class Error(Exception):
    """A failure of a board operation: message, severity and the library's lines."""

    severity = "usage"

    def __init__(self, message, lines=()):
        super().__init__(message)
        self.message = message
        self.lines = list(lines)

    @property
    def status(self):
        """The exit status the vela program gives the same failure: 1 or 2."""
        return 2 if self.severity == "board" else 1


class UsageError(Error, ValueError):
    """An argument no call can take: a range past the RAM's end, a register that does not exist."""


class FileError(Error):
    """A file that cannot be read, parsed or written."""


class PortError(Error):
    """A port that cannot be opened (or a board already open in this process)."""


class BoardError(Error):
    """The board answered wrongly: no acknowledge, an unknown chip, a refused operation."""

    severity = "board"


class VerifyError(BoardError):
    """What was read back differs from what was asked for (RAM, fuses, TDO, registers)."""


for _cls in (Error, UsageError, FileError, PortError, BoardError, VerifyError):
    _cls.__module__ = "vela"
