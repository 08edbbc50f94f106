#!/usr/bin/env python3
"""kelvarin-cli as a user runs it: output formats, exit codes, nothing left behind.

Usage: cli_test.py path/to/kelvarin-cli path/to/sample.fit [path/to/kelvarin-make-dng]
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

CLI = SAMPLE = MAKE_DNG = None


def run(*args):
    return subprocess.run([CLI, *args], capture_output=True, text=True)


class Info(unittest.TestCase):
    def test_sample(self):
        r = run("info", SAMPLE)
        self.assertEqual(r.returncode, 0, r.stderr)
        j = json.loads(r.stdout)
        self.assertTrue(j["ok"])
        self.assertEqual((j["width"], j["height"], j["planes"]), (1024, 768, 1))
        self.assertEqual(j["transparent"], 0)
        # Automatic black point near the sky, white well above it.
        self.assertLess(j["min"], j["black"])
        self.assertLess(j["black"], j["planeMean"][0])
        self.assertLess(j["planeMean"][0], j["white"])
        self.assertLessEqual(j["white"], j["max"])

    def test_one_line_per_file_and_failures(self):
        with tempfile.TemporaryDirectory() as tmp:
            empty = os.path.join(tmp, "empty.fit")
            open(empty, "wb").close()
            r = run("info", SAMPLE, tmp, empty, os.path.join(tmp, "missing.fit"))
            self.assertEqual(r.returncode, 1)
            lines = [json.loads(l) for l in r.stdout.splitlines()]
            self.assertEqual([l["ok"] for l in lines], [True, False, False, False])
            for l in lines[1:]:
                self.assertTrue(l["error"])

    def test_settings_file_and_flip(self):
        with tempfile.TemporaryDirectory() as tmp:
            ini = os.path.join(tmp, "kelvarin.ini")
            with open(ini, "wb") as f:
                f.write(b"Histo Min%: 5\r\nHisto Max%: 99\r\n \r\n")
            a = json.loads(run("info", SAMPLE).stdout)
            b = json.loads(run("--settings", ini, "info", SAMPLE).stdout)
            self.assertGreater(b["black"], a["black"])
            self.assertLess(b["white"], a["white"])
            r = run("--settings", os.path.join(tmp, "nope.ini"), "info", SAMPLE)
            self.assertNotEqual(r.returncode, 0)


class Header(unittest.TestCase):
    def test_cards_trimmed_to_end(self):
        r = run("header", SAMPLE)
        self.assertEqual(r.returncode, 0)
        lines = r.stdout.splitlines()
        self.assertEqual(lines[0], "SIMPLE  =                    T")
        self.assertEqual(lines[-1], "END")
        self.assertTrue(all(l == l.rstrip() for l in lines))
        self.assertIn("NAXIS1  =                 1024", lines)


class Convert(unittest.TestCase):
    def test_depths_and_failures_leave_nothing(self):
        with tempfile.TemporaryDirectory() as tmp:
            for bitpix in ("16", "32", "-32"):
                out = os.path.join(tmp, f"o{bitpix}.fits")
                r = run("convert", SAMPLE, out, "--bitpix", bitpix)
                self.assertEqual(r.returncode, 0, r.stderr)
                j = json.loads(run("info", out).stdout)
                self.assertEqual((j["width"], j["height"]), (1024, 768))
            os.mkdir(os.path.join(tmp, "folder.fit"))
            before = sorted(os.listdir(tmp))
            r = run("convert", SAMPLE, os.path.join(tmp, "no", "such", "dir.fit"))
            self.assertNotEqual(r.returncode, 0)
            self.assertTrue(r.stderr.strip())
            r = run("convert", SAMPLE, os.path.join(tmp, "folder.fit"))  # a folder in the way
            self.assertNotEqual(r.returncode, 0)
            r = run("convert", SAMPLE, os.path.join(tmp, "x.fit"), "--bitpix", "8")
            self.assertNotEqual(r.returncode, 0)
            self.assertEqual(sorted(os.listdir(tmp)), before)

    def test_jpeg_quality_and_png_compression(self):
        with tempfile.TemporaryDirectory() as tmp:
            def size(name, *opts, settings=None):
                out = os.path.join(tmp, name)
                common = ("--settings", settings) if settings else ()
                r = run(*common, "convert", SAMPLE, out, *opts)
                self.assertEqual(r.returncode, 0, r.stderr)
                return os.path.getsize(out)
            self.assertLess(size("q10.jpg", "--quality", "10"), size("q95.jpg", "--quality", "95"))
            self.assertLess(size("c9.png", "--compression", "9"), size("c0.png", "--compression", "0"))
            # Without the options the settings' values apply: 90 and 5 unless a file says other.
            self.assertEqual(size("d.jpg"), size("q90.jpg", "--quality", "90"))
            self.assertEqual(size("d.png"), size("c5.png", "--compression", "5"))
            ini = os.path.join(tmp, "kelvarin.ini")
            with open(ini, "wb") as f:
                f.write(b"JPEG Qualitaet in %: 10\r\nPNG Kompression: 0\r\n \r\n")
            self.assertEqual(size("s.jpg", settings=ini), size("q10b.jpg", "--quality", "10"))
            self.assertEqual(size("s.png", settings=ini), size("c0b.png", "--compression", "0"))
            # The options win over the settings file.
            self.assertEqual(size("s95.jpg", "--quality", "95", settings=ini),
                             size("q95b.jpg", "--quality", "95"))
            before = sorted(os.listdir(tmp))
            for option, value in (("--quality", "0"), ("--quality", "101"), ("--quality", "x"),
                                  ("--compression", "-1"), ("--compression", "10")):
                r = run("convert", SAMPLE, os.path.join(tmp, "bad.jpg"), option, value)
                self.assertEqual(r.returncode, 2, (option, value))
                self.assertIn(option, r.stderr)
            self.assertEqual(sorted(os.listdir(tmp)), before)
            help_text = run("convert", "--help").stdout
            self.assertIn("--quality", help_text)
            self.assertIn("--compression", help_text)


class Apply(unittest.TestCase):
    def test_list_and_refusals(self):
        r = run("apply", "--list")
        self.assertEqual(r.returncode, 0)
        self.assertIn("Medianfilter", r.stdout.splitlines())
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "o.fit")
            self.assertEqual(run("apply", SAMPLE, out, "No such command").returncode, 2)
            self.assertEqual(run("apply", SAMPLE, out, "medianfilter", "--pos3", "5").returncode, 2)
            self.assertEqual(run("apply", SAMPLE, out, "Medianfilter", "--radio", "x").returncode, 2)
            self.assertFalse(os.path.exists(out))

    def test_radio_items_by_caption(self):
        # The resize commands choose their interpolation like the dialog's radio group;
        # --describe prints the same table the dialog reads.
        d = run("apply", "--describe", "Bildgröße ändern")
        self.assertEqual(d.returncode, 0, d.stderr)
        self.assertIn('"Linear" "Neuro" "Bikubisch" "dSinc" "Lanczos3"', d.stdout)
        with tempfile.TemporaryDirectory() as tmp:
            outs = {}
            for item in ("Bikubisch", "lanczos3", "Linear"):
                out = os.path.join(tmp, item + ".fit")
                r = run("apply", SAMPLE, out, "Bildgröße ändern", "--radio", item,
                        "--set", "horizontal=1.5", "--set", "vertical=1.5")
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(out, "rb") as f:
                    outs[item] = f.read()
            self.assertNotEqual(outs["Bikubisch"], outs["lanczos3"])
            self.assertNotEqual(outs["Bikubisch"], outs["Linear"])
            bad = os.path.join(tmp, "bad.fit")
            r = run("apply", SAMPLE, bad, "Bildgröße ändern", "--radio", "Kubisch")
            self.assertEqual(r.returncode, 2)
            self.assertIn("Kubisch", r.stderr)
            self.assertFalse(os.path.exists(bad))

    def test_filter_command_writes_history(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "m.fits")
            r = run("apply", SAMPLE, out, "MEDIANFILTER", "--pos1", "40")
            self.assertEqual(r.returncode, 0, r.stderr)
            header = run("header", out).stdout.splitlines()
            self.assertIn("BITPIX  =                  -32", header)
            self.assertTrue(any(l.startswith("HISTORY Medianfilter") for l in header), header)

    def test_row_spectra_through_files_and_back(self):
        with tempfile.TemporaryDirectory() as tmp:
            re, im, back = (os.path.join(tmp, n) for n in ("re.fit", "im.fit", "back.fit"))
            r = run("apply", SAMPLE, re, "Bild->FFT", "--output2", im)
            self.assertEqual(r.returncode, 0, r.stderr)
            # The imaginary parts come in as slot 2 and are named by the prompt's answer.
            r = run("apply", re, back, "FFT->Bild", "--with", im, "--answer", "2")
            self.assertEqual(r.returncode, 0, r.stderr)
            a, b = (json.loads(run("info", f).stdout) for f in (SAMPLE, back))
            self.assertEqual((b["width"], b["height"]), (a["width"], a["height"]))
            self.assertAlmostEqual(b["planeMean"][0], a["planeMean"][0], delta=1e-3 * a["planeMean"][0])
            self.assertAlmostEqual(b["max"], a["max"], delta=1e-3 * a["max"])
            # A command that makes one image has nothing for --output2: an error, no file.
            lone = os.path.join(tmp, "lone.fit")
            r = run("apply", SAMPLE, os.path.join(tmp, "x.fit"), "Medianfilter", "--output2", lone)
            self.assertEqual(r.returncode, 1)
            self.assertFalse(os.path.exists(lone))

    def test_button_choice_by_caption_or_number(self):
        """"Bild rotieren" asks the angle, then "Ausschnitt" with three buttons."""
        with tempfile.TemporaryDirectory() as tmp:
            def rotate(name, *answers):
                out = os.path.join(tmp, name)
                args = []
                for a in answers:
                    args += ["--answer", a]
                return run("apply", SAMPLE, out, "Bild rotieren", *args), out
            outputs = {}
            for name, framing in (("n2.fit", "2"), ("c2.fit", "Bild ausschneiden"),
                                  ("l2.fit", "bild AUSSCHNEIDEN"), ("n1.fit", "1"),
                                  ("c1.fit", "Volles Bild"), ("c3.fit", "... und zurück skalieren")):
                r, out = rotate(name, "10", framing)
                self.assertEqual(r.returncode, 0, (framing, r.stderr))
                with open(out, "rb") as f:
                    outputs[name] = f.read()
            self.assertEqual(outputs["n2.fit"], outputs["c2.fit"])
            self.assertEqual(outputs["n2.fit"], outputs["l2.fit"])
            self.assertEqual(outputs["n1.fit"], outputs["c1.fit"])
            self.assertNotEqual(outputs["n1.fit"], outputs["n2.fit"])
            sizes = {n: json.loads(run("info", os.path.join(tmp, n)).stdout) for n in ("c1.fit", "c2.fit", "c3.fit")}
            self.assertGreater(sizes["c1.fit"]["width"], 1024)  # the full picture grows
            self.assertLess(sizes["c2.fit"]["width"], 1024)     # the cut one shrinks
            self.assertEqual((sizes["c3.fit"]["width"], sizes["c3.fit"]["height"]), (1024, 768))
            # A caption that names no button: a message that lists them, no file.
            r, out = rotate("bad.fit", "10", "Halbes Bild")
            self.assertEqual(r.returncode, 1)
            self.assertIn("Halbes Bild", r.stderr)
            self.assertIn("Bild ausschneiden", r.stderr)
            self.assertFalse(os.path.exists(out))
            r, out = rotate("four.fit", "10", "4")
            self.assertEqual(r.returncode, 1)
            self.assertFalse(os.path.exists(out))

    def test_border_takes_top_bottom_left_right_and_value(self):
        with tempfile.TemporaryDirectory() as tmp:
            def border(name, *answers):
                out = os.path.join(tmp, name)
                args = []
                for a in answers:
                    args += ["--answer", a]
                return run("apply", SAMPLE, out, "Rand hinzufügen", *args), out
            r, out = border("b.fit", "1", "2", "3", "4", "-5")
            self.assertEqual(r.returncode, 0, r.stderr)
            j = json.loads(run("info", out).stdout)
            self.assertEqual((j["width"], j["height"]), (1024 + 3 + 4, 768 + 1 + 2))
            self.assertEqual(j["min"], -5)
            self.assertIn("HISTORY Rand erweitert", run("header", out).stdout.splitlines())
            # Not whole numbers 0..14999, or no width at all: a message, no file.
            for answers in (("0", "0", "0", "0", "1"), ("1.5", "0", "0", "0", "0"),
                            ("0", "15000", "0", "0", "0"), ("-1", "0", "2", "0", "0"),
                            ("1", "0", "0", "0", "x")):
                r, out = border("bad.fit", *answers)
                self.assertNotEqual(r.returncode, 0, answers)
                self.assertTrue(r.stderr.strip(), answers)
                self.assertFalse(os.path.exists(out), answers)

    def test_toolbar_captions_run_their_command(self):
        listed = run("apply", "--list").stdout.splitlines()
        with tempfile.TemporaryDirectory() as tmp:
            a, b, c = (os.path.join(tmp, n) for n in ("toolbar.fit", "menu.fit", "twice.fit"))
            r = run("apply", SAMPLE, a, "bild INVERTIEREN")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(run("apply", SAMPLE, b, "Invertieren").returncode, 0)
            with open(a, "rb") as fa, open(b, "rb") as fb:
                self.assertEqual(fa.read(), fb.read())
            src = json.loads(run("info", SAMPLE).stdout)
            inv = json.loads(run("info", a).stdout)
            self.assertNotEqual(inv["planeMean"], src["planeMean"])
            # The other toolbar buttons: a quarter turn swaps the sides.
            for caption in ("Bild invertieren", "Bild spiegeln", "Bild auf den Kopf stellen",
                            "Bild 90 Grad nach rechts drehen"):
                self.assertIn(caption, listed)
            r = run("apply", SAMPLE, c, "Bild 90 Grad nach rechts drehen")
            self.assertEqual(r.returncode, 0, r.stderr)
            j = json.loads(run("info", c).stdout)
            self.assertEqual((j["width"], j["height"]), (768, 1024))


def star_fits(path, stars, shape=(120, 200), sigma=1.8):
    """Gaussian stars on a flat sky, no noise; rows as the pixel read-out counts them
    when loaded with --flip yes."""
    import numpy as np
    from astropy.io import fits
    y, x = np.mgrid[0:shape[0], 0:shape[1]].astype(float)
    im = np.full(shape, 500.0)
    for sx, sy, a in stars:
        im += a * np.exp(-((x - sx) ** 2 + (y - sy) ** 2) / (2 * sigma * sigma))
    fits.writeto(path, im.astype(np.float32), overwrite=True)


class StarPair(unittest.TestCase):
    """Two star fields, the second moved by (2.25, -1.5), in a temporary folder."""
    STARS = [(40.3, 30.6, 8000), (150.2, 80.4, 6000), (100.5, 60.2, 7000)]

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        d = self.tmp.name
        self.ref, self.other = os.path.join(d, "ref.fit"), os.path.join(d, "other.fit")
        star_fits(self.ref, self.STARS)
        star_fits(self.other, [(x + 2.25, y - 1.5, a) for x, y, a in self.STARS])
        self.out = os.path.join(d, "out.fit")

    def tearDown(self):
        self.tmp.cleanup()


class Combine(StarPair):
    """Every two-image command through apply --with."""

    def apply(self, caption, *args, first=None, second=None):
        from astropy.io import fits
        r = run("apply", first or self.ref, self.out, caption, "--with", second or self.other,
                "--flip", "yes", *args)
        self.assertEqual(r.returncode, 0, r.stderr)
        with fits.open(self.out) as f:
            header = str(f[0].header)
            return f[0].data.astype(float), header

    def data(self, path):
        from astropy.io import fits
        return fits.getdata(path).astype(float)

    def test_add_and_subtract_with_shift(self):
        import numpy as np
        ref = self.data(self.ref)
        add, header = self.apply("Bild addieren (mit Verschiebung)", "--rect", "30,20,50,40")
        self.assertIn("Bild Add", header)
        # The marked star adds onto itself: twice the reference at its peak.
        self.assertAlmostEqual(add[31, 40] / (2 * ref[31, 40]), 1, delta=0.03)
        sub, header = self.apply("Bild subtrahieren (mit Verschiebung)", "--rect", "30,20,50,40")
        self.assertIn("Bild Sub", header)
        self.assertLess(np.abs(sub[25:37, 34:46]).max(), 0.03 * 8000)
        # The other image's own mark; then cross-correlation finds the same.
        sub2, _ = self.apply("Bild subtrahieren (mit Verschiebung)", "--rect", "30,20,50,40",
                             "--with-rect", "33,18,53,38", "--shift-method", "Kreuzkorrelation")
        self.assertLess(np.abs(sub2[25:37, 34:46]).max(), 0.06 * 8000)

    def test_minimum_maximum_pixel_by_pixel(self):
        import numpy as np
        ref, other = self.data(self.ref), self.data(self.other)
        lo, header = self.apply("Minimum zweier Bilder")
        self.assertIn("Bild Min", header)
        np.testing.assert_array_equal(lo, np.minimum(ref, other).astype(np.float32))
        hi, _ = self.apply("Maximum zweier Bilder")
        np.testing.assert_array_equal(hi, np.maximum(ref, other).astype(np.float32))

    def test_fit_onto_second(self):
        # The first image moved onto the second's stars: it then matches the second.
        other = self.data(self.other)
        moved, header = self.apply("Bild an ein Zweites anpassen (verschieben)",
                                   "--with-rect", "32,19,52,39")
        self.assertIn("Bild an ein Zweites anpassen (verschieben)", header)
        self.assertAlmostEqual(moved[29, 43] / other[29, 43], 1, delta=0.03)

    def test_multiply_scaled_and_not(self):
        import numpy as np
        ref, other = self.data(self.ref), self.data(self.other)
        plain, header = self.apply("Bild multiplizieren", "--scale-result", "no")
        self.assertIn("Bild multiplizieren", header)
        np.testing.assert_allclose(plain, ref * other, rtol=1e-6)
        scaled, _ = self.apply("Bild multiplizieren")
        np.testing.assert_allclose(scaled, ref * other / other.mean(), rtol=1e-4)

    def test_mask(self):
        import numpy as np
        ref = self.data(self.ref)
        masked, _ = self.apply("Bild maskieren")
        # The other image's stars above its mid-range are cut out; the sky stays.
        # Saved FITS files write pixels without data just below the image's minimum.
        gone = masked < ref.min()
        self.assertTrue(gone[28:31, 41:44].all())
        self.assertFalse(gone[5, 5])
        self.assertEqual(masked[5, 5], ref[5, 5])

    def test_mosaic_and_merge_of_exposures(self):
        import numpy as np
        mosaic, _ = self.apply("Mosaik machen", "--rect", "30,20,50,40", "--answer", "nein")
        self.assertGreaterEqual(mosaic.shape[1], 202)
        self.assertGreaterEqual(mosaic.shape[0], 121)
        # A long exposure clipped at its stars and a short one of the same field.
        d = self.tmp.name
        long_, short = os.path.join(d, "long.fit"), os.path.join(d, "short.fit")
        from astropy.io import fits
        y, x = np.mgrid[0:120, 0:200]
        scene = self.data(self.ref) + 4.0 * x + 2.0 * y  # stars on a sloping sky
        fits.writeto(long_, np.minimum(4 * scene + 100, 12000).astype(np.float32))
        fits.writeto(short, (scene + 25).astype(np.float32))
        merged, header = self.apply("Bild mit unterschiedlicher Belichtungszeit kombinieren",
                                    first=long_, second=short)
        self.assertIn("Bild mit unterschiedlicher Belichtungszeit kombinieren", header)
        # The clipped star peaks come back on the long exposure's scale.
        self.assertLess(np.abs(merged / (4 * scene + 100) - 1).max(), 0.01)


class Calibration(unittest.TestCase):
    """Dark subtraction, flat division, bias frame and mosaic flat through apply."""

    def setUp(self):
        import numpy as np
        from astropy.io import fits
        self.tmp = tempfile.TemporaryDirectory()
        d = self.tmp.name
        rng = np.random.default_rng(5)
        pattern = rng.normal(50, 20, (96, 128))
        self.read = rng.normal(0, 3, (96, 128))
        dark = 100 + pattern + rng.normal(0, 0.5, (96, 128))
        light = 100 + 1.3 * pattern + 500 + self.read
        dark[40, 41] += 8000  # a hot pixel on a red position of an RGGB mosaic
        light[40, 41] += 8000 * 1.3
        y, x = np.mgrid[0:96, 0:128]
        self.flat = 1000 * (1 - 0.5 * ((x - 64) ** 2 + (y - 48) ** 2) / 64 ** 2)
        self.light, self.dark = light.astype(np.float32), dark.astype(np.float32)
        header = fits.Header()
        header["COMMENT"] = "MDarkRMS 0.5"
        self.paths = {}
        for name, data, h in (("light", self.light, None), ("dark", self.dark, header),
                              ("flat", self.flat.astype(np.float32), None)):
            self.paths[name] = os.path.join(d, name + ".fit")
            fits.writeto(self.paths[name], data, h)
        self.out = os.path.join(d, "out.fit")

    def tearDown(self):
        self.tmp.cleanup()

    def apply(self, first, caption, *args):
        from astropy.io import fits
        r = run("apply", self.paths.get(first, first), self.out, caption, "--flip", "yes", *args)
        self.assertEqual(r.returncode, 0, r.stderr)
        with fits.open(self.out) as f:
            return f[0].data.astype(float), str(f[0].header)

    def test_dark_subtractions(self):
        import numpy as np
        plain, header = self.apply("light", "Bildsubtraktion normal", "--with", self.paths["dark"])
        self.assertIn("HISTORY Bildsubtraktion normal", header)
        np.testing.assert_array_equal(plain, (self.light - self.dark).astype(float))
        hot, _ = self.apply("light", "Bildsubtraktion mit Hotpixelkorrektur", "--with",
                            self.paths["dark"])
        # The eight same-colour neighbours two pixels away give the repaired value.
        ring = [plain[40 + dy, 41 + dx] for dy in (-2, 0, 2) for dx in (-2, 0, 2) if dx or dy]
        self.assertAlmostEqual(hot[40, 41], np.median(ring), places=3)
        # The light's dark signal is 1.3 times the dark's: only the scaled subtraction
        # leaves nothing of the dark's pattern but the read noise.
        for caption in ("Bildsubtraktion mit Temperaturausgleich",
                        "Bildsubtraktion mit Temperaturausgleich und Hotpixelkorrektur"):
            scaled, header = self.apply("light", caption, "--with", self.paths["dark"])
            self.assertIn(caption, header)
            inner = (scaled - self.read)[2:-2, 2:-2]
            inner = inner[np.abs(inner - np.median(inner)) < 100]
            self.assertLess(inner.std(), 1.5, caption)
            self.assertGreater((plain - self.read)[2:-2, 2:-2].std(), 5)
        r = run("apply", "--help")
        self.assertIn("Temperaturausgleich", r.stdout)

    def test_flat_division(self):
        import numpy as np
        flat = self.flat.astype(np.float32).astype(float)
        plain, _ = self.apply("light", "(Hell-)Bild dividieren", "--with", self.paths["flat"],
                              "--scale-result", "no")
        np.testing.assert_allclose(plain, self.light / flat, rtol=1e-6)
        scaled, _ = self.apply("light", "(Hell-)Bild dividieren", "--with", self.paths["flat"],
                               "--scale-result", "yes")
        np.testing.assert_allclose(scaled, self.light / flat * flat.mean(), rtol=1e-5)
        fitted, header = self.apply("light", "Hellbild dividieren - automatisch skaliert",
                                    "--with", self.paths["flat"])
        self.assertIn("Hellbild dividieren - automatisch skaliert", header)
        self.assertTrue(np.isfinite(fitted).all())

    def test_bias_and_mosaic_flat(self):
        import numpy as np
        from astropy.io import fits
        for caption in ("Ein Biasbild vom Masterdark generieren",
                        "Ein Biasbild vom Masterdark generieren - Bayer"):
            bias, header = self.apply("dark", caption)
            self.assertIn(caption, header)
            self.assertEqual(bias.shape, self.dark.shape)
            self.assertLess(bias.max(), 1000)  # the hot pixel is gone
        mosaic = os.path.join(self.tmp.name, "mosaic.fit")
        y, x = np.mgrid[0:96, 0:128]
        level = np.where((x + y) % 2 == 1, 1000.0, np.where(y % 2 == 0, 500.0, 250.0))
        fits.writeto(mosaic, level.astype(np.float32))
        flat, header = self.apply(mosaic, "Bayer Masterflat normalisieren")
        self.assertIn("Bayer Masterflat normalisieren", header)
        np.testing.assert_allclose(flat, 1000.0, rtol=1e-6)
        colour = os.path.join(self.tmp.name, "colour.fit")
        fits.writeto(colour, np.ones((3, 16, 16), np.float32))
        r = run("apply", colour, self.out, "Bayer Masterflat normalisieren")
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("Das Bild ist nicht s/w", r.stderr)


class Shift(StarPair):
    STARS = [(40.3, 30.6, 8000), (150.2, 80.4, 6000), (100.5, 60.2, 7000), (60.7, 95.1, 5000)]

    def shift(self, *args):
        r = run("shift", self.ref, self.other, "--flip", "yes", *args)
        self.assertEqual(r.returncode, 0, r.stderr)
        return json.loads(r.stdout)

    def test_translation_from_marks(self):
        j = self.shift("--rect", "30,20,50,40")
        self.assertEqual(j["count"], 1)
        self.assertAlmostEqual(j["ref1"][0], 40.3, delta=0.05)
        self.assertAlmostEqual(j["dx"], 2.25, delta=0.05)
        self.assertAlmostEqual(j["dy"], -1.5, delta=0.05)
        # Points are taken as they are; the other image's own marks are used when given.
        j = self.shift("--point", "10,10", "--with-point", "13,8")
        self.assertEqual((j["dx"], j["dy"]), (3, -2))
        j = self.shift("--rect", "30,20,50,40", "--with-rect", "35,15,55,35",
                       "--shift-method", "Kreuzkorrelation")
        self.assertAlmostEqual(j["dx"], 2.25, delta=0.3)
        self.assertAlmostEqual(j["dy"], -1.5, delta=0.3)

    def test_similarity_from_two_marks_and_multipoint(self):
        j = self.shift("--rect", "30,20,50,40", "--rect", "140,70,160,90")
        self.assertEqual(j["count"], 2)
        self.assertAlmostEqual(j["c"], 1, delta=0.001)
        self.assertAlmostEqual(j["sn"], 0, delta=0.001)
        j = self.shift(*sum((["--multi", f"{int(x) - 8},{int(y) - 8},{int(x) + 8},{int(y) + 8}"]
                             for x, y, _ in self.STARS), []))
        self.assertEqual(j["count"], 4)
        # The other image's rectangles where its stars are.
        k = self.shift(*sum((["--multi", f"{int(x) - 8},{int(y) - 8},{int(x) + 8},{int(y) + 8}",
                              "--with-multi", f"{int(x) - 6},{int(y) - 10},{int(x) + 10},{int(y) + 6}"]
                             for x, y, _ in self.STARS), []))
        self.assertAlmostEqual(k["ox"], j["ox"], delta=0.01)
        self.assertAlmostEqual(j["ox"] + j["c"] * 100 - j["sn"] * 60, 102.25, delta=0.05)
        self.assertAlmostEqual(j["oy"] + j["sn"] * 100 + j["c"] * 60, 58.5, delta=0.05)

    def test_starfit_and_refusals(self):
        r = run("starfit", self.ref, "--flip", "yes", "--rect", "90,50,110,70")
        self.assertEqual(r.returncode, 0, r.stderr)
        j = json.loads(r.stdout)
        self.assertEqual(set(j) - {"fitted"}, {"x", "y", "background", "amplitude", "sigmaX",
                                             "sigmaY", "fwhmX", "fwhmY", "snr", "flux"})
        self.assertAlmostEqual(j["x"], 100.5, delta=0.02)
        self.assertAlmostEqual(j["y"], 60.2, delta=0.02)
        self.assertAlmostEqual(j["fwhmX"], 2.35482 * 1.8, delta=0.3)
        for args in (["--rect", "1,2,3"], [], ["--point", "x,1"],
                     ["--multi", "1,1,9,9", "--with-multi", "1,1,9,9", "--with-multi", "2,2,9,9"]):
            r = run("shift", self.ref, self.other, *args)
            self.assertEqual(r.returncode, 2, args)
            self.assertTrue(r.stderr)
        r = run("shift", self.ref, os.path.join(self.tmp.name, "missing.fit"), "--point", "1,1")
        self.assertEqual(r.returncode, 1)
        out = os.path.join(self.tmp.name, "o.fit")
        r = run("apply", self.ref, out, "Bild invertieren", "--with-rect", "1,1,5,5")
        self.assertEqual(r.returncode, 2)
        self.assertFalse(os.path.exists(out))


class Batch(unittest.TestCase):
    """kelvarin-cli batch over a series of frames made here."""

    def setUp(self):
        import numpy as np
        from astropy.io import fits
        self.tmp = tempfile.TemporaryDirectory()
        d = self.d = self.tmp.name
        rng = np.random.default_rng(3)
        y, x = np.mgrid[0:40, 0:50]
        self.dark = (100 + rng.normal(0, 2, (40, 50))).astype(np.float32)
        self.flat = (1000 * (1 - 0.3 * ((x - 25) ** 2 + (y - 20) ** 2) / 625)).astype(np.float32)
        fits.writeto(os.path.join(d, "dark.fit"), self.dark)
        fits.writeto(os.path.join(d, "flat.fit"), self.flat)
        for i in range(1, 6):
            fits.writeto(os.path.join(d, f"L{i}.fit"),
                         (self.dark + self.flat * 0.5 + rng.normal(0, 3, (40, 50))).astype(np.float32))

    def tearDown(self):
        self.tmp.cleanup()

    def recipe(self, target="out/c.fit", first="L1.fit"):
        path = os.path.join(self.d, "r.kvb")
        text = (f"1. DATEIEN FESTLEGEN\r\nAnfangsdatei   {os.path.join(self.d, first)}\r\n"
                f"Zieldatei   {target}\r\n\r\n"
                "2. BILD SUBTRAHIEREN\r\nDateiname   dark.fit\r\n\r\n"
                "3. BILD DIVIDIEREN\r\nDateiname   flat.fit\r\n\r\n"
                "4. AUSSCHNEIDEN\r\nOben minus   2\r\nUnten minus   3\r\n"
                "Links minus   4\r\nRechts minus   5\r\n\r\n")
        with open(path, "w", newline="") as f:
            f.write(text)
        return path

    def test_calibration_and_crop_equal_the_apply_chain(self):
        from astropy.io import fits
        import numpy as np
        r = run("batch", self.recipe(), "--flip", "no")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(r.stderr.splitlines()[-1], r"^done 5, failed 0, skipped 0, [0-9.]+ s$")
        outs = sorted(os.listdir(os.path.join(self.d, "out")))
        self.assertEqual(outs, [f"c_000{i}.FIT" for i in range(1, 6)])
        # The same work through apply, one command at a time.
        a, b = os.path.join(self.d, "a.fit"), os.path.join(self.d, "b.fit")
        for args in (("apply", os.path.join(self.d, "L3.fit"), a, "Bildsubtraktion normal",
                      "--with", os.path.join(self.d, "dark.fit")),
                     ("apply", a, b, "(Hell-)Bild dividieren", "--with",
                      os.path.join(self.d, "flat.fit"))):
            rr = run(*args, "--flip", "no")
            self.assertEqual(rr.returncode, 0, rr.stderr)
        want = fits.getdata(b)
        if want.ndim == 3:
            want = want[0]
        # Without the orientation flip the file's first row is the picture's bottom row:
        # "Unten minus" 3 takes the first three rows, "Oben minus" 2 the last two.
        want = want[3:40 - 2, 4:50 - 5]
        got = fits.getdata(os.path.join(self.d, "out", "c_0003.FIT"))
        self.assertEqual(got.shape, (35, 41))
        np.testing.assert_array_equal(got, want)

    def test_shards_failures_and_existing_outputs(self):
        recipe = self.recipe()
        for k in (1, 2, 3):
            r = run("batch", recipe, "--shard", f"{k}/3")
            self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(os.listdir(os.path.join(self.d, "out"))),
                         [f"c_000{i}.FIT" for i in range(1, 6)])
        # Again: every output exists and is kept; with --overwrite replaced.
        r = run("batch", recipe)
        self.assertEqual(r.returncode, 0)
        self.assertIn("done 0, failed 0, skipped 5", r.stderr)
        r = run("batch", recipe, "--overwrite")
        self.assertIn("done 5, failed 0, skipped 0", r.stderr)
        # A damaged frame in the middle: named, counted, the rest done, exit 1.
        with open(os.path.join(self.d, "L3.fit"), "r+b") as f:
            f.truncate(3000)
        r = run("batch", recipe, "--overwrite", "--output-dir", os.path.join(self.d, "o2"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("failed: " + os.path.join(self.d, "L3.fit"), r.stderr)
        self.assertIn("done 4, failed 1, skipped 0", r.stderr)
        self.assertEqual(len(os.listdir(os.path.join(self.d, "o2"))), 4)
        # A recipe line that is no step: refused with its line, nothing done.
        bad = os.path.join(self.d, "bad.kvb")
        with open(bad, "w") as f:
            f.write("1. DATEIEN FESTLEGEN\nAnfangsdatei   L1.fit\n\n2. ZAUBERN\n")
        r = run("batch", bad)
        self.assertEqual(r.returncode, 2)
        self.assertIn("line 4: unknown batch function", r.stderr)
        for args in (["--shard", "4/3"], ["--shard", "x"]):
            self.assertEqual(run("batch", recipe, *args).returncode, 2)



class Stack(unittest.TestCase):
    """kelvarin-cli stack over a drifting star series made here."""
    STARS = [(40.3, 30.6, 8000), (150.2, 80.4, 6000), (100.5, 60.2, 7000)]

    def setUp(self):
        import numpy as np
        from astropy.io import fits
        self.tmp = tempfile.TemporaryDirectory()
        d = self.d = self.tmp.name
        rng = np.random.default_rng(5)
        y, x = np.mgrid[0:120, 0:200].astype(float)
        self.files = []
        for i in range(6):
            im = np.full((120, 200), 500.0) + rng.normal(0, 5, (120, 200))
            for sx, sy, a in self.STARS:
                if i == 3 and sx < 50:
                    continue  # the marked star is missing from frame 4
                im += a * np.exp(-((x - sx - i) ** 2 + (y - sy - 0.5 * i) ** 2) / (2 * 1.8 ** 2))
            path = os.path.join(d, f"n{i + 1}.fit")
            fits.writeto(path, im.astype(np.float32))
            self.files.append(path)
        self.out = os.path.join(d, "stack.fit")

    def tearDown(self):
        self.tmp.cleanup()

    def stack(self, *args, out=None, code=0):
        r = run("stack", out or self.out, *self.files, "--flip", "yes", *args)
        self.assertEqual(r.returncode, code, r.stderr)
        return json.loads(r.stdout) if r.stdout else None

    def test_aligned_add_skips_the_wrong_frame_and_writes_the_list(self):
        from astropy.io import fits
        j = self.stack("--rect", "30,20,50,40")
        self.assertTrue(j["saved"])
        self.assertEqual(j["low_quality"], [self.files[3]])
        self.assertEqual(len(j["stacked"]), 5)
        self.assertEqual(j["shift_list"], os.path.join(self.d, "VList_1Stars_5files.fvl"))
        with open(j["shift_list"]) as f:
            self.assertEqual(f.readline().strip(), "5")
        data = fits.getdata(self.out).astype(float)
        # Frame mean x frame count at the second star, where frame 1 has it.
        self.assertGreater(data[80, 150] / 5, 0.8 * (6000 + 500))
        self.assertIn("5 Bilder Add", str(fits.getheader(self.out)))
        # The same recipe through batch (no marks there: the list aligns).
        kvb = os.path.join(self.d, "r.kvb")
        j2 = self.stack("--shift-list", j["shift_list"], "--keep", "40", "--save-recipe", kvb,
                        out=os.path.join(self.d, "best.fit"))
        self.assertEqual(len(j2["stacked"]), 2)
        with open(kvb, encoding="cp1252") as f:
            text = f.read()
        self.assertIn("VListe   " + j["shift_list"], text)
        self.assertIn("Eingangsliste", text)

    def test_saved_recipe_runs_the_same_through_batch(self):
        from astropy.io import fits
        kvb = os.path.join(self.d, "r.kvb")
        self.stack("--function", "Max", "--save-recipe", kvb)
        os.rename(self.out, self.out + ".first")
        r = run("batch", kvb, "--flip", "yes")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue((fits.getdata(self.out) == fits.getdata(self.out + ".first")).all())

    def test_star_check_abort_and_usage(self):
        j = self.stack("--rect", "30,20,50,40", "--star-check", "abort", code=1)
        self.assertTrue(j["aborted"])
        self.assertEqual(len(j["stacked"]), 3)
        for args in (["--marks", "2", "--rect", "30,20,50,40"], ["--comet", "1"],
                     ["--planet", "edge:200"], ["--shard", "2/1", "--partial", "p.kvp"],
                     ["--function", "Sigma", "--dark", self.files[0]]):
            r = run("stack", self.out, *self.files, *args)
            self.assertEqual(r.returncode, 2, args)
            self.assertTrue(r.stderr, args)


def write_partial(path, kind, values, coverage=None, frames=1, first_row=0, height=None,
                  files=(), temperatures=(), header=""):
    """A partial stack (".kvp") written byte by byte: the engine's reader must take it as
    the format says. `values` (and `coverage`) are planes x rows x width arrays."""
    import struct
    import numpy as np
    values = np.asarray(values, dtype="<f8")
    planes, rows, width = values.shape
    cov = np.asarray(coverage, dtype="<f8") if coverage is not None else np.zeros(0, "<f8")
    shifts = f"{len(files)}\r\n1\r\n" + "".join(
        f"{f}\r\n0 0\r\n0 0\r\n99\r\n" for f in files)
    texts = [shifts.encode(), b"", header.encode()]
    kinds = {"sum": 0, "minimum": 1, "maximum": 2, "band": 3}
    head = b"KVPARTL\x1a" + struct.pack(
        "<II8idQQQQQ", 1, kinds[kind], width, height or rows, planes, first_row, rows, frames,
        1, len(temperatures), float(sum(temperatures)), values.size, cov.size,
        *(len(t) for t in texts))
    with open(path, "wb") as f:
        f.write(head + values.tobytes() + cov.tobytes() + b"".join(texts))


class CombinePartials(unittest.TestCase):
    """Partial stacks of three machines put together, and every way they can fail."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.d = self.tmp.name
        self.out = os.path.join(self.d, "stack.fit")

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.d, name)

    def test_sums_and_bands_make_the_stack(self):
        import numpy as np
        from astropy.io import fits
        rng = np.random.default_rng(7)
        frames = rng.integers(0, 60000, size=(7, 1, 9, 13)).astype(np.float64)
        covered = rng.random(size=frames.shape) > 0.2  # frame edges after alignment
        header = "".join(c.ljust(80) + "\n" for c in (
            "SIMPLE  =                    T", "BITPIX  =                  -32",
            "NAXIS   =                    2", "NAXIS1  =                   13",
            "NAXIS2  =                    9", "OBJECT  = 'M 42'", "END"))
        paths = []
        for shard in range(3):
            ks = list(range(shard, 7, 3))
            p = self.path(f"p{shard}.kvp")
            write_partial(p, "sum", (frames[ks] * covered[ks]).sum(axis=0),
                          covered[ks].sum(axis=0), frames=len(ks),
                          files=[f"/night/f{k}.fit" for k in ks],
                          temperatures=[-10.0 - k for k in ks], header=header)
            paths.append(p)
        r = run("combine-partials", self.out, *reversed(paths), "--flip", "yes")
        self.assertEqual(r.returncode, 0, r.stderr)
        summary = json.loads(r.stdout)
        self.assertEqual((summary["kind"], summary["partials"], summary["frames"]), ("sum", 3, 7))
        self.assertEqual(summary["ccd_temp"], -13.0)
        total, count = (frames * covered).sum(axis=0)[0], covered.sum(axis=0)[0]
        with fits.open(self.out) as f:
            data, h = f[0].data, f[0].header
            self.assertEqual(data.dtype, np.dtype(">f4"))
            defined = count > 0
            want = (total[defined] / count[defined] * 7).astype(np.float32)
            np.testing.assert_array_equal(data[defined], want)
            self.assertTrue((data[~defined] <= -1e9).all())
            self.assertEqual(h["CCD-TEMP"], -13.0)
            self.assertEqual(h["OBJECT"], "M 42")
            history = " ".join(str(c) for c in h.get("HISTORY", []))
            self.assertIn("7 Bilder Add", history)
            self.assertIn("3 Teilstapel zusammengesetzt", history)

        # Bands in any order: the rows of one finished image.
        image = rng.random(size=(3, 10, 6))
        for name, first, rows in (("b2", 4, 6), ("b1", 0, 4)):
            write_partial(self.path(name + ".kvp"), "band", image[:, first:first + rows],
                          frames=12, first_row=first, height=10)
        r = run("combine-partials", self.out, self.path("b2.kvp"), self.path("b1.kvp"),
                "--flip", "yes")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(json.loads(r.stdout)["planes"], 3)
        with fits.open(self.out) as f:
            np.testing.assert_array_equal(f[0].data, image.astype(np.float32))

    def test_shards_equal_one_machine(self):
        """Add in three shards, and Sigma measured in three shards then stacked in four
        bands, give what one machine gives."""
        import numpy as np
        from astropy.io import fits
        rng = np.random.default_rng(3)
        y, x = np.mgrid[0:90, 0:120].astype(float)
        files = []
        for k in range(9):
            im = np.full(y.shape, 500.0) + rng.normal(0, 10, y.shape)
            for sx, sy, a in ((30.3, 25.6, 8000), (90.2, 60.4, 6000), (60.5, 40.2, 7000)):
                im += a * np.exp(-((x - sx - 0.7 * k) ** 2 + (y - sy + 0.4 * k) ** 2) / 6.5)
            if k == 5:
                im[70:72, :] += 3000  # a satellite trail
            header = fits.Header()
            header["CCD-TEMP"] = -10.0 - k
            files.append(self.path(f"f{k}.fit"))
            fits.writeto(files[-1], im.astype(np.float32), header)
        mark = ["--rect", "20,15,40,35", "--flip", "yes"]

        def stack(out, *args):
            r = run("stack", out, *files, *mark, *args)
            self.assertEqual(r.returncode, 0, r.stderr)

        def combine(out, *partials):
            r = run("combine-partials", out, *partials, "--flip", "yes")
            self.assertEqual(r.returncode, 0, r.stderr)
            return json.loads(r.stdout)

        def pixels(name):
            return fits.getdata(self.path(name)).astype(np.float64)

        stack(self.path("one.fit"))
        # OUT of the shards exists now (the run above): it is not written, and it is never
        # stacked as a frame.
        for i in (1, 2, 3):
            stack(self.path("one.fit"), "--shard", f"{i}/3", "--partial", self.path(f"p{i}.kvp"))
        self.assertEqual(combine(self.out, *(self.path(f"p{i}.kvp") for i in (1, 2, 3)))
                         ["frames"], 9)
        one, shards = pixels("one.fit"), fits.getdata(self.out).astype(np.float64)
        np.testing.assert_allclose(shards, one, rtol=1e-6)
        self.assertEqual(fits.getheader(self.out)["CCD-TEMP"], -14.0)

        stack(self.path("sigma.fit"), "--function", "Sigma")
        for i in (1, 2, 3):
            stack("-", "--function", "Sigma", "--shard", f"{i}/3", "--partial",
                  self.path(f"s{i}.kvp"))
        j = combine(self.path("all.fvl"), *(self.path(f"s{i}.kvp") for i in (1, 2, 3)))
        self.assertEqual((j["frames"], j["marks"]), (9, 1))
        for k in (1, 2, 3, 4):
            stack(self.path("x.fit"), "--function", "Sigma", "--shift-list",
                  self.path("all.fvl"), "--band", f"{k}/4", "--partial", self.path(f"b{k}.kvp"))
        combine(self.out, *(self.path(f"b{k}.kvp") for k in (4, 2, 3, 1)))
        sigma, bands = pixels("sigma.fit"), fits.getdata(self.out).astype(np.float64)
        np.testing.assert_allclose(bands, sigma, rtol=1e-5)
        self.assertLess(abs(sigma[70, 5:15].mean() - sigma[60, 5:15].mean()), 30)  # no trail

    def test_partials_that_do_not_fit_write_nothing(self):
        import numpy as np
        one = np.ones((1, 4, 5))
        write_partial(self.path("a.kvp"), "sum", one, one, files=["/n/a.fit"])
        write_partial(self.path("b.kvp"), "sum", one, one, files=["/n/b.fit"])
        write_partial(self.path("wide.kvp"), "sum", np.ones((1, 4, 6)), np.ones((1, 4, 6)),
                      files=["/n/c.fit"])
        write_partial(self.path("max.kvp"), "maximum", one, files=["/n/d.fit"])
        write_partial(self.path("top.kvp"), "band", one[:, :2], height=5)
        write_partial(self.path("bottom.kvp"), "band", one[:, :2], first_row=3, height=5)
        with open(self.path("a.kvp"), "rb") as f:
            data = f.read()
        with open(self.path("cut.kvp"), "wb") as f:
            f.write(data[:-7])
        cases = [
            (["a.kvp", "wide.kvp"], "wide.kvp) differs from partial 1 (" + self.path("a.kvp") +
             ") in its width: 5 against 6"),
            (["a.kvp", "max.kvp"], "kind: sum against maximum"),
            (["a.kvp", "b.kvp", "a.kvp"], "/n/a.fit is in more than one partial"),
            (["top.kvp", "bottom.kvp"], "rows 2..2 are in no partial"),
            (["a.kvp", "cut.kvp"], "cut.kvp"),
            (["a.kvp", "none.kvp"], "none.kvp"),
        ]
        for names, says in cases:
            r = run("combine-partials", self.out, *(self.path(n) for n in names))
            self.assertEqual(r.returncode, 1, names)
            self.assertIn(says, r.stderr, names)
            self.assertEqual(r.stdout, "", names)
            self.assertFalse(os.path.exists(self.out), names)
        self.assertEqual(run("combine-partials", self.out).returncode, 2)

        # Shift lists of a first pass, joined for the second.
        def fvl(name, marks, frames):
            with open(self.path(name), "w") as f:
                f.write(f"{len(frames)}\n{marks}\n" + "".join(
                    f"{p}\n1 {q}\n2 {q}\n{q}\n" for p, q in frames))
        fvl("s1.fvl", 1, [("/n/a.fit", 99), ("/n/b.fit", 7.5)])
        fvl("s2.fvl", 1, [("/n/c.fit", 12)])
        fvl("two.fvl", 2, [])
        merged = self.path("all.fvl")
        r = run("combine-partials", merged, self.path("s2.fvl"), self.path("s1.fvl"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(json.loads(r.stdout)["frames"], 3)
        with open(merged) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[:3], ["3", "1", "/n/c.fit"])
        self.assertEqual((lines[-4], lines[-1]), ("/n/b.fit", "7.50000000000000E+00"))
        for names, says in ((["s1.fvl", "two.fvl"], "a list of 2 marks"),
                            (["s1.fvl", "s1.fvl"], "/n/a.fit is in more than one list")):
            r = run("combine-partials", self.path("bad.fvl"), *(self.path(n) for n in names))
            self.assertEqual(r.returncode, 1, names)
            self.assertIn(says, r.stderr)
            self.assertFalse(os.path.exists(self.path("bad.fvl")))
        r = run("combine-partials", self.out, self.path("a.kvp"), self.path("b.kvp"))
        self.assertEqual(r.returncode, 0, r.stderr)


class Debayer(unittest.TestCase):
    """Colour images from sensor mosaics, the reverse mosaic and the factors in place."""

    def setUp(self):
        import numpy as np
        from astropy.io import fits
        self.tmp = tempfile.TemporaryDirectory()
        d = self.tmp.name
        y, x = np.mgrid[0:60, 0:80]
        blob = np.exp(-((x - 30) ** 2 + (y - 25) ** 2) / 50.0)
        self.truth = np.stack([300 + 2 * x + 800 * blob, 400 + 1.5 * y + 400 * blob,
                               250 + x + y + 100 * blob]).astype(np.float32)
        # RGGB: red where x and y are even, blue where both are odd.
        r, g, b = self.truth
        mosaic = np.where((x % 2 == 0) & (y % 2 == 0), r, np.where((x % 2 == 1) & (y % 2 == 1), b, g))
        self.mosaic = mosaic.astype(np.float32)
        self.path = os.path.join(d, "m42.fit")
        fits.writeto(self.path, self.mosaic)
        self.small = os.path.join(d, "small.fit")
        fits.writeto(self.small, np.ones((5, 5), np.float32))
        self.out = os.path.join(d, "out.fit")

    def tearDown(self):
        self.tmp.cleanup()

    def debayer(self, *args, source=None):
        from astropy.io import fits
        r = run("apply", source or self.path, self.out, "Farb-CCD zu RGB Bild", "--flip", "yes", *args)
        self.assertEqual(r.returncode, 0, r.stderr)
        with fits.open(self.out) as f:
            return f[0].data.astype(float), str(f[0].header)

    def psnr(self, out, truth):
        import numpy as np
        mse = np.mean((out - truth) ** 2)
        return 10 * np.log10(truth.max() ** 2 / mse)

    def test_every_interpolation(self):
        for algorithm, floor in ((0, 40), (1, 38), (3, 40), (4, 40)):
            data, header = self.debayer("--set", f"algorithm={algorithm}", "--set", "pattern=RGGB")
            self.assertIn("HISTORY Farb-CCD zu RGB Bild ", header)
            if algorithm == 0:
                self.assertEqual(data.shape, (3, 58, 78))
                truth = self.truth[:, 1:-1, 1:-1]
            else:
                self.assertEqual(data.shape, (3, 60, 80))
                truth = self.truth
            m = 4
            self.assertGreater(self.psnr(data[:, m:-m, m:-m], truth[:, m:-m, m:-m]), floor, algorithm)
        half, header = self.debayer("--set", "algorithm=2")
        self.assertIn("HISTORY Farb-CCD zu RGB Bild Bayer, schnelle Vorschau, halbe", header)
        self.assertEqual(half.shape, (3, 30, 40))
        self.assertTrue((half[0] == self.mosaic[0::2, 0::2]).all())
        # The pattern as colour codes in the file's order is the same pattern.
        codes, _ = self.debayer("--set", "algorithm=2", "--set", "pattern=0,1,1,2")
        self.assertTrue((codes == half).all())

    def test_describe_names_the_settings(self):
        r = run("apply", "--describe", "Farb-CCD zu RGB Bild")
        self.assertEqual(r.returncode, 0, r.stderr)
        for key in ("--fcm", "algorithm=", "pattern=", "red_ratio=", "camera_profile="):
            self.assertIn(key, r.stdout)

    def test_settings_file_then_set(self):
        fcm = os.path.join(self.tmp.name, "bggr.fcm")
        with open(fcm, "wb") as f:
            f.write(b"2\r\n1\r\n1\r\n0\r\nNein\r\n2\r\nNein\r\n2\r\n1\r\n100\r\n")
        swapped, _ = self.debayer("--fcm", fcm)
        self.assertEqual(swapped.shape, (3, 30, 40))
        # BGGR read from an RGGB mosaic: the "blue" plane holds the red samples, less the
        # bias and times Bmul 1.
        self.assertTrue((swapped[2] == self.mosaic[0::2, 0::2] - 100).all())
        self.assertTrue((swapped[0] == 2 * (self.mosaic[1::2, 1::2] - 100)).all())
        # Settings given after the file win.
        again, _ = self.debayer("--fcm", fcm, "--set", "algorithm=0", "--set", "bias=0")
        self.assertEqual(again.shape, (3, 58, 78))

    def test_nothing_made_exits_non_zero_without_a_file(self):
        bad_fcm = os.path.join(self.tmp.name, "bad.fcm")
        with open(bad_fcm, "wb") as f:
            f.write(b"0\r\n1\r\n9\r\n2\r\nNein\r\n")
        cases = (
            ([self.small, "Farb-CCD zu RGB Bild"], 1),
            ([self.path, "Farb-CCD zu RGB Bild", "--set", "algorithm=5"], 1),
            ([self.path, "Farb-CCD zu RGB Bild", "--set", "red_ratio=0"], 2),
            ([self.path, "Farb-CCD zu RGB Bild", "--set", "pattern=CMYK"], 2),
            ([self.path, "Farb-CCD zu RGB Bild", "--fcm", bad_fcm], 2),
            ([self.path, "Farb-CCD zu RGB Bild", "--set", "algorithm=1", "--set", "pattern=3,5,4,1"], 1),
            ([self.path, "--op", "debayer_apply_factors"], 1),  # the question not answered yes
        )
        for args, code in cases:
            src, rest = args[0], args[1:]
            command = [] if rest[0].startswith("--") else [rest.pop(0)]
            r = run("apply", src, self.out, *command, *rest)
            self.assertEqual(r.returncode, code, (args, r.stderr))
            self.assertTrue(r.stderr, args)
            self.assertFalse(os.path.exists(self.out), args)
        r = run("apply", self.path, self.out, "Farb-CCD zu RGB Bild", "--fcm", bad_fcm)
        self.assertIn("line 3", r.stderr)

    def test_reverse_mosaic_and_factors(self):
        from astropy.io import fits
        colour = os.path.join(self.tmp.name, "colour.fit")
        fits.writeto(colour, self.truth)
        r = run("apply", colour, self.out, "RGB zu Bayer-Pattern", "--flip", "yes")
        self.assertEqual(r.returncode, 0, r.stderr)
        with fits.open(self.out) as f:
            self.assertTrue((f[0].data == self.mosaic).all())
        os.remove(self.out)
        r = run("apply", self.path, self.out, "--op", "debayer_apply_factors", "--flip", "yes",
                "--set", "bias=100", "--set", "rmul=2", "--set", "bmul=0,5", "--answer", "ja")
        self.assertEqual(r.returncode, 0, r.stderr)
        with fits.open(self.out) as f:
            d = f[0].data.astype(float)
        m = self.mosaic.astype(float)
        self.assertTrue(((d[0::2, 0::2] - (m[0::2, 0::2] - 100) * 2) == 0).all())
        self.assertTrue(((d[1::2, 1::2] - (m[1::2, 1::2] - 100) * 0.5) == 0).all())
        self.assertTrue(((d[0::2, 1::2] - (m[0::2, 1::2] - 100)) == 0).all())


class CameraRaw(unittest.TestCase):
    """A DNG from the project's writer through info, header and convert."""

    def setUp(self):
        if not MAKE_DNG:
            self.skipTest("kelvarin-make-dng not given")
        self.tmp = tempfile.TemporaryDirectory()
        self.dng = os.path.join(self.tmp.name, "shot.dng")
        subprocess.run([MAKE_DNG, self.dng, "120", "80", "GRBG", "200"], check=True)

    def tearDown(self):
        self.tmp.cleanup()

    def test_colour_and_mosaic(self):
        colour = json.loads(run("info", self.dng).stdout)
        self.assertEqual((colour["width"], colour["height"], colour["planes"]), (118, 78, 3))
        mosaic = json.loads(run("info", self.dng, "--raw-interpolate", "no").stdout)
        self.assertEqual((mosaic["width"], mosaic["height"], mosaic["planes"]), (120, 80, 1))
        # Only the black level subtracted: the writer's ramp starts at 0.
        raw = json.loads(run("info", self.dng, "--raw-interpolate", "no",
                             "--raw-noscale", "yes").stdout)
        self.assertEqual(raw["min"], 0)

    def test_header_cards(self):
        r = run("header", self.dng, "--raw-interpolate", "no", "--raw-noscale", "yes")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.splitlines()
        for card in ("DATE-OBS= '2024-03-15'", "TIME-OBS= '21:30:45'",
                     "INSTRUME= 'Kelvarin Test Sensor'", "COMMENT ISO 800",
                     "COMMENT Aperture 5.6", "COMMENT Focal Length 300",
                     "COMMENT Raw image loaded, only blacklevel [200] subtracted"):
            self.assertIn(card, lines)
        self.assertTrue(any(l.startswith("EXPTIME =  4.00000") for l in lines))

    def test_convert_and_failures(self):
        out = os.path.join(self.tmp.name, "shot.fit")
        r = run("convert", self.dng, out, "--raw-interpolate", "no")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("INSTRUME= 'Kelvarin Test Sensor'", run("header", out).stdout.splitlines())
        cut = os.path.join(self.tmp.name, "cut.nef")
        with open(self.dng, "rb") as f, open(cut, "wb") as g:
            g.write(f.read()[:300])
        r = run("convert", cut, out)
        self.assertEqual(r.returncode, 1)
        self.assertIn("beim öffnen der Datei", r.stderr)

    def test_help_lists_the_raw_options(self):
        for sub in ("info", "header", "convert", "apply"):
            text = run(sub, "--help").stdout
            for option in ("--raw-interpolate", "--raw-noscale", "--raw-highlights",
                           "--rawdef-dir"):
                self.assertIn(option, text, sub)


class UserRaw(unittest.TestCase):
    """The user's own raw formats from the rawdef files of a folder."""

    def test_convert_through_the_formats_of_a_folder(self):
        with tempfile.TemporaryDirectory() as tmp:
            with open(os.path.join(tmp, "rawdef1.ini"), "wb") as f:
                f.write(b".usr\r\n512\r\n100\r\n50\r\n16\r\nWin\r\nVerwenden\r\n"
                        b"Keine Farbinterpolation\r\n")
            with open(os.path.join(tmp, "rawdef2.ini"), "wb") as f:
                f.write(b".neg\r\n0\r\n-100\r\n50\r\n8\r\nWin\r\nVerwenden\r\n"
                        b"Keine Farbinterpolation\r\n")
            dump = os.path.join(tmp, "x.usr")
            with open(dump, "wb") as f:
                f.write(bytes(512) + bytes([1, 2]) + bytes(100 * 50 * 2 - 2))
            out = os.path.join(tmp, "out.fit")
            r = run("convert", dump, out, "--rawdef-dir", tmp)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("rawdef2.ini", r.stderr)  # named, left out, no crash
            j = json.loads(run("info", out).stdout)
            self.assertEqual((j["width"], j["height"], j["planes"], j["max"]), (100, 50, 1, 513))
            # Without the folder's formats the dump is no file the program reads.
            os.remove(out)
            r = run("convert", dump, out, "--rawdef-dir", os.path.join(tmp, "none"))
            self.assertEqual(r.returncode, 2)
            self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    CLI = os.path.abspath(sys.argv.pop(1))
    SAMPLE = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        MAKE_DNG = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
