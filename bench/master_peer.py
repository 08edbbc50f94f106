#!/usr/bin/env python3
"""The numpy/astropy peer of bench/master_bench.sh: stacks FILE... into OUT.

Arguments: METHOD OUT FILE...; METHOD "sigma": astropy's sigma_clip (3 sigma, median
centre) and the mean of what is left; "median": numpy's median. Written as float32 FITS.
"""
import sys

import numpy as np
from astropy.io import fits
from astropy.stats import sigma_clip

method, out, files = sys.argv[1], sys.argv[2], sys.argv[3:]
stack = np.stack([fits.getdata(f).astype(np.float32) for f in files])
if method == "sigma":
    result = sigma_clip(stack, sigma=3, cenfunc="median", axis=0).mean(axis=0).filled(np.nan)
else:
    result = np.median(stack, axis=0)
fits.writeto(out, result.astype(np.float32), overwrite=True)
