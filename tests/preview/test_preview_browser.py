"""The preview page in a real browser: headless Chromium picks a key on the
shipped ID matte, and what the page shows is checked against `pfhost render`.
Also times a click on a 4K frame to the result on screen (reported, not
asserted) and takes the screenshot the README shows.

    test_preview_browser.py [--screenshot FILE] [--timing-out FILE]
"""

import argparse
import json
import os
import shlex
import statistics
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from preview_support import (IDMATTE, SOURCE_DIR, Browser, Preview, run_pfhost,  # noqa: E402
                             stats_kept)

ARGS = argparse.Namespace(screenshot=None, timing_out=None)

DISC, DISC_AT = "#E6194BFF", (40, 45)
SQUARE_AT = (80, 70)          # inside the green square
BACKGROUND_AT = (5, 5)        # the dark background, cleared by the disc key


def wait_for(driver, script, timeout=120, what="the page"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = driver.execute_script(script)
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}: {script}")


def renders(driver):
    return driver.execute_script("return window.preview.stats.renders")


def wait_render(driver, after):
    """Waits for a render later than `after` and for the page to settle."""
    wait_for(driver, f"return window.preview.stats.renders > {after} && "
                     "window.preview.stats.busy === 0", what="a render")


def click_pixel(driver, x, y, shift_to=None, pane_id="pane-source"):
    """Clicks a pane over image pixel (x, y); with shift_to, drags a marquee
    from there to that pixel with shift held."""
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys

    pane = driver.find_element(By.ID, pane_id)
    geo = driver.execute_script(
        "const s = window.preview.state, r = document.getElementById(arguments[0])"
        ".getBoundingClientRect(); return [s.zoom, s.panX, s.panY, r.width, r.height];", pane_id)
    zoom, pan_x, pan_y, w, h = geo

    def offset(px, py):
        # Selenium offsets are from the element's centre.
        return (int(pan_x + (px + 0.5) * zoom - w / 2), int(pan_y + (py + 0.5) * zoom - h / 2))

    chain = ActionChains(driver)
    ox, oy = offset(x, y)
    if shift_to is None:
        chain.move_to_element_with_offset(pane, ox, oy).click().perform()
        return
    ex, ey = offset(*shift_to)
    (chain.key_down(Keys.SHIFT).move_to_element_with_offset(pane, ox, oy).click_and_hold()
     .move_to_element_with_offset(pane, ex, ey).release().key_up(Keys.SHIFT).perform())


def key_rows(driver):
    return driver.execute_script(
        "return [...document.querySelectorAll('#keys li')].map(li => ({"
        "value: li.querySelector('.value').textContent,"
        "kept: li.querySelector('.kept').dataset.count,"
        "near: li.querySelector('.near').dataset.count,"
        "off: li.classList.contains('off')}))")


def result_alpha(driver):
    """The alpha of every pixel of the result the page draws."""
    return driver.execute_script(
        "const c = window.preview.resultCanvas;"
        "const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
        "const a = new Array(c.width * c.height);"
        "for (let i = 0; i < a.length; i++) a[i] = d[i * 4 + 3];"
        "return a;")


def png_alpha(path):
    from PIL import Image
    im = Image.open(path).convert("RGBA")
    return [px[3] for px in im.getdata()], im.size


