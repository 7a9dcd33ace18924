"""The README's Python example, run as it stands there."""

import os
import pathlib
import re
import subprocess
import sys

import vela

README = pathlib.Path(os.environ["VELA_SOURCE_DIR"]) / "README.md"


def test_readme_example(state, tmp_path):
    section = README.read_text().split("## Scripting the board from Python", 1)[1]
    script = tmp_path / "example.py"
    script.write_text(re.search(r"```python\n(.*?)```", section, re.S).group(1))
    design = tmp_path / "design.jed"
    with vela.Board(port="sim") as board:
        board.cpld.erase()
        board.cpld.read(design)
    result = subprocess.run([sys.executable, str(script), str(design)], capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "XC95108 (IDCODE 0x09506093)",
        f"programmed {design}, self-test passed, 4096 bytes read back as written",
    ]
