"""The frei0r filter in ffmpeg, GStreamer and MLT, and the GEGL operation in
the gegl command, each on frames with anti-aliased edges, alpha at other
values and near-miss colours: every result equals `pfhost render` of the same
frame and keys, bit for bit, and a key list the plug-ins cannot use leaves
the frames as they were and says why once.

    python3 test_hosts.py [FfmpegTest|GstreamerTest|MeltTest|GeglTest|ReadmeTest ...]

Environment: PFHOST, SOLVANE_FREI0R_DIR (the folder holding solvane.so),
SOLVANE_GEGL_DIR (the folder holding solvane-keep.so), SOLVANE_GEGL_SYSTEM_DIR
(GEGL's own module folder, for its loaders and savers), SOLVANE_SOURCE_DIR.
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import OpenImageIO as oiio

PFHOST = os.environ.get("PFHOST", "pfhost")
FREI0R_DIR = os.environ.get("SOLVANE_FREI0R_DIR", "")
GEGL_DIR = os.environ.get("SOLVANE_GEGL_DIR", "")
GEGL_SYSTEM_DIR = os.environ.get("SOLVANE_GEGL_SYSTEM_DIR", "")
SOURCE_DIR = os.environ.get("SOLVANE_SOURCE_DIR",
                            os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
# A hang guard only: every run here takes well under a second.
HANG_GUARD = 300

KEY_A = (230, 25, 75, 255)    # #E6194B
KEY_B = (66, 212, 244, 128)   # #42D4F480
KEYS8 = ["#E6194B", "#42D4F480"]
HEIGHT = 36


def hex8(c):
    return "#" + "".join(f"{v:02X}" for v in c)


def run(args, env=None, cwd=None):
    full = dict(os.environ)
    full.update(env or {})
    return subprocess.run(args, env=full, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, timeout=HANG_GUARD)


def check(test, proc, what):
    test.assertEqual(proc.returncode, 0, f"{what} failed:\n{proc.stderr}")


# melt itself, with no filter at all, sometimes renders nothing when its core
# is shared with busy processes: it either exits 0 without writing its frame
# or waits for a consumer that has gone, for ever (4 of 10 runs of a
# one-frame render with the core shared four ways). Such a run is run again,
# up to MELT_RUNS times; any other failure is the test's. MELT_GUARD, like
# HANG_GUARD, only tells a run that will never end.
MELT_RUNS = 3
MELT_GUARD = 120


def run_melt(test, args, outputs, env=None, cwd=None):
    """Runs melt's command (a list, or a bash script) until it writes every
    file of `outputs`, and returns the last run."""
    command = ["bash", "-euo", "pipefail", "-c", args] if isinstance(args, str) else args
    seen = []
    for _ in range(MELT_RUNS):
        for path in outputs:
            if os.path.exists(path):
                os.remove(path)
        full = dict(os.environ)
        full.update(env or {})
        try:
            proc = subprocess.run(command, env=full, cwd=cwd, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True, timeout=MELT_GUARD)
        except subprocess.TimeoutExpired:
            seen.append("did not end")
            continue
        check(test, proc, "melt")
        missing = [p for p in outputs if not os.path.exists(p)]
        if not missing:
            return proc
        seen.append(f"exited 0 without writing {missing}")
    test.fail(f"melt rendered nothing in {MELT_RUNS} runs: {seen}")


# Images are read and written as stored: no alpha association on the way.
def write_image(path, pixels, type_name):
    h, w, c = pixels.shape
    spec = oiio.ImageSpec(w, h, c, type_name)
    spec.attribute("oiio:UnassociatedAlpha", 1)
    out = oiio.ImageOutput.create(path)
    assert out is not None and out.open(path, spec), oiio.geterror()
    assert out.write_image(pixels), out.geterror()
    out.close()


def read_image(path):
    config = oiio.ImageSpec()
    config.attribute("oiio:UnassociatedAlpha", 1)
    inp = oiio.ImageInput.open(path, config)
    assert inp is not None, oiio.geterror()
    pixels = inp.read_image(inp.spec().format)
    inp.close()
    return pixels


def frame8(width, index=0):
    """RGBA 8-bit: a key-A disc with an anti-aliased edge on a gradient, a
    key-B square, and rows of near misses and of the keys at other alphas."""
    y, x = np.mgrid[0:HEIGHT, 0:width].astype(np.float64)
    bg = np.stack([x * 255 / width, y * 255 / HEIGHT, np.full_like(x, 90), np.full_like(x, 255)], -1)
    cx, cy, r = 12 + 3 * index, 16, 9.0
    cover = np.clip(r + 0.5 - np.hypot(x - cx, y - cy), 0, 1)[..., None]
    img = np.rint(bg * (1 - cover) + np.array(KEY_A, np.float64) * cover).astype(np.uint8)
    img[8:20, width - 14:width - 4] = KEY_B
    misses = []
    for key in (KEY_A, KEY_B):
        for ch in range(4):
            for d in (-1, 1):
                c = list(key)
                c[ch] = min(255, max(0, c[ch] + d))
                misses.append(c)
    for alpha in (0, 1, 32, 200, 254):
        misses.append(list(KEY_A[:3]) + [alpha])
        misses.append(list(KEY_B[:3]) + [alpha])
    row = np.array(misses, np.uint8)
    for i, c in enumerate(row):
        img[HEIGHT - 2 - (i // width), i % width] = c
    img[HEIGHT - 1, :] = np.random.default_rng(index).integers(0, 256, (width, 4), dtype=np.uint8)
    return img


def pfhost_set(keys):
    args = ["--set", f"Enabled Color Num={len(keys)}"]
    for i, k in enumerate(keys):
        args += ["--set", f"Color[{i + 1}]={k}"]
    return args


def pfhost_render(test, src, dst, keys):
    check(test, run([PFHOST, "render", src, dst, "--quiet"] + pfhost_set(keys)), "pfhost render")
    return read_image(dst)


def view(inp, keyed, matte_only=False, invert=False):
    """The adapters' views of the module's result: inverted, a pixel the rule
    kept (alpha unchanged, bit for bit) is cleared and the others keep their
    alpha; matte only, the grey of that alpha with alpha opaque."""
    a_in, a_out = inp[..., 3], keyed[..., 3]
    alpha = a_out
    if invert:
        bits = {1: np.uint8, 2: np.uint16, 4: np.uint32}[a_in.dtype.itemsize]
        kept = a_in.view(bits) == a_out.view(bits)
        alpha = np.where(kept, np.zeros_like(a_in), a_in)
    out = inp.copy()
    if matte_only:
        opaque = {np.dtype(np.uint8): 255, np.dtype(np.uint16): 65535}.get(inp.dtype, 1.0)
        out[..., 0] = out[..., 1] = out[..., 2] = alpha
        out[..., 3] = opaque
    else:
        out[..., 3] = alpha
    return out


class HostCase(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="solvane-hosts-")
        self.tmp = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def path(self, name):
        return os.path.join(self.tmp, name)

    def assertSameBits(self, got, want, what):
        self.assertEqual(got.shape, want.shape, what)
        self.assertEqual(got.dtype, want.dtype, what)
        diff = np.argwhere(got.view(np.uint8).reshape(got.shape[:2] + (-1,)) !=
                           want.view(np.uint8).reshape(want.shape[:2] + (-1,)))
        if len(diff):
            yy, xx = diff[0][:2]
            self.fail(f"{what}: {len(diff)} bytes differ; first at ({xx},{yy}): "
                      f"{got[yy, xx]} instead of {want[yy, xx]}")

    def frames(self, width, count=1, name="in"):
        """PNG frames in_000.png..., their pfhost results and raw RGBA."""
        inputs = []
        for i in range(count):
            img = frame8(width, i)
            write_image(self.path(f"{name}_{i:03d}.png"), img, "uint8")
            inputs.append(img)
        return inputs

    def expected(self, keys, count=1, name="in"):
        return [pfhost_render(self, self.path(f"{name}_{i:03d}.png"),
                              self.path(f"exp_{name}_{i:03d}.png"), keys)
                for i in range(count)]

    def assertOneMessage(self, stderr, marker):
        lines = [ln for ln in stderr.splitlines() if marker in ln]
        self.assertEqual(len(lines), 1, stderr)
        return lines[0]


BAD_KEYS = [
    ("unreadable colour", "#E6194B+#42D4G4", "'G' is not a hex digit"),
    ("more than 100 keys", "+".join(f"#{i:06X}" for i in range(101)), "101 keys; at most 100"),
]


def hundred_keys():
    rng = np.random.default_rng(7)
    keys = [hex8(c) for c in rng.integers(0, 256, (98, 4))]
    return KEYS8 + keys


def frei0r_env():
    return {"FREI0R_PATH": FREI0R_DIR}


class FfmpegTest(HostCase):
    """ffmpeg -vf frei0r=solvane:KEYS|MATTE|INVERT (parameters in order,
    separated by '|'; booleans y or n)."""

    def ffmpeg(self, args):
        proc = run(["ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y"] + args, frei0r_env())
        check(self, proc, "ffmpeg")
        return proc

    @staticmethod
    def chain(width, params):
        f = f"frei0r=solvane:{params}"
        # ffmpeg hands frei0r its frames with rows padded to its alignment;
        # frei0r rows are width x 4 bytes. Widths of a multiple of 16 have no
        # padding, so narrower frames are padded to one and cropped back.
        if width % 16:
            return f"pad=ceil(iw/16)*16:ih,{f},crop={width}:ih:0:0"
        return f

    def test_png_sequence_equals_pfhost(self):
        for width in (64, 50):
            with self.subTest(width=width):
                inputs = self.frames(width, 3, name=f"w{width}")
                want = self.expected(KEYS8, 3, name=f"w{width}")
                self.ffmpeg(["-start_number", "0", "-i", self.path(f"w{width}_%03d.png"),
                             "-vf", self.chain(width, "+".join(KEYS8)),
                             "-start_number", "0", self.path(f"ff{width}_%03d.png")])
                for i in range(3):
                    got = read_image(self.path(f"ff{width}_{i:03d}.png"))
                    self.assertSameBits(got, want[i], f"width {width} frame {i}")
                    self.assertFalse(np.array_equal(got, inputs[i]), "nothing was keyed")

    def test_raw_rgba_video_equals_pfhost(self):
        for width in (64, 50):
            with self.subTest(width=width):
                inputs = self.frames(width, 3, name=f"r{width}")
                want = self.expected(KEYS8, 3, name=f"r{width}")
                raw = self.path(f"r{width}.rgba")
                np.concatenate(inputs).tofile(raw)
                out = self.path(f"ff{width}.rgba")
                self.ffmpeg(["-f", "rawvideo", "-pix_fmt", "rgba", "-s", f"{width}x{HEIGHT}",
                             "-r", "25", "-i", raw, "-vf", self.chain(width, "+".join(KEYS8)),
                             "-f", "rawvideo", "-pix_fmt", "rgba", out])
                got = np.fromfile(out, np.uint8).reshape(3, HEIGHT, width, 4)
                for i in range(3):
                    self.assertSameBits(got[i], want[i], f"width {width} frame {i}")

    def test_views_and_a_hundred_keys(self):
        inp = self.frames(64)[0]
        hundred = hundred_keys()
        cases = [
            # name, keys for pfhost, the filter's key text, matte only, invert
            ("matte only", KEYS8, "+".join(KEYS8), "y", "n"),
            ("invert", KEYS8, "+".join(KEYS8), "n", "y"),
            ("inverted matte", KEYS8, "+".join(KEYS8), "y", "y"),
            ("100 keys", hundred, "+".join(hundred), "n", "n"),
            # ffmpeg splits its arguments at commas unless escaped.
            ("numbers", KEYS8, r"230\,25\,75\,255+66\,212\,244\,128", "n", "n"),
        ]
        for name, keys, text, matte, invert in cases:
            with self.subTest(name):
                keyed = pfhost_render(self, self.path("in_000.png"), self.path("exp.png"), keys)
                out = self.path("ff.png")
                self.ffmpeg(["-i", self.path("in_000.png"), "-vf",
                             f"frei0r=solvane:{text}|{matte}|{invert}", out])
                got = read_image(out)
                self.assertSameBits(got, view(inp, keyed, matte == "y", invert == "y"), name)
                if name == "matte only":
                    # The grey is the matte pfhost writes itself.
                    check(self, run([PFHOST, "render", self.path("in_000.png"),
                                     self.path("matte.png"), "--matte-only", "--quiet"] +
                                    pfhost_set(keys)), "pfhost render --matte-only")
                    self.assertSameBits(got[..., :1], read_image(self.path("matte.png")), name)

    def test_bad_keys_leave_frames_unchanged_and_say_why_once(self):
        inputs = self.frames(64, 3)
        for name, keys, why in BAD_KEYS:
            with self.subTest(name):
                proc = self.ffmpeg(["-start_number", "0", "-i", self.path("in_%03d.png"),
                                    "-vf", f"frei0r=solvane:{keys}",
                                    "-start_number", "0", self.path("bad_%03d.png")])
                line = self.assertOneMessage(proc.stderr, "solvane (frei0r)")
                self.assertIn(why, line)
                for i in range(3):
                    self.assertSameBits(read_image(self.path(f"bad_{i:03d}.png")), inputs[i],
                                        f"frame {i}")


class GstreamerTest(HostCase):
    """gst-launch-1.0 ... ! frei0r-filter-solvane keys=KEYS ! ..., the
    plug-in found through FREI0R_PATH and registered in a registry of the
    test's own."""

    def gst(self, pipeline):
        env = frei0r_env()
        env["GST_REGISTRY"] = self.path("registry.bin")
        proc = run(["gst-launch-1.0", "-q"] + pipeline, env)
        check(self, proc, "gst-launch-1.0")
        return proc

    def raw_pipeline(self, width, src, dst, props):
        return ["filesrc", f"location={src}", "!", "rawvideoparse", f"width={width}",
                f"height={HEIGHT}", "format=rgba", "framerate=25/1", "!",
                "frei0r-filter-solvane"] + props + ["!", "filesink", f"location={dst}"]

    def test_raw_video_equals_pfhost(self):
        for width in (64, 50):
            with self.subTest(width=width):
                inputs = self.frames(width, 3, name=f"w{width}")
                want = self.expected(KEYS8, 3, name=f"w{width}")
                raw, out = self.path(f"w{width}.rgba"), self.path(f"gst{width}.rgba")
                np.concatenate(inputs).tofile(raw)
                self.gst(self.raw_pipeline(width, raw, out, [f"keys={'+'.join(KEYS8)}"]))
                got = np.fromfile(out, np.uint8).reshape(3, HEIGHT, width, 4)
                for i in range(3):
                    self.assertSameBits(got[i], want[i], f"width {width} frame {i}")

    def test_png_and_views(self):
        inp = self.frames(50)[0]
        keyed = self.expected(KEYS8)[0]
        for name, props, matte, invert in [
                ("keep", [], False, False),
                ("matte only", ["matte-only=true"], True, False),
                ("invert", ["invert=true"], False, True)]:
            with self.subTest(name):
                out = self.path("gst.png")
                self.gst(["filesrc", f"location={self.path('in_000.png')}", "!", "pngdec", "!",
                          "frei0r-filter-solvane", f"keys={' '.join(KEYS8)}"] + props +
                         ["!", "pngenc", "!", "filesink", f"location={out}"])
                self.assertSameBits(read_image(out), view(inp, keyed, matte, invert), name)

    def test_bad_keys_leave_frames_unchanged_and_say_why_once(self):
        inputs = self.frames(64, 3)
        raw, out = self.path("in.rgba"), self.path("bad.rgba")
        np.concatenate(inputs).tofile(raw)
        for name, keys, why in BAD_KEYS:
            with self.subTest(name):
                proc = self.gst(self.raw_pipeline(64, raw, out, [f"keys={keys}"]))
                self.assertIn(why, self.assertOneMessage(proc.stderr, "solvane (frei0r)"))
                self.assertEqual(open(out, "rb").read(), open(raw, "rb").read())


