#!/usr/bin/env python3
"""The numpy/astropy peer of bench/batch_bench.sh: calibrates and crops a series.

Arguments: FOLDER COUNT. FOLDER holds dark.fit, flat.fit and L_00001.fit .. ; each light
becomes (light - dark) / (flat / mean(flat)), 10 pixels cut from every side, written as
float32 FITS to FOLDER/np/.
"""
import os
import sys

import numpy as np
from astropy.io import fits

folder, count = sys.argv[1], int(sys.argv[2])
dark = fits.getdata(os.path.join(folder, "dark.fit")).astype(np.float32)
flat = fits.getdata(os.path.join(folder, "flat.fit")).astype(np.float32)
norm = flat / flat.mean()
os.makedirs(os.path.join(folder, "np"), exist_ok=True)
for i in range(1, count + 1):
    light = fits.getdata(os.path.join(folder, f"L_{i:05}.fit")).astype(np.float32)
    out = ((light - dark) / norm)[10:-10, 10:-10]
    fits.writeto(os.path.join(folder, "np", f"c_{i:04}.fit"), out, overwrite=True)
