"""The preview page in a real browser: headless Chromium picks a key on the
shipped ID matte, and what the page shows is checked against `pfhost render`;
each control for ID work (ID view, channel, exposure, one key's pixels, typed
and edited keys, their order, the box minimum, layer and frame) is used as a
person would and checked the same way. Also times a click on a 4K frame to
the result on screen (reported, not asserted; scripts/bench-preview measures
it) and takes the screenshot the README shows, of the ID view.

    test_preview_browser.py [--screenshot FILE] [--timing-out FILE]
"""

import argparse
import json
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from preview_support import (IDMATTE, SOURCE_DIR, Browser, Preview, run_pfhost,  # noqa: E402
                             stats_kept)

from selenium.webdriver.common.keys import Keys as Keys_  # noqa: E402

ARGS = argparse.Namespace(screenshot=None, timing_out=None)

DISC, DISC_AT = "#E6194BFF", (40, 45)
SQUARE_AT = (80, 70)          # inside the green square
BACKGROUND_AT = (5, 5)        # the dark background, cleared by the disc key


def wait_for(driver, script, timeout=30, what="the page"):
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


def exr_alpha(path, layer=""):
    """A float file's alpha (of the layer) as the page draws it: 0..1 to 0..255."""
    import OpenImageIO as oiio
    buf = oiio.ImageBuf(path)
    names = list(buf.spec().channelnames)
    px = buf.get_pixels(oiio.FLOAT)
    a = px[:, :, names.index(f"{layer}.A" if layer else "A")].ravel()
    return [int(round(min(1.0, max(0.0, float(v))) * 255)) for v in a]


def wait_view(driver, after, shows):
    """Waits for the source pane to have drawn a view later than `after`
    that shows `shows` ('stored', 'id', or 'CHANNEL STOPS')."""
    return wait_for(driver, f"return window.preview.stats.sourceLoads > {after} && "
                            "window.preview.stats.busy === 0 && "
                            f"document.getElementById('pane-source').dataset.shows === {json.dumps(shows)}",
                    what=f"the view {shows}")


def view_loads(driver):
    return driver.execute_script("return window.preview.stats.sourceLoads")


def set_control(driver, element_id, value, event="input"):
    driver.execute_script("const e = document.getElementById(arguments[0]); e.value = arguments[1];"
                          "e.dispatchEvent(new Event(arguments[2]));", element_id, str(value), event)


def shown_pixel(driver, x, y, canvas="sourceCanvas"):
    """The RGBA the page draws for image pixel (x, y), before zoom."""
    return driver.execute_script(
        "const c = window.preview[arguments[0]];"
        "return [...c.getContext('2d').getImageData(arguments[1], arguments[2], 1, 1).data];",
        canvas, x, y)


def hover_pixel(driver, x, y):
    """Points at image pixel (x, y) of the source and returns the read-out."""
    from selenium.webdriver.common.action_chains import ActionChains
    zoom, pan_x, pan_y, w, h = driver.execute_script(
        "const s = window.preview.state, r = document.getElementById('pane-source')"
        ".getBoundingClientRect(); return [s.zoom, s.panX, s.panY, r.width, r.height];")
    ActionChains(driver).move_to_element_with_offset(
        driver.find_element("id", "pane-source"), int(pan_x + (x + 0.5) * zoom - w / 2),
        int(pan_y + (y + 0.5) * zoom - h / 2)).perform()
    return wait_for(driver, "const t = document.getElementById('readout').textContent;"
                            f"return t.startsWith('x {x}, y {y}:') && t", what="the read-out")


def control_named(driver, name):
    """The control a person finds by its name: an aria-label, or the visible
    label that is for it or holds it."""
    return driver.execute_script(
        "const name = arguments[0];"
        "const byAria = document.querySelector(`[aria-label=\"${name}\"]`);"
        "if (byAria) return byAria;"
        "for (const l of document.querySelectorAll('label')) {"
        "  if (l.textContent.trim() !== name && l.firstChild?.textContent?.trim() !== name) continue;"
        "  return l.control || null;"
        "}"
        "return null;", name)