class MeltTest(HostCase):
    """melt -profile PROFILE in.png -filter frei0r.solvane keys=KEYS ...: a
    profile of the frame's own size, square pixels and progressive, or MLT
    rescales the frame and changes its colours."""

    def profile(self, width):
        path = self.path(f"profile{width}")
        with open(path, "w") as f:
            f.write(f"description={width}x{HEIGHT}\nframe_rate_num=25\nframe_rate_den=1\n"
                    f"width={width}\nheight={HEIGHT}\nprogressive=1\nsample_aspect_num=1\n"
                    f"sample_aspect_den=1\ndisplay_aspect_num={width}\n"
                    f"display_aspect_den={HEIGHT}\ncolorspace=709\n")
        return path

    def melt(self, width, src, props, dst, frames=1):
        # The image producer repeats the still for every frame; the avformat
        # consumer numbers its files from 1. real_time=0: by default the
        # consumer drops frames that are late, which a busy machine makes.
        return run_melt(self, ["melt", "-silent", "-profile", self.profile(width), src,
                               f"out={frames - 1}", "-filter", "frei0r.solvane"] + props +
                        ["-consumer", f"avformat:{dst}", "vcodec=png", "pix_fmt=rgba",
                         "mlt_image_format=rgba", "real_time=0"],
                        [dst % i for i in range(1, frames + 1)], frei0r_env())

    def test_png_equals_pfhost_with_views(self):
        for width in (64, 50):
            inp = self.frames(width, name=f"w{width}")[0]
            keyed = self.expected(KEYS8, name=f"w{width}")[0]
            for name, props, matte, invert in [
                    ("keep", [], False, False),
                    ("matte only", ["matte only=1"], True, False),
                    ("invert", ["invert=1"], False, True)]:
                with self.subTest(width=width, view=name):
                    self.melt(width, self.path(f"w{width}_000.png"),
                              [f"keys={'+'.join(KEYS8)}"] + props, self.path("m_%03d.png"))
                    self.assertSameBits(read_image(self.path("m_001.png")),
                                        view(inp, keyed, matte, invert), name)

    def test_bad_keys_leave_frames_unchanged_and_say_why_once(self):
        inp = self.frames(64)[0]
        for name, keys, why in BAD_KEYS:
            with self.subTest(name):
                # MLT sets every parameter again for each frame: still one message.
                proc = self.melt(64, self.path("in_000.png"), [f"keys={keys}"],
                                 self.path("bad_%03d.png"), frames=3)
                self.assertIn(why, self.assertOneMessage(proc.stderr, "solvane (frei0r)"))
                for i in (1, 2, 3):
                    self.assertSameBits(read_image(self.path(f"bad_{i:03d}.png")), inp,
                                        f"{name} frame {i}")


