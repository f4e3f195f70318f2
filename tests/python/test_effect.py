"""The Effect object: what it says of the module, the buffers it keeps, and
the texts that teach its use."""

import json
import os
import subprocess
import sys
import warnings

import numpy as np
from pathlib import Path

import solvane
from conftest import literal_result, planted, run_pfhost

RED = (230, 25, 75, 255)


def test_effect_describes_the_module_pfhost_finds(pfhost):
    listed = json.loads(run_pfhost(pfhost, "list", "--json").stdout)["modules"][0]
    effect = solvane.Effect()
    assert os.path.samefile(effect.path, listed["file"])
    assert effect.version == listed["version"]
    assert run_pfhost(pfhost, "--version").stdout.split()[-1] == solvane.__version__
    params = effect.parameters
    assert params[0] == {"name": "Enabled Color Num", "index": 1, "kind": "slider",
                         "default": 1.0, "range": (0, 100)}
    colours = [p for p in params if p["kind"] == "color"]
    assert len(colours) == 100 == effect.max_keys
    assert all(p["name"] == "Color" and p["default"] == "#000000FF" for p in colours)
    # The same module by its path.
    by_path = solvane.Effect(effect.path)
    image = planted(np.uint8, [RED])
    np.testing.assert_array_equal(by_path.key(image, [RED]), literal_result(image, [RED]))


def test_frame_buffers_are_kept_between_calls_of_one_size():
    effect = solvane.Effect()
    assert effect.held_bytes == 0
    small = planted(np.uint16, [(1, 2, 3, 65535)], height=30, width=20)
    effect.key(small, [(1, 2, 3)])
    assert effect.held_bytes == 30 * 20 * 8  # one ARGB 16-bit frame
    effect.key(small, [(1, 2, 3)])
    assert effect.held_bytes == 30 * 20 * 8
    effect.key(np.zeros((10, 10, 4), np.float32), [(0.0, 0.0, 0.0, 0.0)])
    assert effect.held_bytes == 10 * 10 * 16
    assert effect.sessions == 1


def test_a_dropped_output_is_kept_for_the_next_call_and_counted_as_held():
    # Frames of a megabyte and more: their outputs come back when the script
    # drops the array, and the next call renders into the same block.
    effect = solvane.Effect()
    frame = planted(np.uint8, [RED], height=512, width=1024)
    first = effect.key(frame, [RED])
    held = effect.held_bytes
    assert held == 512 * 1024 * 4  # the input frame; the output is the array
    del first
    assert effect.held_bytes >= held + 512 * 1024 * 4
    second = effect.key(frame, [RED])
    assert effect.held_bytes == held
    np.testing.assert_array_equal(second, literal_result(frame, [RED]))


def test_keys_of_one_call_do_not_stay_for_the_next():
    effect = solvane.Effect()
    keys = [(i, i, i, 255) for i in range(50)]
    image = np.zeros((10, 10, 4), np.uint8)
    image.reshape(-1, 4)[:50] = keys
    effect.key(image, keys)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", solvane.KeyWarning)
        out = effect.key(image, keys[:1], enabled=3)  # slots 2 and 3 back at opaque black
    np.testing.assert_array_equal(out, literal_result(image, keys[:1] + [(0, 0, 0, 255)]))


def test_help_teaches_the_forms_and_the_exactness_rule():
    doc = solvane.key.__doc__
    for text in ("#RRGGBBAA", "#RRRRGGGGBBBBAAAA", "r,g,b,a", "1e-4", "NaN", "float16",
                 "KeyWarning", "GIL"):
        assert text in doc, text
    for obj in (solvane, solvane.colors, solvane.Effect, solvane.Error, solvane.KeyWarning):
        assert obj.__doc__


def test_installed_module_imports_and_finds_the_installed_effect(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run([os.environ["SOLVANE_CMAKE"], "--install", os.environ["SOLVANE_BUILD_DIR"],
                    "--prefix", str(prefix)], check=True, capture_output=True)
    site = prefix / os.environ["SOLVANE_PYTHON_INSTALL_DIR"]
    env = dict(os.environ, PYTHONPATH=str(site))
    env.pop("PFHOST_PLUGIN_PATH", None)  # it comes first; this is the installed layout alone
    p = subprocess.run([sys.executable, "-c",
                        "import solvane; print(solvane.__file__); print(solvane.Effect().path)"],
                       cwd=tmp_path, env=env, capture_output=True, text=True, check=True)
    module, effect = p.stdout.splitlines()
    assert Path(module).parent == site
    assert Path(effect) == prefix / "lib" / "pfhost" / "plug-ins" / "Solvane.so"