class IdMattePage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.saved = os.path.join(cls.tmp.name, "picked.json")
        # From the repository root, as the README runs it, so that the page
        # (and its screenshot) show the path a user types.
        cls.preview = Preview(os.path.relpath(IDMATTE, SOURCE_DIR), "--save-project", cls.saved,
                              cwd=SOURCE_DIR)
        cls.browser = Browser()

    @classmethod
    def tearDownClass(cls):
        try:
            cls.browser.quit()
        finally:
            cls.preview.stop()
            cls.tmp.cleanup()

    def test_pick_remove_save_and_render(self):
        from PIL import Image
        d = self.browser.driver
        d.get(self.preview.url)
        wait_for(d, "return window.preview.stats.ready", what="the first render")
        self.assertEqual(key_rows(d), [])
        # One image: no frame slider.
        self.assertFalse(d.find_element("id", "frame-box").is_displayed())

        # A click on the red disc adds the colour stored there, exactly.
        stored = Image.open(IDMATTE).convert("RGBA").getpixel(DISC_AT)
        expected = "#%02X%02X%02X%02X" % stored
        self.assertEqual(expected, DISC)
        n = renders(d)
        click_pixel(d, *DISC_AT)
        wait_render(d, n)
        rows = key_rows(d)
        self.assertEqual([r["value"] for r in rows], [expected])
        out = os.path.join(self.tmp.name, "one.png")
        kept = stats_kept(IDMATTE, out, "--set", f"Color[1]={expected}")
        self.assertEqual(int(rows[0]["kept"]), kept)
        self.assertEqual(int(d.find_element("id", "totals").get_attribute("data-kept")), kept)

        # The result: the disc is kept, the background cleared, and every
        # pixel's alpha is the command's.
        alpha = result_alpha(d)
        self.assertEqual(alpha[DISC_AT[1] * 160 + DISC_AT[0]], 255)
        self.assertEqual(alpha[BACKGROUND_AT[1] * 160 + BACKGROUND_AT[0]], 0)
        self.assertEqual(alpha, png_alpha(out)[0])

        # A click on the result adds nothing: keys come from the source.
        click_pixel(d, *SQUARE_AT, pane_id="pane-result")
        wait_for(d, "return document.getElementById('message').textContent.includes('source')",
                 what="the pick-on-the-source hint")
        self.assertEqual(len(key_rows(d)), 1)

        # A marquee inside the green square adds its one colour.
        n = renders(d)
        click_pixel(d, SQUARE_AT[0], SQUARE_AT[1], shift_to=(SQUARE_AT[0] + 3, SQUARE_AT[1] + 3))
        wait_render(d, n)
        rows = key_rows(d)
        self.assertEqual([r["value"] for r in rows], [expected, "#3CB44BFF"])
        both_png = os.path.join(self.tmp.name, "both.png")
        both = stats_kept(IDMATTE, both_png, "--set", "Enabled Color Num=2", "--set",
                          f"Color[1]={expected}", "--set", "Color[2]=#3CB44B")
        self.assertEqual(int(rows[0]["kept"]) + int(rows[1]["kept"]), both)
        self.assertEqual(result_alpha(d)[SQUARE_AT[1] * 160 + SQUARE_AT[0]], 255)

        # The enabled-count slider: at 1 only the disc is kept, and the
        # square's key is shown as off.
        def set_enabled(v):
            n = renders(d)
            d.execute_script("const e = document.getElementById('enabled'); e.value = arguments[0];"
                             "e.dispatchEvent(new Event('input'));", str(v))
            wait_render(d, n)
        set_enabled(1)
        self.assertEqual([r["off"] for r in key_rows(d)], [False, True])
        self.assertEqual(result_alpha(d), png_alpha(out)[0])
        set_enabled(2)
        self.assertEqual([r["off"] for r in key_rows(d)], [False, False])
        self.assertEqual(result_alpha(d), png_alpha(both_png)[0])

        # Hovering reads out the stored value.
        from selenium.webdriver.common.action_chains import ActionChains
        zoom, pan_x, pan_y, w, h = d.execute_script(
            "const s = window.preview.state, r = document.getElementById('pane-source')"
            ".getBoundingClientRect(); return [s.zoom, s.panX, s.panY, r.width, r.height];")
        ActionChains(d).move_to_element_with_offset(
            d.find_element("id", "pane-source"), int(pan_x + 40.5 * zoom - w / 2),
            int(pan_y + 45.5 * zoom - h / 2)).perform()
        readout = wait_for(d, "const t = document.getElementById('readout').textContent;"
                              "return t.startsWith('x 40, y 45') && t", what="the read-out")
        self.assertIn(DISC, readout)

        if ARGS.screenshot:
            os.makedirs(os.path.dirname(os.path.abspath(ARGS.screenshot)), exist_ok=True)
            d.save_screenshot(ARGS.screenshot)

        # Remove the square's key: back to the disc alone.
        n = renders(d)
        d.find_elements("css selector", "#keys li button.remove")[1].click()
        wait_render(d, n)
        self.assertEqual([r["value"] for r in key_rows(d)], [expected])
        shown = result_alpha(d)
        self.assertEqual(shown[SQUARE_AT[1] * 160 + SQUARE_AT[0]], 0)

        # Save, and render the saved project with the command.
        d.find_element("id", "save").click()
        wait_for(d, "return document.getElementById('message').textContent.startsWith('saved')",
                 what="the save")
        with open(self.saved) as f:
            project = json.load(f)
        self.assertEqual(project["params"]["Color[1]"], expected)
        from_project = os.path.join(self.tmp.name, "from_project.png")
        r = run_pfhost("render", IDMATTE, from_project, "--project", self.saved)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(png_alpha(from_project)[0], shown)

        # The copied command renders the same pixels too.
        command = d.find_element("id", "command").get_attribute("value")
        words = shlex.split(command)
        self.assertEqual(words[:3], ["pfhost", "render", "examples/idmatte.png"])
        self.assertEqual(words[3], "idmatte_keyed.png")
        # Written elsewhere than the suggested name, beside the sources.
        words[3] = os.path.join(self.tmp.name, "from_command.png")
        r = run_pfhost(*words[1:], cwd=SOURCE_DIR)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(png_alpha(words[3])[0], shown)


