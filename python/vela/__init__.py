"""The Vela Board from Python: the RAM, the CPLD, the SAA7113 decoder, the
clock and the JTAG chain, on the same ports as the vela program.

    import vela
    with vela.Board(port="sim") as board:
        print(board.identify())
        board.ram.write(0x100, b"hello")
        assert board.ram.read(0x100, 5) == b"hello"

Failures raise vela.Error subclasses; Ctrl-C stops the work at its next safe
point and raises KeyboardInterrupt.
"""

from ._errors import BoardError, Error, FileError, PortError, UsageError, VerifyError
from ._vela import Board, Chip, ClockSetting, DecoderStatus

__all__ = [
    "Board",
    "BoardError",
    "Chip",
    "ClockSetting",
    "DecoderStatus",
    "Error",
    "FileError",
    "PortError",
    "UsageError",
    "VerifyError",
]
