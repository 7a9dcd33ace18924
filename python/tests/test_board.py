"""The module on the simulated board: each call, its errors, Ctrl-C, threads, and the vela program
on the same files and the same state."""

import os
import re
import signal
import subprocess
import sys
import threading

import pytest

import vela


def test_identify_and_the_chain(board):
    chip = board.identify()
    assert str(chip) == "XC95108 (IDCODE 0x09506093)"
    assert (chip.name, chip.idcode) == ("XC95108", 0x09506093)
    assert board.jtag.idcode() == 0x09506093
    # The IR captures 01 in its low bits; IDCODE then BYPASS through the DR, as ints and as bytes.
    assert board.jtag.scan_ir(8, 0xFE) & 0x03 == 0x01
    assert board.jtag.scan_dr(32, 0) == 0x09506093
    assert board.jtag.scan_ir(8, bytearray(b"\xfe")) == b"\x01"
    assert board.jtag.scan_dr(32, bytes(4)) == bytes.fromhex("93605009")
    assert board.jtag.scan_ir(8, b"\xff") == b"\x01"
    assert board.jtag.scan_dr(2, 0b11) == 0b10  # the bypass bit shifts the 1 out one clock late


@pytest.mark.parametrize(
    "length, value",
    [(0, 0), (8, 0x100), (8, -1), (8, b"\x00\x00"), (4, b"\x10"), (8, "ff")],
)
def test_scan_arguments_refused(board, length, value):
    with pytest.raises(vela.UsageError):
        board.jtag.scan_dr(length, value)


@pytest.mark.parametrize("chip", ["xc95108", "xc9572"])
def test_identify_says_what_the_vela_program_says(state, monkeypatch, vela_cli, chip):
    monkeypatch.setenv("VELA_SIM_CHIP", chip)
    with vela.Board(port="sim") as b:
        said = str(b.identify())
        assert b.jtag.idcode() == b.identify().idcode
    assert vela_cli("identify").stdout == said + "\n"


@pytest.mark.parametrize("port", ["sim", "SIM:FTDI"])
def test_ports_of_the_simulated_board(state, port):
    with vela.Board(port=port) as b:
        assert b.port == port.lower()
        b.ram.write(0x10, b"port")
        assert b.ram.read(0x10, 4) == b"port" and b.identify().name == "XC95108"


def test_unknown_chip_is_the_boards_fault(state, monkeypatch):
    monkeypatch.setenv("VELA_SIM_FAULT", "tdo0")
    with vela.Board(port="sim") as b:
        with pytest.raises(vela.BoardError) as raised:
            b.identify()
        assert raised.value.severity == "board" and raised.value.status == 2
        assert "no chip answers" in str(raised.value)
        with pytest.raises(vela.BoardError):
            b.ram.read(0, 1)
    monkeypatch.setenv("VELA_SIM_FAULT", "idcode=12345679")
    with vela.Board(port="sim") as b:
        with pytest.raises(vela.BoardError, match="unknown chip: IDCODE 0x12345679"):
            b.identify()
        assert b.jtag.idcode() == 0x12345679


def test_ram_round_trip_and_ranges(board):
    data = bytes(range(256)) * 4
    board.ram.write(0x1FC00, data)
    assert board.ram.read(0x1FC00, len(data)) == data
    board.ram.write(0, bytearray(b"\x5a"))
    assert board.ram.read(0, 1) == b"\x5a"
    assert board.ram.read(0x20000, 0) == b""
    for address, count in [(0x1FFFF, 2), (-1, 1), (0x20000, 1), (0, 0x20001)]:
        with pytest.raises(vela.UsageError) as raised:
            board.ram.read(address, count)
        assert isinstance(raised.value, ValueError) and raised.value.status == 1
    with pytest.raises(vela.UsageError):
        board.ram.write(0x1FFFF, b"ab")


@pytest.mark.parametrize("fmt", ["ihex", "srec", "bin"])
def test_ram_files(board, tmp_path, fmt):
    pattern = bytes((i * 7) & 0xFF for i in range(300))
    board.ram.write(0x100, pattern)
    path = tmp_path / f"ram.{fmt}"
    board.ram.save(path, 0x100, 0x100 + len(pattern), format=fmt)
    board.ram.write(0x100, bytes(len(pattern)))
    at = {"at": 0x100} if fmt == "bin" else {}
    assert board.ram.load(path, fmt, **at) == len(pattern)
    assert board.ram.read(0x100, len(pattern)) == pattern
    board.ram.verify(path, fmt, **at)
    board.ram.write(0x105, b"\x00\x00")
    with pytest.raises(vela.VerifyError, match=r"2 of 300 bytes differ .* the first at 0x00105: file 0x23, RAM 0x00"):
        board.ram.verify(path, fmt, **at)


