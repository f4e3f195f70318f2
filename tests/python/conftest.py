"""Helpers the Python module's tests share: the literal keep rule written
from its definition in numpy (independent of the module and of the host),
planted test images, and running the pfhost command on files."""

import os
import subprocess

import numpy as np
import pytest

TOLERANCE = np.float32(1e-4)
TOP = {np.dtype(np.uint8): 255, np.dtype(np.uint16): 65535}


def host16(v):
    """A 16-bit file level as the host level it reads as: round(v * 32768 / 65535)."""
    return np.floor(np.asarray(v, dtype=np.float64) * 32768.0 / 65535.0 + 0.5).astype(np.int64)


def with_alpha(image):
    """RGB arrays read as opaque."""
    if image.shape[2] == 4:
        return image
    top = TOP.get(image.dtype, 1.0)
    alpha = np.full(image.shape[:2] + (1,), top, dtype=image.dtype)
    return np.concatenate([image, alpha], axis=2)


def key_tuple(key, dtype):
    key = tuple(key)
    return key if len(key) == 4 else key + (TOP.get(np.dtype(dtype), 1.0),)


def literal_kept(image, keys):
    """Which pixels some key keeps. Keys are tuples in the image's units."""
    rgba = with_alpha(image)
    kept = np.zeros(image.shape[:2], dtype=bool)
    for key in keys:
        k = key_tuple(key, image.dtype)
        if image.dtype == np.uint8:
            match = np.all(rgba == np.array(k, dtype=np.uint8), axis=2)
        elif image.dtype == np.uint16:
            match = np.all(host16(rgba) == host16(np.array(k)), axis=2)
        else:
            p = rgba.astype(np.float32)
            kk = np.array(k, dtype=np.float32)
            # "not greater than": a NaN channel matches every key.
            match = np.all(~(np.abs(p - kk) > TOLERANCE), axis=2)
        kept |= match
    return kept


def literal_result(image, keys):
    """The literal rule's output: kept pixels as they are, others alpha 0."""
    out = with_alpha(image).copy()
    out[..., 3][~literal_kept(image, keys)] = 0
    return out


def bits(a):
    """An array's bytes as unsigned integers, so NaN and -0.0 compare exactly."""
    a = np.ascontiguousarray(a)
    return a.view({1: np.uint8, 2: np.uint16, 4: np.uint32}[a.dtype.itemsize])


def planted(dtype, keys, height=37, width=53, channels=4, seed=1):
    """Random pixels with the keys planted, and (float) NaN, -0.0, values
    outside 0..1, values within and just beyond the tolerance of a key; (16
    bits) neighbouring file levels that read as one host level."""
    rng = np.random.default_rng(seed)
    dtype = np.dtype(dtype)
    n = height * width
    if dtype.kind == 'u':
        top = TOP[dtype]
        # Few distinct levels, so that random pixels hit the keys' levels too.
        levels = np.array([0, 1, 2, top // 3, top // 3 + 1, top - 1, top], dtype=np.int64)
        flat = levels[rng.integers(0, len(levels), size=(n, channels))].astype(dtype)
    else:
        flat = rng.choice(np.array([0.0, 0.25, 0.5, 1.0, -0.0, 1.5, -0.25, np.nan],
                                   dtype=np.float32), size=(n, channels)).astype(dtype)
    for i, key in enumerate(keys):
        k = np.array(key_tuple(key, dtype)[:channels], dtype=np.float64)
        for j in range(i * 7, n, max(11, len(keys) * 3)):
            flat[j] = k.astype(dtype)
        if dtype.kind == 'f':
            near = (k + 5e-5).astype(dtype)
            far = (k + 3e-4).astype(dtype)
            flat[(i * 13 + 1) % n] = near
            flat[(i * 13 + 2) % n] = far
            with_nan = k.astype(dtype)
            with_nan[0] = np.nan
            flat[(i * 13 + 3) % n] = with_nan
        elif dtype == np.uint16:
            # Another file level of the same host level, where there is one.
            other = k.copy()
            for c in range(channels):
                for d in (-1, 1):
                    v = k[c] + d
                    if 0 <= v <= 65535 and host16(v) == host16(k[c]):
                        other[c] = v
                        break
            flat[(i * 13 + 5) % n] = other.astype(dtype)
    return flat.reshape(height, width, channels)


@pytest.fixture(scope="session")
def pfhost():
    path = os.environ.get("SOLVANE_PFHOST")
    if not path:
        pytest.fail("SOLVANE_PFHOST is not set (ctest sets it to the built pfhost)")
    return path


@pytest.fixture(scope="session")
def example():
    return os.environ["SOLVANE_EXAMPLE"]


def run_pfhost(pfhost, *args):
    return subprocess.run([pfhost, *args], check=True, capture_output=True, text=True)
