"""solvane.key against the literal keep rule, per dtype and channel count."""

import warnings

import numpy as np
import pytest

import solvane
from conftest import bits, host16, literal_kept, literal_result, planted

KEYS = {
    np.uint8: [(230, 25, 75, 255), (66, 212, 244, 128), (0, 0, 0, 0), (85, 86, 254)],
    np.uint16: [(21845, 21846, 65535, 65535), (1, 2, 0, 65534), (0, 0, 0, 0), (65535, 1, 21845)],
    np.float32: [(0.25, 0.5, 1.0, 1.0), (1.5, -0.25, 0.0, 0.5), (-0.0, 0.0, 0.25, 0.0),
                 (0.5, 0.5, 0.5)],
    np.float16: [(0.25, 0.5, 1.0, 1.0), (1.5, -0.25, 0.0, 0.5), (0.5, 0.5, 0.5)],
}

CASES = [(dtype, channels) for dtype in KEYS for channels in (4, 3)]


def key_quietly(image, keys, **kw):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", solvane.KeyWarning)
        return solvane.key(image, keys, **kw)


@pytest.mark.parametrize("dtype,channels", CASES,
                         ids=[f"{np.dtype(d).name}-{c}ch" for d, c in CASES])
def test_every_dtype_gives_the_literal_rule_bit_for_bit(dtype, channels):
    keys = KEYS[dtype]
    image = planted(dtype, keys, channels=channels)
    before = image.copy()
    out = key_quietly(image, keys)
    assert out.dtype == image.dtype and out.shape == image.shape[:2] + (4,)
    expected = literal_result(image, keys)
    np.testing.assert_array_equal(bits(out), bits(expected))
    # Some pixels of each kind, so the comparison above shows both sides.
    kept = literal_kept(image, keys)
    assert 0 < kept.sum() < kept.size
    np.testing.assert_array_equal(bits(image), bits(before))  # the input is left alone


def test_float_edge_values_survive_and_nan_matches():
    # One row of hand-made pixels, each with its expected verdict.
    k = (0.25, 0.5, 1.0, 1.0)
    rows = [
        ((0.25, 0.5, 1.0, 1.0), True),
        ((0.25 + 5e-5, 0.5, 1.0, 1.0), True),      # within the tolerance
        ((0.25 + 3e-4, 0.5, 1.0, 1.0), False),     # beyond it
        ((np.nan, 0.5, 1.0, 1.0), True),           # NaN is never "greater"
        ((np.nan, np.nan, np.nan, np.nan), True),
        ((-0.0, 0.5, 1.0, 1.0), False),
        ((2.5, -1.0, 1.0, 1.0), False),
    ]
    image = np.array([[p for p, _ in rows]], dtype=np.float32)
    out = solvane.key(image, [k])
    expected_alpha = np.array([image[0, i, 3] if keep else 0.0 for i, (_, keep) in enumerate(rows)],
                              dtype=np.float32)
    np.testing.assert_array_equal(bits(out[0, :, 3]), bits(expected_alpha))
    np.testing.assert_array_equal(bits(out[..., :3]), bits(image[..., :3]))
    # -0.0 and values outside 0..1 come back with their own bits.
    edge = np.array([[[-0.0, 1.5, -0.25, -0.0]]], dtype=np.float32)
    out = solvane.key(edge, [(0.0, 1.5, -0.25, 0.0)])
    np.testing.assert_array_equal(bits(out), bits(edge))


def test_sixteen_bit_levels_come_back_as_stored():
    # 1 and 2 read as one host level (1); 3 reads as 2. A key given as 2
    # keeps both, and each comes back as its own file level.
    image = np.array([[[1, 1, 1, 65535], [2, 2, 2, 65535], [3, 3, 3, 65535]]], dtype=np.uint16)
    out = solvane.key(image, [(2, 2, 2)])
    np.testing.assert_array_equal(out[0, :, :3], image[0, :, :3])
    np.testing.assert_array_equal(out[0, :, 3], [65535, 65535, 0])


@pytest.mark.parametrize("form", ["#E6194B", "#E6194BFF", (230, 25, 75), (230, 25, 75, 255),
                                  "#E6E619194B4BFFFF"])
def test_key_forms_agree_at_8_bits(form):
    image = planted(np.uint8, [(230, 25, 75, 255)])
    out = key_quietly(image, [form])
    np.testing.assert_array_equal(out, literal_result(image, [(230, 25, 75, 255)]))


def test_a_hundred_keys():
    keys = [(i, 255 - i, (7 * i) % 256, 255) for i in range(100)]
    image = np.zeros((20, 20, 4), dtype=np.uint8)
    flat = image.reshape(-1, 4)
    for i, k in enumerate(keys):
        flat[i * 4] = k  # every key once; the rest (transparent black) is not a key
    out = solvane.key(image, keys)
    np.testing.assert_array_equal(out, literal_result(image, keys))
    assert (out[..., 3] != 0).sum() == 100
    with pytest.raises(ValueError, match="101 colours; the effect takes at most 100"):
        solvane.key(image, keys + [(1, 2, 3)])


def test_enabled_uses_the_first_keys():
    image = planted(np.uint8, KEYS[np.uint8])
    with pytest.warns(solvane.KeyWarning, match="set but only 1 colour is enabled"):
        out = solvane.key(image, KEYS[np.uint8][:2], enabled=1)
    np.testing.assert_array_equal(out, literal_result(image, KEYS[np.uint8][:1]))


def test_legacy_render_agrees_with_the_smart_one():
    for dtype in (np.uint8, np.uint16):
        keys = KEYS[dtype]
        image = planted(dtype, keys)
        np.testing.assert_array_equal(key_quietly(image, keys, legacy=True),
                                      key_quietly(image, keys))


def test_every_sixteen_bit_level_reads_as_the_literal_rule_says():
    # Every file level in red, each one a key in turn (100 at a time): a
    # pixel is kept exactly when its level reads as the same host level as
    # one of the keys.
    levels = np.arange(65536, dtype=np.uint16)
    image = np.zeros((256, 256, 4), dtype=np.uint16)
    image[..., 0] = levels.reshape(256, 256)
    image[..., 3] = 65535
    for first in range(0, 65536, 100):
        values = levels[first:first + 100]
        out = solvane.key(image, [(int(v), 0, 0, 65535) for v in values])
        kept = np.isin(host16(image[..., 0]), host16(values))
        np.testing.assert_array_equal(out[..., 3], np.where(kept, 65535, 0))
        np.testing.assert_array_equal(out[..., :3], image[..., :3])