def test_ram_file_faults(board, tmp_path):
    bad = tmp_path / "bad.hex"
    bad.write_text(":0100000041BE\n:0100010041BF\n:00000001FF\n")  # line 2: checksum one off
    with pytest.raises(vela.FileError, match=r"bad.hex:2: "):
        board.ram.load(bad)
    with pytest.raises(vela.FileError, match="cannot open"):
        board.ram.load(tmp_path / "missing.hex")
    with pytest.raises(vela.FileError, match="is a folder"):
        board.ram.load(tmp_path)
    (tmp_path / "a").write_text(":0100000041BE\n:00000001FF\n")
    with pytest.raises(vela.UsageError, match="NUL"):
        board.ram.load(str(tmp_path / "a") + "\0.hex")  # never the file "a"
    past = tmp_path / "past.hex"
    past.write_text(":020000040002F8\n:0100000041BE\n:00000001FF\n")  # 0x20000: one past the RAM
    with pytest.raises(vela.FileError):
        board.ram.load(past)
    with pytest.raises(vela.UsageError):
        board.ram.load(bad, "elf")
    with pytest.raises(vela.UsageError):
        board.ram.save(tmp_path / "x.hex", 0x100, 0x100)
    with pytest.raises(vela.FileError):
        board.ram.save(tmp_path / "no-such-folder" / "x.hex")


def test_round_trip_with_the_vela_program(state, tmp_path, vela_cli):
    with vela.Board(port="sim") as b:
        b.ram.write(0x40, b"from python")
        b.decoder.set("BRIGHTNESS", 0x9C)
    saved = tmp_path / "saved.hex"
    vela_cli("ram", "save", saved, "--from", "40", "--to", "4b")
    assert vela_cli("decoder", "get", "0x0a").stdout == "0x9c\n"
    with vela.Board() as b:  # VELA_PORT=sim
        b.ram.verify(saved)
        b.ram.write(0x40, b"FROM PYTHON")
        b.ram.save(saved, 0x40, 0x4B)
    vela_cli("ram", "load", saved)
    assert vela_cli("ram", "verify", saved).returncode == 0
    with vela.Board(port="sim") as b:
        assert b.ram.read(0x40, 11) == b"FROM PYTHON"


def test_closing(state):
    b = vela.Board(port="sim")
    with pytest.raises(vela.PortError, match="open already"):
        vela.Board(port="sim")
    ram = b.ram
    b.close()
    assert b.closed
    b.close()  # again: nothing
    with pytest.raises(vela.UsageError, match="closed"):
        ram.read(0, 1)
    with vela.Board(port="sim"):
        pass


def test_ports_refused(state, monkeypatch):
    for port in ["nonsense", "ppdev:/nonexistent/parport9"]:
        with pytest.raises(vela.PortError) as raised:
            vela.Board(port=port)
        assert raised.value.message.startswith("port")
    monkeypatch.setenv("VELA_SIM_STATE", "/nonexistent/folder/sim.state")
    with pytest.raises(vela.PortError, match="VELA_SIM_STATE"):
        vela.Board(port="sim")
    monkeypatch.setenv("VELA_SIM_STATE", str(state))
    with vela.Board(port="sim") as b:  # a refused start leaves no board open
        assert repr(b) == "<vela.Board sim>"
    assert repr(b) == "<vela.Board sim (closed)>"


SVF = "SIR 8 TDI (FE);\nSDR 32 TDI (00000000) TDO (09506093) MASK (0FFFFFFF);\nSIR 8 TDI (FF);\n"


def test_svf_play(board, tmp_path):
    seen = []
    assert board.svf.play(text=SVF, progress=lambda done, total, statements: seen.append(statements)) == 3
    assert seen[-1] == 3
    path = tmp_path / "id.svf"
    path.write_text(SVF)
    assert board.svf.play(path, frequency=1e6) == 3
    assert board.svf.play(str(path)) == 3
    assert board.svf.play(SVF.encode()) == 3
    assert board.svf.play(bytearray(SVF.encode())) == 3


def test_svf_faults(board):
    with pytest.raises(vela.VerifyError, match=r"SVF:2: SDR TDO mismatch") as raised:
        board.svf.play(text=SVF.replace("09506093", "09506092"))
    assert raised.value.severity == "board"
    assert board.svf.play(text=SVF.replace("09506093", "09506092"), verify=False) == 3
    # The whole text is checked before any of it is played.
    with pytest.raises(vela.FileError, match=r"SVF:4: ") as raised:
        board.svf.play(text=SVF + "BOGUS;\n")
    assert raised.value.status == 1
    with pytest.raises(vela.UsageError):
        board.svf.play()
    with pytest.raises(vela.UsageError):
        board.svf.play(text=SVF, frequency=0)