class SequencePage(unittest.TestCase):
    def test_frame_slider_shows_each_frame_as_the_command_renders_it(self):
        make = os.environ.get("SOLVANE_MAKE_EXAMPLE")
        if not make:
            self.skipTest("SOLVANE_MAKE_EXAMPLE not set")
        with tempfile.TemporaryDirectory() as tmp:
            seq = os.path.join(tmp, "seq")
            self.assertEqual(os.spawnv(os.P_WAIT, make, [make, "sequence", seq, "4"]), 0)
            pattern = os.path.join(seq, "shot.####.png")
            preview = Preview(pattern, "--frames", "1-4", "--key", DISC)
            browser = Browser()
            try:
                d = browser.driver
                d.get(preview.url)
                wait_for(d, "return window.preview.stats.ready", what="the first render")
                self.assertFalse(d.find_element("id", "frame-box").get_attribute("hidden"))
                for frame in (4, 2):
                    n = renders(d)
                    d.execute_script("const f = document.getElementById('frame'); f.value = arguments[0];"
                                     "f.dispatchEvent(new Event('input'));", str(frame))
                    wait_render(d, n)
                    out = os.path.join(tmp, "out.####.png")
                    r = run_pfhost("render", pattern, out, "--frames", f"{frame}-{frame}",
                                   "--set", f"Color[1]={DISC}")
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(result_alpha(d), png_alpha(out.replace("####", f"{frame:04d}"))[0])
                    self.assertEqual(d.find_element("id", "frame-label").text, str(frame))
            finally:
                browser.quit()
                preview.stop()


class KeyLimit(unittest.TestCase):
    def test_marquees_stop_at_100_keys_and_say_so(self):
        from PIL import Image
        with tempfile.TemporaryDirectory() as tmp:
            # 16 x 8 pixels, every one its own colour.
            path = os.path.join(tmp, "many.png")
            im = Image.new("RGBA", (16, 8))
            im.putdata([(i, 255 - i, 7, 255) for i in range(128)])
            im.save(path)
            preview = Preview(path)
            browser = Browser()
            try:
                d = browser.driver
                d.get(preview.url)
                wait_for(d, "return window.preview.stats.ready", what="the first render")
                n = renders(d)
                click_pixel(d, 0, 0, shift_to=(15, 5))
                wait_render(d, n)
                self.assertEqual(len(key_rows(d)), 96)
                # 32 more colours, room for 4: those 4 are added, the rest named.
                n = renders(d)
                click_pixel(d, 0, 6, shift_to=(15, 7))
                wait_render(d, n)
                rows = key_rows(d)
                self.assertEqual(len(rows), 100)
                self.assertEqual([r["value"] for r in rows[96:]],
                                 ["#%02X%02X07FF" % (i, 255 - i) for i in range(96, 100)])
                msg = d.find_element("id", "message")
                self.assertIn("error", msg.get_attribute("class"))
                self.assertIn("28 of 32", msg.text)
                self.assertTrue(all(int(r["kept"]) == 1 for r in rows))
                self.assertEqual(int(d.find_element("id", "totals").get_attribute("data-kept")), 100)
            finally:
                browser.quit()
                preview.stop()


def write_4k(path):
    """A 3840 x 2160 8-bit picture in the ID matte's colours."""
    import numpy as np
    from PIL import Image
    h, w = 2160, 3840
    yy, xx = np.mgrid[0:h, 0:w]
    img = np.empty((h, w, 4), np.uint8)
    img[:] = (0x1E, 0x1E, 0x28, 255)
    img[(xx - 960) ** 2 + (yy - 1080) ** 2 < 600 ** 2] = (0xE6, 0x19, 0x4B, 255)
    img[(xx > 2200) & (xx < 3200) & (yy > 600) & (yy < 1600)] = (0x3C, 0xB4, 0x4B, 255)
    Image.fromarray(img, "RGBA").save(path, compress_level=1)


class FourKTiming(unittest.TestCase):
    def test_click_to_result_on_a_4k_frame(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "4k.png")
            write_4k(path)
            preview = Preview(path)
            browser = Browser()
            try:
                d = browser.driver
                d.get(preview.url)
                wait_for(d, "return window.preview.stats.ready", timeout=120, what="the first render")
                # The disc's pixels, counted by the command.
                kept = stats_kept(path, os.path.join(tmp, "out.png"), "--set", f"Color[1]={DISC}")
                self.assertGreater(kept, 1_000_000)
                timings = []
                for _ in range(5):
                    n = renders(d)
                    click_pixel(d, 960, 1080)
                    wait_render(d, n)
                    timings.append(d.execute_script(
                        "const t = window.preview.stats.timings; return t[t.length - 1];"))
                    rows = key_rows(d)
                    self.assertEqual([r["value"] for r in rows], [DISC])
                    self.assertEqual(int(rows[0]["kept"]), kept)
                    n = renders(d)
                    d.find_element("css selector", "#keys li button.remove").click()
                    wait_render(d, n)
                report = (f"4K 8-bit click to result on screen: median {statistics.median(timings):.0f} ms, "
                          f"min {min(timings):.0f} ms, max {max(timings):.0f} ms over {len(timings)} clicks "
                          f"(headless Chromium, {len(os.sched_getaffinity(0))} cores)")
                print(report)
                if ARGS.timing_out:
                    with open(ARGS.timing_out, "w") as f:
                        f.write(report + "\n")
            finally:
                browser.quit()
                preview.stop()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--screenshot")
    parser.add_argument("--timing-out")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
