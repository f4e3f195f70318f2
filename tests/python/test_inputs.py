"""Every bad input is a clear Python exception; odd but valid arrays work;
the command's warnings arrive as solvane.KeyWarning."""

import warnings

import numpy as np
import pytest

import solvane
from conftest import literal_result, planted

RED = (230, 25, 75, 255)
GOOD = planted(np.uint8, [RED], height=8, width=9)

BAD = [
    # (image, keys, options, exception, message)
    (np.zeros((4, 4), np.uint8), [RED], {}, ValueError, r"shape is \(4, 4\)"),
    (np.zeros((4, 4, 2), np.uint8), [RED], {}, ValueError, "H x W x 4"),
    (np.zeros((4, 4, 5), np.uint8), [RED], {}, ValueError, "H x W x 4"),
    (np.zeros((1, 4, 4, 4), np.uint8), [RED], {}, ValueError, "shape"),
    (np.zeros((0, 4, 4), np.uint8), [RED], {}, ValueError, "empty"),
    (np.zeros((4, 4, 4), np.int32), [RED], {}, TypeError, "dtype is int32"),
    (np.zeros((4, 4, 4), np.float64), [RED], {}, TypeError, "dtype is float64"),
    (np.zeros((4, 4, 4), bool), [RED], {}, TypeError, "dtype is bool"),
    ("not an image", [RED], {}, TypeError, "dtype"),
    (GOOD, "#E6194B", {}, TypeError, "sequence of colours"),
    (GOOD, 5, {}, TypeError, "sequence of colours"),
    (GOOD, ["#GG194B"], {}, ValueError, "key 1 '#GG194B': .*#RRGGBB"),
    (GOOD, ["red"], {}, ValueError, "key 1 'red'"),
    (GOOD, [RED, (1, 2)], {}, ValueError, "key 2 .* has 2 numbers"),
    (GOOD, [(1, 2, "3")], {}, TypeError, "is not a number"),
    (GOOD, [(1, 2, True)], {}, TypeError, "is not a number"),
    (GOOD, [(256, 0, 0)], {}, ValueError, "whole numbers from 0 to 255"),
    (GOOD, [(1.5, 0, 0)], {}, ValueError, "whole numbers from 0 to 255"),
    (GOOD, [None], {}, TypeError, "a key is a string"),
    (np.zeros((4, 4, 4), np.uint16), [(65536, 0, 0)], {}, ValueError, "0 to 65535"),
    (np.zeros((4, 4, 4), np.float32), [(np.nan, 0, 0)], {}, ValueError, "finite"),
    (np.zeros((4, 4, 4), np.float32), [(1e39, 0, 0)], {}, ValueError, "finite"),
    (GOOD, [RED] * 101, {}, ValueError, "at most 100"),
    (GOOD, [RED], {"enabled": 101}, ValueError, "Enabled Color Num.* between"),
    (GOOD, [RED], {"enabled": -1}, ValueError, "Enabled Color Num.* between"),
    (GOOD, [RED], {"enabled": "1"}, TypeError, "enabled is a whole number"),
    (GOOD, [RED], {"threads": -1}, ValueError, "threads"),
    (np.zeros((4, 4, 4), np.float32), [RED], {"legacy": True}, ValueError, "8 and 16 bits only"),
]


@pytest.mark.parametrize("image,keys,options,error,message", BAD,
                         ids=[f"{i}-{b[4]}" for i, b in enumerate(BAD)])
def test_bad_input_is_a_clear_exception(image, keys, options, error, message):
    with pytest.raises(error, match=message):
        solvane.key(image, keys, **options)


def test_bad_colors_input():
    with pytest.raises(ValueError, match="top is 1 or more"):
        solvane.colors(GOOD, top=0)
    with pytest.raises(TypeError, match="dtype is int64"):
        solvane.colors(np.zeros((2, 2, 4), np.int64))


def test_module_that_cannot_be_used_is_an_error(tmp_path):
    with pytest.raises(solvane.Error, match="no module file") as e:
        solvane.Effect(str(tmp_path / "missing.so"))
    assert isinstance(e.value, RuntimeError) and e.value.code is None
    junk = tmp_path / "junk.so"
    junk.write_bytes(b"\x7fELF not really")
    with pytest.raises(solvane.Error, match="not an effect module"):
        solvane.Effect(junk)