def frame16(width):
    """RGBA 16-bit file levels: the 8-bit frame spread to 16 bits, plus the
    file levels on both sides of a key's host level (two file levels often
    read as one host level), and other alphas."""
    img = frame8(width).astype(np.uint16) * 257
    key = (0xE6E6, 0x1919, 0x4B4B, 0xFFFF)
    img[0, 0:8] = [key, (0xE6E7,) + key[1:], (0xE6E5,) + key[1:], key[:3] + (0xFFFE,),
                   key[:3] + (0x8000,), key[:3] + (0x7FFF,), key[:3] + (0,), (0xE6E8,) + key[1:]]
    return img


def frame_float(width):
    """RGBA float: the 8-bit frame as c / 255, a key's channels within and
    just beyond the tolerance, alpha at 0.5 and 0, and a NaN channel."""
    img = frame8(width).astype(np.float32) / np.float32(255)
    key = np.array([0.9, 0.1, 0.3, 1.0], np.float32)
    img[5:9, 5:9] = key
    near = [key + np.float32(d) * np.eye(4, dtype=np.float32)[ch]
            for ch in range(4) for d in (9e-5, -9e-5, 1.1e-4, -1.1e-4)]
    img[0, 0:len(near)] = near
    img[1, 0:3] = [(0.9, 0.1, 0.3, 0.5), (0.9, 0.1, 0.3, 0.0), (0.9, np.nan, 0.3, 1.0)]
    return img


