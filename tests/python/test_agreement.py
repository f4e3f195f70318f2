"""solvane.key and `pfhost render` give the same pixels for the same file,
bit for bit: the module renders both, through the same host code."""

import json
import warnings

import numpy as np
import OpenImageIO as oiio
import pytest

import solvane
from conftest import bits, planted, run_pfhost


def write(path, array, compression=None):
    out = oiio.ImageOutput.create(str(path))
    spec = oiio.ImageSpec(array.shape[1], array.shape[0], array.shape[2],
                          {np.uint8: "uint8", np.uint16: "uint16",
                           np.float32: "float"}[array.dtype.type])
    # Alpha as stored: OpenImageIO would otherwise associate it.
    spec.attribute("oiio:UnassociatedAlpha", 1)
    if compression:
        spec.attribute("compression", compression)
    assert out.open(str(path), spec), oiio.geterror()
    assert out.write_image(array), out.geterror()
    out.close()


def read(path):
    config = oiio.ImageSpec()
    config.attribute("oiio:UnassociatedAlpha", 1)
    inp = oiio.ImageInput.open(str(path), config)
    assert inp, oiio.geterror()
    fmt = {"uint8": "uint8", "uint16": "uint16"}.get(str(inp.spec().format), "float")
    pixels = inp.read_image(0, 0, 0, inp.spec().nchannels, fmt)
    inp.close()
    return pixels


def render_by_command(pfhost, src, dst, texts, legacy):
    """`pfhost render src dst` with the keys as --key texts; its output as read back."""
    args = ["render", str(src), str(dst), "--quiet"] + [a for t in texts for a in ("--key", t)]
    if legacy:
        args.append("--legacy")
    run_pfhost(pfhost, *args)
    return read(dst)


def key_quietly(image, keys, legacy):
    """solvane.key with its KeyWarnings (keys that keep nothing) left unsaid."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", solvane.KeyWarning)
        return solvane.key(image, keys, legacy=legacy)


def hex_key(k, digits):
    return "#" + "".join(f"{v:0{digits}X}" for v in k)


# (dtype, file name, keys as the command takes them, compression)
CASES = [
    (np.uint8, "in8.png", [(230, 25, 75, 255), (66, 212, 244, 128), (9, 9, 9, 0)], None),
    (np.uint16, "in16.png", [(21845, 21846, 65535, 65535), (1, 2, 0, 65534), (0, 0, 0, 0)], None),
    (np.float32, "inf.exr", [(0.25, 0.5, 1.0, 1.0), (1.5, -0.25, 0.0, 0.5), (-0.0, 0.0, 0.25, 0.0)],
     "zip"),
]


def key_text(k, dtype):
    if dtype == np.uint8:
        return hex_key(k, 2)
    if dtype == np.uint16:
        return hex_key(k, 4)
    return ",".join(repr(float(v)) for v in k)


@pytest.mark.parametrize("dtype,name,keys,compression", CASES,
                         ids=[np.dtype(c[0]).name for c in CASES])
@pytest.mark.parametrize("legacy", [False, True], ids=["smart", "legacy"])
def test_same_pixels_as_pfhost_render(tmp_path, pfhost, dtype, name, keys, compression, legacy):
    if legacy and dtype == np.float32:
        pytest.skip("the legacy render is 8 and 16 bits only")
    image = planted(dtype, keys, height=61, width=47, seed=7)
    src, dst = tmp_path / name, tmp_path / ("out_" + name)
    write(src, image, compression)
    texts = [key_text(k, dtype) for k in keys]
    by_command = render_by_command(pfhost, src, dst, texts, legacy)
    for keyset in (texts, keys):  # as strings, and as tuples in the array's units
        ours = key_quietly(read(src), keyset, legacy)
        np.testing.assert_array_equal(bits(ours), bits(by_command))


def test_the_shipped_example_as_the_readme_keys_it(tmp_path, pfhost, example):
    dst = tmp_path / "keyed.png"
    run_pfhost(pfhost, "render", example, str(dst), "--key", "#E6194B", "--key", "#42D4F480")
    ours = solvane.key(read(example), ["#E6194B", "#42D4F480"])
    np.testing.assert_array_equal(ours, read(dst))
    assert (ours[..., 3] != 0).sum() == 1892 + 1712


@pytest.mark.parametrize("dtype,name", [(np.uint8, "c8.png"), (np.uint16, "c16.png"),
                                        (np.float32, "cf.exr")])
def test_colors_as_pfhost_colors_lists_them(tmp_path, pfhost, dtype, name):
    keys = CASES[[np.uint8, np.uint16, np.float32].index(dtype)][2]
    image = planted(dtype, keys, height=29, width=31, seed=3)
    src = tmp_path / name
    write(src, image, "zip" if name.endswith(".exr") else None)
    listed = json.loads(run_pfhost(pfhost, "colors", str(src), "--json").stdout)
    theirs = [(c["color"], c["count"]) for c in listed["colors"]]
    assert solvane.colors(read(src)) == theirs
    assert solvane.colors(read(src), top=3) == theirs[:3]


@pytest.mark.parametrize("channels", [4, 3], ids=["rgba", "rgb"])
@pytest.mark.parametrize("legacy", [False, True], ids=["smart", "legacy"])
def test_every_sixteen_bit_level_as_pfhost_render_reads_and_writes_it(tmp_path, pfhost, channels,
                                                                      legacy):
    # Every file level in every channel, in a different order per channel, so
    # that each conversion (to host levels and back, kept or cleared) meets
    # each level in each place of the pixel.
    levels = np.arange(65536, dtype=np.uint32)
    order = [levels, levels[::-1], (levels * 40503) % 65536, (levels * 9973 + 12345) % 65536]
    image = np.stack([o.astype(np.uint16) for o in order[:channels]], axis=-1).reshape(256, 256,
                                                                                        channels)
    # Keys that keep pixels, each given as the neighbouring file level of the
    # same host level where there is one, so the kept pixels come back as
    # stored rather than as the key says.
    picked = image.reshape(-1, channels)[::997][:60].astype(np.int64)
    def other(v):
        return v + 1 if v % 2 == 1 and v < 65535 else v - 1 if v % 2 == 0 and v > 0 else v
    keys = [tuple(other(int(v)) for v in k) for k in picked]
    texts = [hex_key(k, 4) for k in keys]
    src, dst = tmp_path / "levels.png", tmp_path / "out.png"
    write(src, image)
    by_command = render_by_command(pfhost, src, dst, texts, legacy)
    ours = key_quietly(image, texts, legacy)
    assert (by_command[..., 3] != 0).sum() >= len(keys)
    np.testing.assert_array_equal(bits(ours), bits(by_command))
