#!/usr/bin/env python3
"""FITS files exchanged with an independent implementation (astropy).

astropy writes files that kelvarin-cli reads and re-writes; astropy reads what
kelvarin-cli wrote. Pixels, sizes and keywords must agree. Run with Debian's python3
(which has astropy and numpy): tests/peer/fits_peer_test.py path/to/kelvarin-cli
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
from astropy.io import fits

CLI = None


def cli(*args, check=True):
    r = subprocess.run([CLI, *args], capture_output=True, text=True)
    if check and r.returncode != 0:
        raise AssertionError(f"kelvarin-cli {' '.join(args)} failed: {r.stderr}")
    return r


def info(path):
    r = cli("info", path, check=False)
    return json.loads(r.stdout.splitlines()[0]), r.returncode


class AstropyWritesWeRead(unittest.TestCase):
    """Files made by astropy, read by our reader (checked through a float re-write)."""

    def roundtrip(self, hdu, tmp, name):
        src = os.path.join(tmp, name + ".fits")
        hdu.writeto(src, overwrite=True)
        out = os.path.join(tmp, name + "_out.fits")
        cli("--flip", "yes", "convert", src, out, "--bitpix", "-32")
        with fits.open(src) as a, fits.open(out) as b:
            return a[0].data.astype(np.float64), b[0].data.astype(np.float64), b[0].header

    def test_depths_and_scaling(self):
        rng = np.random.default_rng(1)
        cases = {
            "u8": rng.integers(0, 256, (37, 53)).astype(np.uint8),
            "i16": rng.integers(-32768, 32767, (37, 53)).astype(np.int16),
            "u16": rng.integers(0, 65535, (37, 53)).astype(np.uint16),  # BZERO 32768
            # values at or below -1e9 mean "no data" in the program: keep above them
            "i32": rng.integers(-999_999_999, 2**31 - 1, (37, 53)).astype(np.int32),
            "f32": rng.normal(1000, 50, (37, 53)).astype(np.float32),
            "f64": rng.normal(-3, 1e-3, (37, 53)).astype(np.float64),
        }
        with tempfile.TemporaryDirectory() as tmp:
            for name, data in cases.items():
                with self.subTest(name):
                    a, b, _ = self.roundtrip(fits.PrimaryHDU(data), tmp, name)
                    self.assertEqual(a.shape, b.shape)
                    # float32 holds 24 bits: int32 values agree to their float precision
                    np.testing.assert_allclose(b, a.astype(np.float32), rtol=0, atol=0)

    def test_bscale_bzero_explicit(self):
        with tempfile.TemporaryDirectory() as tmp:
            hdu = fits.PrimaryHDU(np.arange(-50, 50, dtype=np.int16).reshape(10, 10))
            hdu.scale("int16", bscale=0.25, bzero=7.5)
            hdu.header["OBJECT"] = "M31"
            src = os.path.join(tmp, "s.fits")
            hdu.writeto(src)
            expected = fits.getdata(src).astype(np.float64)
            out = os.path.join(tmp, "o.fits")
            cli("convert", src, out, "--bitpix", "-32", "--flip", "yes")
            np.testing.assert_allclose(fits.getdata(out), expected, rtol=0, atol=1e-5)
            self.assertEqual(fits.getheader(out)["OBJECT"], "M31")

    def test_nan_becomes_transparent(self):
        data = np.ones((4, 5), dtype=np.float32) * 7
        data[1, 2] = np.nan
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, "n.fits")
            fits.PrimaryHDU(data).writeto(src)
            j, rc = info(src)
            self.assertEqual(rc, 0)
            self.assertEqual(j["transparent"], 1)
            self.assertEqual(j["min"], 7)

    def test_colour_cube(self):
        data = np.stack([np.full((3, 4), v, dtype=np.float32) for v in (1, 2, 3)])
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, "c.fits")
            fits.PrimaryHDU(data).writeto(src)
            j, rc = info(src)
            self.assertEqual((j["width"], j["height"], j["planes"]), (4, 3, 3))
            self.assertEqual(j["planeMean"], [1, 2, 3])
            out = os.path.join(tmp, "o.fits")
            cli("convert", src, out, "--bitpix", "16")
            back = fits.getdata(out)
            self.assertEqual(back.shape, (3, 3, 4))
            np.testing.assert_allclose(back, data, atol=1e-3)

    def test_orientation_option(self):
        data = np.arange(6, dtype=np.int16).reshape(3, 2)
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, "o.fits")
            fits.PrimaryHDU(data).writeto(src)
            for flip in ("yes", "no"):
                out = os.path.join(tmp, f"o_{flip}.fits")
                # Read and written with the same option: the file's row order survives.
                cli("--flip", flip, "convert", src, out, "--bitpix", "-32")
                np.testing.assert_array_equal(fits.getdata(out), data)


class ExtensionsCompressionAnd64Bit(unittest.TestCase):
    """Files as the field writes them: the image behind an empty primary header,
    tile-compressed images, 64-bit integers. Pixels must equal astropy's reading of the
    same HDU; the cards of both HDUs reach the slot."""

    def convert(self, src, tmp):
        out = os.path.join(tmp, "out.fits")
        cli("--flip", "yes", "convert", src, out, "--bitpix", "-32")
        with fits.open(out) as b:
            return b[0].data.astype(np.float64), b[0].header

    def scene(self):
        rng = np.random.default_rng(7)
        y, x = np.mgrid[0:45, 0:70]
        return 1000 + 3 * x + rng.normal(0, 20, (45, 70))

    def test_image_extension_in_every_depth(self):
        s = self.scene()
        cases = {8: np.clip(s / 10, 0, 255).astype(np.uint8), 16: s.astype(np.int16),
                 32: (s * 1000).astype(np.int32), -32: s.astype(np.float32), -64: s,
                 64: (s * 1e6).astype(np.int64),
                 "u64": s.astype(np.uint64)}  # unsigned: BZERO 2^63
        with tempfile.TemporaryDirectory() as tmp:
            for name, data in cases.items():
                with self.subTest(name):
                    primary = fits.PrimaryHDU()
                    primary.header["OBJECT"] = "NGC 7000"
                    ext = fits.ImageHDU(data)
                    ext.header["EXPTIME"] = 120.0
                    src = os.path.join(tmp, f"ext{name}.fits")
                    fits.HDUList([primary, ext]).writeto(src, overwrite=True)
                    j, code = info(src)
                    self.assertEqual((code, j["hdu"], j["width"], j["height"]), (0, 1, 70, 45))
                    ours, header = self.convert(src, tmp)
                    theirs = fits.getdata(src, 1).astype(np.float64)
                    np.testing.assert_allclose(ours, theirs.astype(np.float32), rtol=1e-7)
                    self.assertEqual(header["OBJECT"], "NGC 7000")
                    self.assertEqual(header["EXPTIME"], 120.0)
                    self.assertNotIn("XTENSION", header)
                    self.assertNotIn("PCOUNT", header)

    def test_first_of_two_extensions_and_planes_beyond_three(self):
        s = self.scene()
        cube = np.stack([s + 100 * k for k in range(5)]).astype(np.float32)
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, "two.fits")
            table = fits.BinTableHDU.from_columns([fits.Column(name="a", format="E",
                                                               array=np.arange(3.0))])
            fits.HDUList([fits.PrimaryHDU(), table, fits.ImageHDU(cube),
                          fits.ImageHDU(s.astype(np.float32) * 0)]).writeto(src)
            j, code = info(src)
            self.assertEqual((code, j["hdu"], j["planes"], j["planesInFile"]), (0, 2, 3, 5))
            ours, _ = self.convert(src, tmp)
            np.testing.assert_allclose(ours, cube[:3], rtol=1e-7)

    def test_tile_compression(self):
        s = self.scene()
        ints = s.astype(np.int16)
        with tempfile.TemporaryDirectory() as tmp:
            # Rice of every integer width (bytes, 16 and 32 bits decoded by our own decoder),
            # then the other algorithms through the library.
            variants = {"RICE_1": ints, "RICE_1 u8": np.clip(s / 8, 0, 255).astype(np.uint8),
                        "RICE_1 i32": (s * 70000).astype(np.int32), "GZIP_1": ints,
                        "GZIP_2": ints, "HCOMPRESS_1": ints, "PLIO_1": (ints // 64)}
            for name, data in variants.items():
                kind = name.split()[0]
                with self.subTest(name):
                    src = os.path.join(tmp, f"{name.replace(' ', '_')}.fits.fz")
                    hdu = fits.CompImageHDU(data, compression_type=kind)
                    hdu.header["FILTER"] = "Ha"
                    fits.HDUList([fits.PrimaryHDU(), hdu]).writeto(src, overwrite=True)
                    j, code = info(src)
                    self.assertEqual((code, j["hdu"], j.get("compressed")), (0, 1, True))
                    ours, header = self.convert(src, tmp)
                    # Exact, as far as float32 holds the values.
                    np.testing.assert_array_equal(ours, fits.getdata(src, 1).astype(np.float32))
                    self.assertEqual(header["FILTER"], "Ha")
                    self.assertNotIn("ZIMAGE", header)
            # Quantised floats: within the quantisation step astropy reports (ZSCALE).
            src = os.path.join(tmp, "float.fits.fz")
            fits.HDUList([fits.PrimaryHDU(), fits.CompImageHDU(s.astype(np.float32),
                                                               quantize_level=16)]).writeto(src)
            ours, _ = self.convert(src, tmp)
            theirs = fits.getdata(src, 1).astype(np.float64)
            with fits.open(src, disable_image_compression=True) as raw:
                step = float(np.max(raw[1].data["ZSCALE"]))
            self.assertLessEqual(np.abs(ours - theirs).max(), step)

    def test_every_image_of_astropys_own_test_files(self):
        folder = os.path.join(os.path.dirname(fits.__file__), "tests", "data")
        if not os.path.isdir(folder):
            self.skipTest("astropy's test files are not installed")
        opened = 0
        with tempfile.TemporaryDirectory() as tmp:
            for name in sorted(os.listdir(folder)):
                if not name.endswith(".fits"):
                    continue
                src = os.path.join(folder, name)
                with fits.open(src) as h:
                    found = [(i, u.data) for i, u in enumerate(h)
                             if u.is_image and not isinstance(u, fits.GroupsHDU)
                             and u.data is not None and u.data.size > 0]
                    theirs = found[0][1].astype(np.float64) if found else None
                with self.subTest(name):
                    j, code = info(src)
                    if theirs is None:
                        self.assertNotEqual(code, 0)  # tables or no data: refused, with a reason
                        self.assertTrue(j["error"])
                        continue
                    self.assertEqual(code, 0, j)
                    self.assertEqual(j["hdu"], found[0][0])
                    ours, _ = self.convert(src, tmp)
                    if theirs.ndim == 3:
                        theirs = theirs[:3]
                    # Blank pixels: astropy gives NaN, we hold them as "no data".
                    blank = np.isnan(theirs)
                    self.assertEqual(j["transparent"], int(blank.sum()))
                    np.testing.assert_allclose(ours.reshape(theirs.shape)[~blank],
                                               theirs.astype(np.float32)[~blank], rtol=1e-6)
                    opened += 1
        self.assertGreaterEqual(opened, 13)

    def test_files_without_an_image_say_what_they_hold(self):
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, "table.fits")
            table = fits.BinTableHDU.from_columns([fits.Column(name="a", format="E",
                                                               array=np.arange(3.0))])
            fits.HDUList([fits.PrimaryHDU(), table]).writeto(src)
            j, code = info(src)
            self.assertNotEqual(code, 0)
            self.assertIn("only tables", j["error"])
            empty = os.path.join(tmp, "empty.fits")
            fits.PrimaryHDU().writeto(empty)
            j, code = info(empty)
            self.assertNotEqual(code, 0)
            self.assertIn("NAXIS = 0", j["error"])


class PortableMaps(unittest.TestCase):
    """Grey and colour maps under their usual names (.pgm, .pnm), written by Pillow and
    read by our PPM reader; compared through a float FITS re-write."""

    def test_pgm_and_pnm(self):
        from PIL import Image as Pil
        rng = np.random.default_rng(5)
        grey = rng.integers(0, 256, (23, 31)).astype(np.uint8)
        grey16 = rng.integers(0, 65536, (23, 31)).astype(np.uint16)
        colour = rng.integers(0, 256, (23, 31, 3)).astype(np.uint8)
        with tempfile.TemporaryDirectory() as tmp:
            cases = {"grey.pgm": Pil.fromarray(grey), "grey16.pgm": Pil.fromarray(grey16.astype(np.int32), "I"),
                     "colour.pnm": Pil.fromarray(colour, "RGB")}
            for name, picture in cases.items():
                with self.subTest(name):
                    src = os.path.join(tmp, name)
                    picture.save(src, format="PPM")
                    out = os.path.join(tmp, "out.fits")
                    cli("--flip", "yes", "convert", src, out, "--bitpix", "-32")
                    ours = fits.getdata(out).astype(np.float64)
                    theirs = np.asarray(Pil.open(src)).astype(np.float64)
                    if theirs.ndim == 3:
                        theirs = np.moveaxis(theirs, 2, 0)  # planes first, as FITS stores them
                    np.testing.assert_array_equal(ours, theirs)


class WeWriteAstropyReads(unittest.TestCase):
    def test_sample_in_every_depth(self):
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, "src.fits")
            rng = np.random.default_rng(2)
            data = rng.normal(3000, 400, (64, 80)).astype(np.float32)
            fits.PrimaryHDU(data).writeto(src)
            for bitpix, tol in ((16, 0.02), (32, 1e-5), (-32, 0)):
                with self.subTest(bitpix):
                    out = os.path.join(tmp, f"w{bitpix}.fits")
                    cli("convert", src, out, "--bitpix", str(bitpix))
                    with fits.open(out, checksum=False) as f:
                        f.verify("exception")  # a standard-conforming file
                        h = f[0].header
                        self.assertEqual(h["BITPIX"], bitpix)
                        self.assertEqual((h["NAXIS"], h["NAXIS1"], h["NAXIS2"]), (2, 80, 64))
                        span = float(data.max() - data.min())
                        np.testing.assert_allclose(f[0].data, data, rtol=0,
                                                   atol=tol * span / 1000 + 1e-9 if tol else 0)

    def test_failures(self):
        with tempfile.TemporaryDirectory() as tmp:
            bad = os.path.join(tmp, "bad.fits")
            with open(bad, "wb") as f:
                f.write(b"SIMPLE  =                    T" + b" " * 50)
            j, rc = info(bad)
            self.assertEqual(rc, 1)
            self.assertFalse(j["ok"])
            out = os.path.join(tmp, "never.fits")
            r = cli("convert", bad, out, check=False)
            self.assertNotEqual(r.returncode, 0)
            self.assertTrue(r.stderr.strip())
            self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