class GeglTest(HostCase):
    """gegl -- gegl:load path=IN solvane:keep keys=KEYS SAVER path=OUT: the
    operation takes the buffer in the loader's own type, so 8 bits, 16 bits
    and float reach the rule as the file holds them. Float goes through TIFF,
    which GEGL writes unassociated (its EXR saver associates alpha)."""

    def gegl(self, args):
        proc = run(["gegl", "--"] + args, {"GEGL_PATH": f"{GEGL_DIR}:{GEGL_SYSTEM_DIR}"})
        check(self, proc, "gegl")
        return proc

    DEPTHS = [
        # name, frame, storage, file, keys (gegl), keys (pfhost), saver
        ("8-bit", frame8, "uint8", "png", "#E6194B+#42D4F480", KEYS8,
         ["gegl:png-save", "bitdepth=8"]),
        # Without alpha: the operation asks for R'G'B'A, which makes it opaque, as
        # pfhost does.
        ("8-bit RGB", lambda w: np.ascontiguousarray(frame8(w)[..., :3]), "uint8", "png",
         "#E6194B+#42D4F480", KEYS8, ["gegl:png-save", "bitdepth=8"]),
        ("16-bit", frame16, "uint16", "png", "#E6E619194B4B+#4242D4D4F4F48080",
         ["#E6E619194B4B", "#4242D4D4F4F48080"], ["gegl:png-save", "bitdepth=16"]),
        ("float", frame_float, "float", "tif", "0.9,0.1,0.3,1 0.2588235,0.8313726,0.9568627,0.5",
         ["0.9,0.1,0.3,1", "0.2588235,0.8313726,0.9568627,0.5"], ["gegl:tiff-save"]),
    ]

    def test_every_depth_equals_pfhost_with_views(self):
        for name, make, storage, ext, keys, pf_keys, saver in self.DEPTHS:
            inp = make(50)
            src = self.path(f"in.{ext}")
            write_image(src, inp, storage)
            keyed = pfhost_render(self, src, self.path(f"exp.{ext}"), pf_keys)
            if inp.shape[2] == 3:
                inp = np.concatenate([inp, np.full(inp.shape[:2] + (1,), 255, inp.dtype)], 2)
            for view_name, props, matte, invert in [
                    ("keep", [], False, False),
                    ("matte only", ["matte-only=true"], True, False),
                    ("invert", ["invert=true"], False, True)]:
                with self.subTest(depth=name, view=view_name):
                    out = self.path(f"out.{ext}")
                    self.gegl(["gegl:load", f"path={src}", "solvane:keep", f"keys={keys}"] +
                              props + saver[:1] + [f"path={out}"] + saver[1:])
                    got = read_image(out)
                    self.assertSameBits(got, view(inp, keyed, matte, invert),
                                        f"{name} {view_name}")
                    self.assertFalse(np.array_equal(keyed[..., 3], inp[..., 3]),
                                     "nothing was cleared")

    def test_bad_keys_leave_the_image_unchanged_and_say_why_once(self):
        inp = frame8(50)
        src = self.path("in.png")
        write_image(src, inp, "uint8")
        for name, keys, why in BAD_KEYS + [("11 hex digits", "#E6E619194B4", "11 hex digits")]:
            with self.subTest(name):
                out = self.path("bad.png")
                proc = self.gegl(["gegl:load", f"path={src}", "solvane:keep", f"keys={keys}",
                                  "gegl:png-save", f"path={out}", "bitdepth=8"])
                self.assertIn(why, self.assertOneMessage(proc.stderr, "solvane:keep"))
                self.assertSameBits(read_image(out), inp, name)


