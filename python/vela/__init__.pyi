from ._errors import BoardError as BoardError
from ._errors import Error as Error
from ._errors import FileError as FileError
from ._errors import PortError as PortError
from ._errors import UsageError as UsageError
from ._errors import VerifyError as VerifyError
from ._vela import Board as Board
from ._vela import Chip as Chip
from ._vela import ClockSetting as ClockSetting
from ._vela import DecoderStatus as DecoderStatus

__all__: list[str]