def test_xsvf_from_the_vela_program(board, tmp_path, vela_cli):
    svf = tmp_path / "id.svf"
    svf.write_text(SVF)
    xsvf = tmp_path / "id.xsvf"
    vela_cli("svf2xsvf", svf, "-o", xsvf)
    assert board.xsvf.play(xsvf) > 0
    with pytest.raises(vela.Error):
        board.xsvf.play(xsvf.read_bytes()[:-1])


def flip_first_fuse(jedec):
    """The file with fuse 0 programmed (1 -> 0): its C checksum one lower, the transmission one off."""
    fuses = re.search(r"\*\s*L0+\s+([01\s]+)\*", jedec)
    at = jedec.index("1", fuses.start(1))
    text = jedec[:at] + "0" + jedec[at + 1 :]
    checksum = re.search(r"\*\s*C([0-9A-Fa-f]{4})\*", text)
    text = text[: checksum.start(1)] + f"{int(checksum.group(1), 16) - 1:04X}" + text[checksum.end(1) :]
    return re.sub(r"\x03[0-9A-Fa-f]{4}", "\x030000", text)


def test_cpld(state, tmp_path, vela_cli):
    with vela.Board(port="sim") as board:
        check_cpld(board, tmp_path)
        usercode = board.cpld.usercode()
    assert vela_cli("usercode").stdout == f"XC95108: USERCODE 0x{usercode:08X}\n"


def check_cpld(board, tmp_path):
    board.cpld.erase()
    board.cpld.blank_check()
    blank = tmp_path / "blank.jed"
    board.cpld.read(blank)
    phases = set()
    board.cpld.program(blank, progress=lambda phase, done, total: phases.add(phase))
    assert {"program", "verify"} <= phases
    board.cpld.verify(blank)
    design = tmp_path / "design.jed"
    design.write_bytes(flip_first_fuse(blank.read_bytes().decode()).encode())
    for whole_words in (False, True):
        with pytest.raises(vela.VerifyError, match=r"FB 0.*row.*column") as raised:
            board.cpld.verify(design, whole_words=whole_words)
        assert raised.value.severity == "board"
    board.cpld.program(design)
    with pytest.raises(vela.VerifyError):
        board.cpld.blank_check()
    with pytest.raises(vela.FileError):
        board.cpld.program(tmp_path / "missing.jed")
    broken = tmp_path / "broken.jed"
    broken.write_text("\x02QF10*L0 1*\x030000")
    with pytest.raises(vela.FileError, match="broken.jed:"):
        board.cpld.verify(broken)


def test_decoder(board):
    board.decoder.set(0x0A, 0x80)
    assert board.decoder.get("brightness") == 0x80
    board.decoder.set("BRIGHTNESS", 0x0F, mask=0x0F)
    assert board.decoder.get(0x0A) == 0x8F
    dump = board.decoder.dump()
    assert len(dump) == 256 and dump[0x0A] == 0x8F
    status = board.decoder.status()
    assert int(status) == dump[0x1F] and str(status).startswith(f"0x{dump[0x1F]:02x}:")
    assert board.decoder.init("pal", 1).startswith("decoder set up for PAL on composite input 1")
    assert board.decoder.get("INPUT1") & 0x0F == 1
    for call in [lambda: board.decoder.get("NO_SUCH"), lambda: board.decoder.get(0x100),
                 lambda: board.decoder.set(0x0A, 0x100), lambda: board.decoder.init("pall"),
                 lambda: board.decoder.init(input="svideo4")]:
        with pytest.raises(vela.UsageError):
            call()


def test_silent_decoder(state, monkeypatch):
    monkeypatch.setenv("VELA_SIM_FAULT", "decoder-absent")
    with vela.Board(port="sim") as b:
        with pytest.raises(vela.BoardError, match="does not acknowledge"):
            b.decoder.get(0)
        results = {name: passed for name, passed, detail in b.test()}
        assert results["JTAG IDCODE"] and not results["decoder"]


def test_clock(board):
    s = board.clock.set(700)
    assert (s.divisor, s.prescale, s.counter) == (700, 2, 350)
    assert board.clock.set(513, prescale=False).prescale == 1
    f = board.clock.set_frequency(1000, master=1_000_000)
    assert (f.divisor, f.prescale, f.counter, f.frequency) == (1000, 2, 500, 1000.0)
    # Without the prescaler 1 kHz is out of reach: refused, naming the nearest, unless nearest=True.
    with pytest.raises(vela.UsageError, match=r"1949.318 Hz \(divisor 513\)"):
        board.clock.set_frequency(1000, master=1_000_000, prescale=False)
    f = board.clock.set_frequency(1000, master=1_000_000, prescale=False, nearest=True)
    assert f.divisor == 513 and f.frequency == pytest.approx(1_000_000 / 513)
    for call in [lambda: board.clock.set(0), lambda: board.clock.set(2056), lambda: board.clock.set(514, prescale=False),
                 lambda: board.clock.set_frequency(0, master=1)]:
        with pytest.raises(vela.UsageError):
            call()