def type_key(driver, text):
    """Types a key into the page's key field and submits it, as with Enter."""
    from selenium.webdriver.common.keys import Keys
    box = control_named(driver, "Add key")
    box.clear()
    box.send_keys(text + Keys.ENTER)


def remove_all_keys(driver):
    while driver.find_elements("css selector", "#keys li button.remove"):
        n = renders(driver)
        driver.find_elements("css selector", "#keys li button.remove")[0].click()
        wait_render(driver, n)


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
        self.assertIn(DISC, hover_pixel(d, *DISC_AT))

        # The README's picture: the ID view and the keys.
        if ARGS.screenshot:
            n = view_loads(d)
            control_named(d, "ID view").click()
            wait_view(d, n, "id")
            self.assertIn(DISC, hover_pixel(d, *DISC_AT))
            os.makedirs(os.path.dirname(os.path.abspath(ARGS.screenshot)), exist_ok=True)
            d.save_screenshot(ARGS.screenshot)
            n = view_loads(d)
            control_named(d, "ID view").click()
            wait_view(d, n, "stored")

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
                # Every colour here is one pixel: a box takes them all.
                set_control(d, "min-count", 1)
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


def write_png(path, size, pixels):
    from PIL import Image
    im = Image.new("RGBA", size)
    im.putdata(pixels)
    im.save(path)


class Page(unittest.TestCase):
    """A preview and a browser for each test, on a file made for it."""

    def open(self, *args):
        self.preview = Preview(*args)
        self.addCleanup(self.preview.stop)
        self.browser = Browser()
        self.addCleanup(self.browser.quit)
        d = self.browser.driver
        d.get(self.preview.url)
        wait_for(d, "return window.preview.stats.ready", what="the first render")
        return d

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="preview-test-")
        self.addCleanup(shutil.rmtree, self.tmp, True)


