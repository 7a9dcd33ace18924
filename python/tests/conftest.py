"""Fixtures of the Python module's tests: a simulated board with a state file of the test's own,
and the vela program on the same state."""

import os
import subprocess

import pytest

import vela


@pytest.fixture
def state(tmp_path, monkeypatch):
    """The simulated board's state file of this test, for the module and the vela program alike."""
    path = tmp_path / "sim.state"
    monkeypatch.setenv("VELA_SIM_STATE", str(path))
    monkeypatch.setenv("VELA_PORT", "sim")
    # The board's waits (a 1.3 s erase, each program pulse) move its own clock on and cost no real time.
    monkeypatch.setenv("VELA_SIM_FAST_WAITS", "1")
    for name in ("VELA_SIM_FAULT", "VELA_SIM_CHIP"):
        monkeypatch.delenv(name, raising=False)
    return path


@pytest.fixture
def board(state):
    with vela.Board(port="sim") as b:
        yield b


def run_vela(*args, check=True):
    """The vela program on the test's simulated board, as a user runs it."""
    result = subprocess.run([os.environ["VELA_CLI"], *map(str, args)], capture_output=True, text=True, timeout=120)
    if check and result.returncode != 0:
        raise AssertionError(f"vela {' '.join(map(str, args))}: status {result.returncode}: {result.stderr}")
    return result


@pytest.fixture
def vela_cli():
    return run_vela