def test_self_test(board):
    results = board.test()
    assert [name for name, _, _ in results][:4] == ["JTAG IDCODE", "JTAG IR capture", "JTAG BYPASS",
                                                    "JTAG boundary scan"]
    assert all(passed for _, passed, _ in results), results


def test_stuck_address_line_fails_its_check(state, monkeypatch):
    monkeypatch.setenv("VELA_SIM_FAULT", "addr3=0")
    with vela.Board(port="sim") as b:
        failed = [(name, detail) for name, passed, detail in b.test() if not passed]
    assert failed and failed[0][0] == "RAM address lines A0-A16" and "A3 stuck at 0" in failed[0][1]


def test_ctrl_c_stops_after_the_byte_in_progress(board):
    board.ram.write(0, bytes(0x4000))
    calls = []

    def progress(done, total):
        calls.append(done)
        if len(calls) == 2:
            os.kill(os.getpid(), signal.SIGINT)  # as Ctrl-C on the terminal

    with pytest.raises(KeyboardInterrupt) as raised:
        board.ram.write(0, b"\xff" * 0x4000, progress=progress)
    written = board.ram.read(0, 0x4000)
    stopped = written.index(0)
    assert 0 < stopped < 0x4000 and written[stopped:] == bytes(0x4000 - stopped)
    assert raised.value.__notes__ == [f"ram write: stopped after {stopped} of 16384 bytes (0x00000 to 0x{stopped - 1:05X} done)"]
    # The TAP was reset and Python's handler is back: the board goes on, and Ctrl-C is Python's again.
    assert board.identify().name == "XC95108"
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler


def test_ctrl_c_stops_a_play_after_the_statement_in_progress(board):
    def progress(done, total, statements):
        if statements == 2:
            os.kill(os.getpid(), signal.SIGINT)

    with pytest.raises(KeyboardInterrupt):
        board.svf.play(text=SVF * 20, progress=progress)
    # The play ended at its safe point and the board goes on.
    assert board.jtag.idcode() == 0x09506093


def test_ctrl_c_stops_programming_at_a_safe_point(board, tmp_path):
    board.cpld.erase()
    blank = tmp_path / "blank.jed"
    board.cpld.read(blank)

    def progress(phase, done, total):
        if phase == "program" and done > 0:
            os.kill(os.getpid(), signal.SIGINT)

    with pytest.raises(KeyboardInterrupt) as raised:
        board.cpld.program(blank, progress=progress)
    assert "XC95108" in "\n".join(getattr(raised.value, "__notes__", []))
    board.cpld.program(blank)  # the part left ISP mode: it programs again
    board.cpld.verify(blank)


def test_callback_exception_stops_the_work(board):
    def progress(done, total, statements):
        raise RuntimeError("stop here")

    with pytest.raises(RuntimeError, match="stop here"):
        board.svf.play(text=SVF * 20, progress=progress)
    assert board.svf.play(text=SVF) == 3
    phases = []

    def erase_progress(phase, done, total):
        phases.append(phase)
        raise RuntimeError("no more")

    with pytest.raises(RuntimeError, match="no more"):
        board.cpld.erase(progress=erase_progress)
    assert len(phases) == 1  # stopped at the first safe point after the callback raised


def test_threads_share_one_board(board):
    """Two threads on one board: each call waits for the other's with the GIL released."""
    errors = []

    def work(base):
        try:
            for _ in range(3):
                board.ram.write(base, bytes([base >> 12]) * 512)
                assert board.ram.read(base, 512) == bytes([base >> 12]) * 512
        except Exception as e:  # reported by the main thread
            errors.append(e)

    threads = [threading.Thread(target=work, args=(base,)) for base in (0x1000, 0x2000)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors


WAITS_WITHOUT_THE_GIL = """
import threading
import vela

board = vela.Board(port="sim")
first_callback = threading.Event()
main_calls = threading.Event()

def progress(done, total):
    if not first_callback.is_set():
        first_callback.set()
        main_calls.wait()

writer = threading.Thread(target=lambda: board.ram.write(0, bytes(0x2000), progress=progress))
writer.start()
first_callback.wait()
main_calls.set()
# The writer holds the board and has more callbacks to run, each needing the GIL: this call waits
# for the board without it, or neither thread ever goes on.
assert board.ram.read(0, 16) == bytes(16)
writer.join()
board.close()
print("ok")
"""


def test_a_call_waiting_for_the_board_lets_callbacks_run(state):
    result = subprocess.run([sys.executable, "-c", WAITS_WITHOUT_THE_GIL], capture_output=True, text=True,
                            timeout=120)
    assert (result.returncode, result.stdout) == (0, "ok\n"), result.stderr