class IdViewAndExposure(Page):
    def test_id_view_gives_ids_one_level_apart_two_hues(self):
        path = os.path.join(self.tmp, "ids.png")
        # Left half red 100, right half red 101: alike on screen.
        write_png(path, (40, 20), [(100 if x < 20 else 101, 50, 50, 255)
                                   for y in range(20) for x in range(40)])
        d = self.open(path)
        left, right = shown_pixel(d, 5, 5), shown_pixel(d, 30, 5)
        self.assertEqual([left[0], right[0]], [100, 101])
        n = view_loads(d)
        control_named(d, "ID view").click()
        wait_view(d, n, "id")
        left, right = shown_pixel(d, 5, 5), shown_pixel(d, 30, 5)
        self.assertEqual([left[3], right[3]], [255, 255])
        self.assertGreaterEqual(hue_apart(left, right), 60, (left, right))
        # Every pixel of an ID has the ID's colour.
        self.assertEqual(shown_pixel(d, 19, 19), left)
        self.assertEqual(shown_pixel(d, 20, 0), right)
        # The read-out stays the stored value.
        self.assertIn("#653232FF", hover_pixel(d, 30, 5))
        # Keyed, the result shows the ID colours under the module's alpha.
        n = renders(d)
        click_pixel(d, 30, 5)
        wait_render(d, n)
        self.assertEqual(shown_pixel(d, 30, 5, "resultCanvas"), right)
        self.assertEqual(shown_pixel(d, 5, 5, "resultCanvas")[3], 0)
        # The shortcut turns it off again.
        n = view_loads(d)
        d.find_element("tag name", "body").send_keys("i")
        wait_view(d, n, "stored")
        self.assertFalse(control_named(d, "ID view").is_selected())
        self.assertEqual(shown_pixel(d, 5, 5)[0], 100)

    def test_exposure_and_channel_change_the_screen_not_the_read_out(self):
        path = os.path.join(self.tmp, "hdr.exr")
        r = subprocess.run(["oiiotool", "--pattern", "constant:color=2,0.25,0.5,1", "40x20", "4",
                            "-d", "float", "-o", path], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        d = self.open(path)
        stored = "2,0.25,0.5,1"
        self.assertIn(stored, hover_pixel(d, 10, 10))
        self.assertEqual(shown_pixel(d, 10, 10), [255, 64, 128, 255])
        exposure, channel = control_named(d, "Exposure"), control_named(d, "Channel")
        self.assertEqual(exposure.get_attribute("id"), "exposure")
        cases = [("exposure", -2, "rgb -2", [128, 16, 32, 255]),
                 ("channel", "r", "r -2", [128, 128, 128, 255]),
                 ("channel", "a", "a -2", [255, 255, 255, 255]),
                 ("channel", "rgb", "rgb -2", [128, 16, 32, 255]),
                 ("exposure", 1, "rgb 1", [255, 128, 255, 255])]
        for i, (control, value, shows, pixel) in enumerate(cases):
            with self.subTest(control=control, value=value):
                n = view_loads(d)
                if control == "exposure":
                    set_control(d, "exposure", value)
                else:
                    from selenium.webdriver.support.ui import Select
                    Select(channel).select_by_value(value)
                wait_view(d, n, shows)
                self.assertEqual(shown_pixel(d, 10, 10), pixel)
                self.assertIn(stored, hover_pixel(d, 11 + i % 2, 10))
        n = view_loads(d)
        d.find_element("id", "exposure-reset").click()
        wait_view(d, n, "stored")
        self.assertEqual(exposure.get_attribute("value"), "0")
        self.assertEqual(shown_pixel(d, 10, 10), [255, 64, 128, 255])
        # The shortcuts: ] adds half a stop, E resets.
        n = view_loads(d)
        d.find_element("tag name", "body").send_keys("]")
        wait_view(d, n, "rgb 0.5")
        n = view_loads(d)
        d.find_element("tag name", "body").send_keys("e")
        wait_view(d, n, "stored")


class Keys(Page):
    def test_typed_keys_keep_what_the_command_keeps(self):
        d = self.open(IDMATTE)
        out = os.path.join(self.tmp, "out.png")
        # Every form --key takes, each alone.
        for form in ("#3CB44B", "#3cb44bff", "#3C3CB4B44B4B", "#3C3CB4B44B4BFFFF",
                     "0.23529412,0.7058824,0.29411766", " #E6194B "):
            with self.subTest(form=form):
                remove_all_keys(d)
                n = renders(d)
                type_key(d, form)
                wait_render(d, n)
                self.assertEqual([r["value"] for r in key_rows(d)], [form.strip()])
                r = run_pfhost("render", IDMATTE, out, "--key", form.strip())
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(result_alpha(d), png_alpha(out)[0])
        # A bad key: the command's own message, and nothing added.
        for bad in ("#3CB44", "green", "1,2"):
            with self.subTest(bad=bad):
                type_key(d, bad)
                msg = wait_for(d, "const m = document.getElementById('message');"
                                  "return m.classList.contains('error') && m.textContent.startsWith("
                                  f"{json.dumps('--key ' + bad)}) && m.textContent",
                               what="the key's error")
                r = run_pfhost("render", IDMATTE, out, "--key", bad)
                self.assertEqual(r.returncode, 2)
                self.assertIn(msg, r.stderr)
                self.assertEqual(len(key_rows(d)), 1)
        # 8-bit levels typed as floats keep nothing, and the list says so.
        n = renders(d)
        type_key(d, "60,180,75")
        wait_render(d, n)
        self.assertIn("#3CB44B", d.find_element("id", "message").text)
        row = d.find_elements("css selector", "#keys li")[1]
        self.assertEqual(row.find_element("css selector", ".kept").text, "keeps nothing")

        # Editing a key in the list.
        from selenium.webdriver.common.keys import Keys as K
        n = renders(d)
        row.find_element("css selector", "button.edit-key").click()
        box = control_named(d, "Edit key 2")
        box.send_keys(K.CONTROL, "a")
        box.send_keys("#3CB44B" + K.ENTER)
        wait_render(d, n)
        self.assertEqual([r["value"] for r in key_rows(d)], ["#E6194B", "#3CB44B"])
        r = run_pfhost("render", IDMATTE, out, "--key", "#E6194B", "--key", "#3CB44B")
        self.assertEqual(result_alpha(d), png_alpha(out)[0])

        # The order is the Color[n] order: with one key enabled, moving the
        # square's key up makes it the one kept.
        n = renders(d)
        set_control(d, "enabled", 1)
        wait_render(d, n)
        n = renders(d)
        d.find_elements("css selector", "#keys li")[1].find_element("css selector", "button.up").click()
        wait_render(d, n)
        rows = key_rows(d)
        self.assertEqual([(r["value"], r["off"]) for r in rows],
                         [("#3CB44B", False), ("#E6194B", True)])
        r = run_pfhost("render", IDMATTE, out, "--key", "#3CB44B")
        self.assertEqual(result_alpha(d), png_alpha(out)[0])
        words = shlex.split(d.find_element("id", "command").get_attribute("value"))
        self.assertEqual(words[-6:], ["--key", "#3CB44B", "--key", "#E6194B", "--set",
                                      "Enabled Color Num=1"])
        words[3] = os.path.join(self.tmp, "from_command.png")
        r = run_pfhost(*words[1:])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(png_alpha(words[3])[0], result_alpha(d))

        # Dragging the second key onto the first puts the disc first again.
        # (Selenium cannot drive a native drag in Chromium; the page's own
        # drag events are sent.)
        n = renders(d)
        d.execute_script(
            "const rows = document.querySelectorAll('#keys li'); const dt = new DataTransfer();"
            "const send = (el, type) => el.dispatchEvent(new DragEvent(type, {dataTransfer: dt,"
            " bubbles: true, cancelable: true}));"
            "send(rows[1], 'dragstart'); send(rows[0], 'dragover'); send(rows[0], 'drop');"
            "send(rows[1], 'dragend');")
        wait_render(d, n)
        self.assertEqual([(r["value"], r["off"]) for r in key_rows(d)],
                         [("#E6194B", False), ("#3CB44B", True)])
        r = run_pfhost("render", IDMATTE, out, "--key", "#E6194B")
        self.assertEqual(result_alpha(d), png_alpha(out)[0])

    def test_one_keys_pixels_and_a_key_that_keeps_nothing(self):
        d = self.open(IDMATTE, "--key", DISC, "--key", "#3CB44B", "--key", "#010203")
        from selenium.webdriver.common.action_chains import ActionChains
        rows = d.find_elements("css selector", "#keys li")
        self.assertEqual(rows[2].find_element("css selector", ".kept").text, "keeps nothing")
        out = os.path.join(self.tmp, "one.png")
        caption = "document.getElementById('caption-source').dataset"
        for i, key in enumerate((DISC, "#3CB44B")):
            with self.subTest(key=key):
                ActionChains(d).move_to_element(rows[i]).perform()
                wait_for(d, f"return {caption}.highlight === {json.dumps(rows[i].get_attribute('data-value'))}"
                            " && window.preview.stats.busy === 0", what="the key's pixels")
                kept = stats_kept(IDMATTE, out, "--key", key)
                self.assertEqual(int(d.execute_script(f"return {caption}.highlightKept")), kept)
                self.assertIn(f"keeps {kept:,} pixels", d.find_element("id", "caption-source").text)
                # Undimmed exactly where the command keeps.
                undimmed = [a == 0 for a in result_alpha_of(d, "maskCanvas")]
                self.assertEqual(undimmed, [a > 0 for a in png_alpha(out)[0]])
        # Leaving the list shows the whole frame again; a selected key stays shown.
        ActionChains(d).move_to_element(d.find_element("id", "command")).perform()
        wait_for(d, f"return !{caption}.highlight", what="no key shown")
        rows[2].click()
        ActionChains(d).move_to_element(d.find_element("id", "command")).perform()
        wait_for(d, f"return {caption}.highlight === '#010203FF' && window.preview.stats.busy === 0",
                 what="the selected key")
        self.assertIn("keeps nothing", d.find_element("id", "caption-source").text)
        # Delete removes the selected key.
        n = renders(d)
        d.find_element("tag name", "body").send_keys(Keys_.DELETE)
        wait_render(d, n)
        self.assertEqual([r["value"] for r in key_rows(d)], ["#E6194BFF", "#3CB44BFF"])

    def test_box_minimum_leaves_the_edge_colours_out(self):
        from collections import Counter
        from PIL import Image
        d = self.open(IDMATTE)
        im = Image.open(IDMATTE).convert("RGBA")
        x0, y0, x1, y1 = 55, 35, 74, 54   # across the disc's anti-aliased edge
        counts = Counter(im.getpixel((x, y)) for x in range(x0, x1 + 1) for y in range(y0, y1 + 1))
        hexes = {"#%02X%02X%02X%02X" % c: n for c, n in counts.items()}
        minimum = int(control_named(d, "Minimum pixels").get_attribute("value"))
        for m in (minimum, 1):
            with self.subTest(minimum=m):
                remove_all_keys(d)
                set_control(d, "min-count", m)
                n = renders(d)
                click_pixel(d, x0, y0, shift_to=(x1, y1))
                wait_render(d, n)
                want = sorted(h for h, c in hexes.items() if c >= m)
                self.assertEqual(sorted(r["value"] for r in key_rows(d)), want)
                left_out = sum(1 for c in hexes.values() if c < m)
                self.assertEqual(d.find_element("id", "message").get_attribute("data-left-out"),
                                 str(left_out))
                if left_out:
                    self.assertIn(f"{left_out} colour(s) with fewer than {m} pixels",
                                  d.find_element("id", "message").text)
        # The default: the disc and the background, not the edge between them.
        self.assertEqual(sorted(h for h, c in hexes.items() if c >= minimum),
                         sorted([DISC, "#1E1E28FF", "#3CB44BFF"]))
        self.assertGreater(len(hexes), 10)


class PageFurniture(Page):
    def test_labels_shortcuts_icon_and_unbroken_numbers(self):
        d = self.open(IDMATTE)
        for name, tag in (("ID view", "input"), ("Exposure", "input"), ("Channel", "select"),
                          ("Layer", "select"), ("Frame", "input"), ("Minimum pixels", "input"),
                          ("Add key", "input")):
            with self.subTest(name=name):
                control = control_named(d, name)
                self.assertIsNotNone(control)
                self.assertEqual(control.tag_name, tag)
        shortcuts = d.find_element("id", "shortcuts")
        self.assertTrue(shortcuts.is_displayed())
        for key in ("T", "I", "C", "[ ]", "E", "K", "Delete", "Esc"):
            self.assertIn(key, [dt.text for dt in shortcuts.find_elements("tag name", "dt")])
        # The icon is in the page: the browser asks the server for none.
        self.assertTrue(d.execute_script(
            "return document.querySelector('link[rel=icon]').href.startsWith('data:')"))
        # K goes to the key field; a long float key breaks only between numbers.
        d.find_element("tag name", "body").send_keys("k")
        wait_for(d, "return document.activeElement.id === 'key-text'", what="the key field")
        long_key = "0.123456789,0.987654321,0.555555555,0.333333333"
        n = renders(d)
        type_key(d, long_key)
        wait_render(d, n)
        lines, pieces = d.execute_script(
            "const v = document.querySelector('#keys li .value');"
            "const tops = new Set([...v.getClientRects()].map(r => Math.round(r.top)));"
            "const nums = [...v.querySelectorAll('.num')].map(s => s.getClientRects().length);"
            "const lines = new Set([...v.querySelectorAll('.num')].map(s => Math.round(s.getBoundingClientRect().top)));"
            "return [lines.size, nums];")
        self.assertGreater(lines, 1)     # it does wrap here
        self.assertEqual(pieces, [1, 1, 1, 1])
        self.assertEqual(key_rows(d)[0]["value"], long_key)


class LayersAndFrames(Page):
    def test_layer_menu_and_frame_slider_render_what_the_command_renders(self):
        from selenium.webdriver.support.ui import Select
        seq = os.path.join(self.tmp, "seq")
        os.makedirs(seq)
        # Three frames of a flat base layer and the ID matte, turned, as "id".
        for f, turn in ((1, []), (2, ["--flip"]), (3, ["--flop"])):
            r = subprocess.run(["oiiotool", "--pattern", f"constant:color=0.{2 * f},0.5,0.75,1",
                                "160x100", "4", IDMATTE, *turn, "--chnames", "id.R,id.G,id.B,id.A",
                                "--chappend", "-d", "half", "-o",
                                os.path.join(seq, f"shot.{f:04d}.exr")],
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
        pattern = os.path.join(seq, "shot.####.exr")
        saved = os.path.join(self.tmp, "saved.json")
        d = self.open(pattern, "--frames", "1-3", "--save-project", saved)
        layer = Select(control_named(d, "Layer"))
        self.assertEqual([o.get_attribute("value") for o in layer.options], ["", "id"])
        frame = control_named(d, "Frame")
        self.assertEqual((frame.get_attribute("min"), frame.get_attribute("max")), ("1", "3"))
        n = renders(d)
        layer.select_by_value("id")
        wait_render(d, n)
        n = renders(d)
        click_pixel(d, *DISC_AT)
        wait_render(d, n)
        key = key_rows(d)[0]["value"]
        self.assertNotEqual(int(key_rows(d)[0]["kept"]), 0)
        for f, name in ((3, "id"), (2, "id"), (2, ""), (1, "id")):
            with self.subTest(frame=f, layer=name):
                n = renders(d)
                if frame.get_attribute("value") != str(f):
                    set_control(d, "frame", f)
                    wait_render(d, n)
                    n = renders(d)
                if layer.first_selected_option.get_attribute("value") != name:
                    layer.select_by_value(name)
                    wait_render(d, n)
                args = ["--layer", name] if name else []
                # A file of its own each time: an existing frame would be skipped.
                out = os.path.join(self.tmp, f"out-{f}-{name or 'base'}.####.exr")
                r = run_pfhost("render", pattern, out, "--frames", f"{f}-{f}", *args, "--key", key)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(result_alpha(d), exr_alpha(out.replace("####", f"{f:04d}"), name))
                self.assertEqual(d.find_element("id", "frame-label").text, str(f))
        # The copied command carries the layer and the frames, and renders
        # each frame as the page showed it.
        words = shlex.split(d.find_element("id", "command").get_attribute("value"))
        self.assertIn("--layer id", " ".join(words))
        self.assertIn("--frames 1-3", " ".join(words))
        words[3] = os.path.join(self.tmp, "cmd", "out.####.exr")
        r = run_pfhost(*words[1:])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(exr_alpha(words[3].replace("####", "0001"), "id"), result_alpha(d))
        # The saved project notes both.
        d.find_element("id", "save").click()
        wait_for(d, "return document.getElementById('message').textContent.startsWith('saved')",
                 what="the save")
        with open(saved) as f:
            project = json.load(f)
        self.assertIn("layer id, frames 1-3", project["comment"])
        self.assertEqual(project["params"]["Color[1]"], key)


def hue_apart(a, b):
    import colorsys
    ha = colorsys.rgb_to_hsv(*[v / 255 for v in a[:3]])[0]
    hb = colorsys.rgb_to_hsv(*[v / 255 for v in b[:3]])[0]
    d = abs(ha - hb) * 360
    return min(d, 360 - d)


def result_alpha_of(driver, canvas):
    return driver.execute_script(
        "const c = window.preview[arguments[0]];"
        "const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
        "const a = new Array(c.width * c.height);"
        "for (let i = 0; i < a.length; i++) a[i] = d[i * 4 + 3];"
        "return a;", canvas)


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