def test_module_that_fails_to_render_is_an_error_with_its_code(monkeypatch):
    # The host answers every iterate with PF_Err_OUT_OF_MEMORY (4); the
    # module hands the code back.
    monkeypatch.setenv("PFHOST_INJECT_ERROR", "iterate:0:4")
    effect = solvane.Effect()
    with pytest.raises(solvane.Error, match="failed on the image") as e:
        effect.key(GOOD, [RED])
    assert e.value.code == 4 and "PF_Err_OUT_OF_MEMORY" in e.value.message
    # The session stays usable, and nothing of the failure leaks into
    # another effect.
    monkeypatch.delenv("PFHOST_INJECT_ERROR")
    np.testing.assert_array_equal(solvane.Effect().key(GOOD, [RED]),
                                  literal_result(GOOD, [RED]))


@pytest.mark.parametrize("view", [
    lambda a: a[:, ::2],                                # strided columns
    lambda a: a[::-1],                                  # negative strides
    lambda a: np.asfortranarray(a),
    lambda a: a.astype(a.dtype.newbyteorder(">")),      # big-endian
    lambda a: np.lib.stride_tricks.as_strided(a, writeable=False),  # read-only
    lambda a: a.tolist(),                               # not an array at all (ints: int64)
], ids=["strided", "reversed", "fortran", "big-endian", "read-only", "list"])
@pytest.mark.parametrize("dtype", [np.uint16, np.float32])
def test_odd_arrays_key_as_their_contiguous_copy(view, dtype):
    keys = [(21845, 21846, 65535, 65535)] if dtype == np.uint16 else [(0.25, 0.5, 1.0, 1.0)]
    image = planted(dtype, keys)
    odd = view(image)
    if isinstance(odd, list):
        with pytest.raises(TypeError):
            solvane.key(odd, keys)
        return
    expected = solvane.key(np.ascontiguousarray(odd).astype(dtype), keys)
    np.testing.assert_array_equal(solvane.key(odd, keys).view(np.uint8),
                                  expected.view(np.uint8))


def test_warnings_are_key_warnings():
    image = planted(np.uint8, [RED])
    cases = [
        ([(230, 25, 76)], {},
         r"Color\[1\] \(#E6194CFF\) kept no pixel; the nearest colours in the image are "
         r"#E6194BFF \(\d+ pixels\); pass the one you meant in keys"),
        ([(120, 120, 120, 120)], {}, r"no colour within 4 levels of it is in the image; "
                                     r"solvane.colors\(image\) lists the colours present"),
        ([], {"enabled": 1}, r"no key colour given, so Color\[1\] keys its default, opaque black"),
        ([RED, (1, 2, 3)], {"enabled": 1}, r"Color\[2\] is set but only 1 colour is enabled"),
        ([RED], {"enabled": 2}, r"Color\[2\] is enabled but not set"),
    ]
    for keys, options, message in cases:
        with pytest.warns(solvane.KeyWarning, match=message):
            solvane.key(image, keys, **options)
    with pytest.warns(solvane.KeyWarning, match="read as floats.*#E6194B"):
        solvane.key(np.zeros((2, 2, 4), np.float32), ["230,25,75"])
    # A key that keeps something says nothing.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        solvane.key(image, [RED])
    # Scripts can make them errors, and the result is not returned then.
    with warnings.catch_warnings():
        warnings.simplefilter("error", solvane.KeyWarning)
        with pytest.raises(solvane.KeyWarning, match="kept no pixel"):
            solvane.key(image, [(230, 25, 76)])
    assert issubclass(solvane.KeyWarning, UserWarning)


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16, np.float32])
@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("height", [1024, 640])
def test_only_keys_that_kept_nothing_are_warned_of_wherever_the_others_are(dtype, threads, height):
    # A tall frame of one colour, split into many bands and chunks of rows:
    # one key's colour only in the last row, one only in the first, one
    # nowhere. Keys found early must not end the search for those found late,
    # whatever order the chunks are visited in.
    levels = {np.uint8: 255, np.uint16: 65535, np.float32: 1.0}[dtype]
    colours = [tuple(dtype(v * levels) for v in c) for c in
               [(0.25, 0.5, 0.75, 1.0), (0.5, 0.25, 0.75, 1.0), (0.75, 0.5, 0.25, 1.0),
                (0.5, 0.75, 0.25, 1.0)]]
    image = np.empty((height, 8, 4), dtype)
    image[...] = colours[0]
    image[-1, 3] = colours[1]
    image[0, 5] = colours[2]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = solvane.key(image, colours, threads=threads)
    said = [str(w.message) for w in caught if issubclass(w.category, solvane.KeyWarning)]
    assert len(said) == 1 and said[0].startswith("Color[4] ") and "kept no pixel" in said[0], said
    np.testing.assert_array_equal(result, image)
