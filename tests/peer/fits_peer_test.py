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
