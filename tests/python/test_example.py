"""The README's Python example, run as printed, gives the command's keyed file."""

import os
import subprocess
import sys
from pathlib import Path

import numpy as np

from test_agreement import read
from conftest import run_pfhost

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "examples" / "key_idmatte.py"


def test_readme_prints_the_example_script():
    assert SCRIPT.read_text() in (ROOT / "README.md").read_text()


def test_example_script_keys_the_shipped_example(tmp_path, pfhost):
    # Run from a folder of its own, as from the repository root.
    (tmp_path / "examples").symlink_to(ROOT / "examples")
    p = subprocess.run([sys.executable, str(SCRIPT)], cwd=tmp_path, capture_output=True,
                       text=True, env=os.environ, check=True)
    assert p.stdout.splitlines() == [
        "(230, 25, 75, 255): 1892 pixels kept",
        "(66, 212, 244, 128): 1712 pixels kept",
        "kept 3604 of 16000 pixels; wrote out/idmatte_keyed_py.png",
    ]
    by_command = tmp_path / "by_command.png"
    run_pfhost(pfhost, "render", str(ROOT / "examples" / "idmatte.png"), str(by_command),
               "--key", "#E6194B", "--key", "#42D4F480")
    np.testing.assert_array_equal(read(tmp_path / "out" / "idmatte_keyed_py.png"),
                                  read(by_command))