class ReadmeTest(HostCase):
    """The README's host commands, run as printed from a copy of the
    repository's layout (examples/, build/release/ naming this build, out/):
    each writes the result pfhost render gives for the same keys."""

    def blocks(self):
        text = open(os.path.join(SOURCE_DIR, "README.md")).read()
        part = text[text.index("## In other hosts"):]
        part = part[:part.index("\n## ", 1)]
        blocks = part.split("```sh\n")[1:]
        return [b[:b.index("```")] for b in blocks]

    def test_host_commands_work_as_printed(self):
        build = os.path.dirname(FREI0R_DIR)
        os.makedirs(self.path("build"))
        os.symlink(build, self.path("build/release"))
        os.symlink(os.path.join(SOURCE_DIR, "examples"), self.path("examples"))
        os.makedirs(self.path("out"))
        ran = 0
        for block in self.blocks():
            # Installing, and the padding example with its placeholders, are
            # not run here.
            if "sudo " in block or "WIDTH" in block:
                continue
            with self.subTest(block.split()[0:2]):
                env = {"GST_REGISTRY": self.path("registry.bin")}
                melt_outputs = re.findall(r"avformat:(out/\S+?)_%03d\.png", block)
                if melt_outputs:
                    run_melt(self, block, [self.path(f"{o}_001.png") for o in melt_outputs], env,
                             cwd=self.tmp)
                else:
                    check(self, run(["bash", "-euo", "pipefail", "-c", block], env,
                                    cwd=self.tmp), block)
                ran += 1
        self.assertEqual(ran, 5)
        want = pfhost_render(self, os.path.join(SOURCE_DIR, "examples", "idmatte.png"),
                             self.path("expected.png"), KEYS8)
        outputs = sorted(f for f in os.listdir(self.path("out")) if f.endswith(".png"))
        self.assertEqual(outputs, ["idmatte_ffmpeg.png", "idmatte_gegl.png", "idmatte_gst.png",
                                   "idmatte_melt_001.png", "idmatte_mlt_001.png"])
        for name in outputs:
            self.assertSameBits(read_image(self.path(f"out/{name}")), want, name)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[1:])
