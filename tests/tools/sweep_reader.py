#!/usr/bin/python3
"""An independent reader of norva-sweep's output, as programs reading rtl_power's CSV do.

  sweep_reader.py spectrum FILE.csv TONE_HZ...   rebuilds the full-span spectrum of the last
      sweep and prints: "rows N", "span LOW HIGH", "tiled 0|1", "peak TONE FREQ DB" per tone
      (the strongest bin within 1 MHz), "floor P2 P50 P98 MAX" (away from the tones)
  sweep_reader.py picture FILE.png START_HZ STOP_HZ   prints "size W H" and "bright F" for the
      three brightest columns of the heat map (apart from one another), as frequencies
"""
import csv
import sys

import numpy as np


def spectrum(path, tones):
    rows = [r for r in csv.reader(open(path, newline="")) if r]
    rows_by_sweep = []
    low_first = float(rows[0][2])
    for r in rows:
        if float(r[2]) == low_first:
            rows_by_sweep.append([])
        rows_by_sweep[-1].append(r)
    last = rows_by_sweep[-1]
    tiled = all(int(a[3]) == int(b[2]) for a, b in zip(last, last[1:]))
    freqs, levels = [], []
    for r in last:
        low, step = float(r[2]), float(r[4])
        values = [float(v) for v in r[6:]]
        if int(r[5]) <= 0 or abs(low + len(values) * step - float(r[3])) > 1:
            tiled = False
        freqs.extend(low + i * step for i in range(len(values)))
        levels.extend(values)
    f, p = np.array(freqs), np.array(levels)
    print("rows", len(rows))
    print("span", int(last[0][2]), int(last[-1][3]))
    print("tiled", int(tiled))
    away = np.ones(len(f), dtype=bool)
    for t in tones:
        near = np.abs(f - t) < 1e6
        i = np.argmax(np.where(near, p, -1e9))
        print("peak", t, f[i], p[i])
        away &= np.abs(f - t) > 2e6
    print("floor", *np.percentile(p[away], [2, 50, 98]), np.max(p[away]))


def picture(path, start, stop):
    import cairo  # python3-cairo

    surface = cairo.ImageSurface.create_from_png(path)
    w, h, stride = surface.get_width(), surface.get_height(), surface.get_stride()
    print("size", w, h)
    pixels = np.frombuffer(surface.get_data(), dtype=np.uint8).reshape(h, stride)
    # The heat map inside its margins, below the line plot (30 + 160 + 40 from the top).
    left, top, right, bottom = 70, 230, w - 110, h - 50
    plot = pixels[top:bottom, 4 * left:4 * right].reshape(bottom - top, right - left, 4)
    brightness = plot[:, :, 0:3].astype(float).sum(axis=2).mean(axis=0)
    columns = right - left
    found = []
    for c in np.argsort(brightness)[::-1]:
        if all(abs(c - o) > 5 for o in found):
            found.append(c)
        if len(found) == 3:
            break
    for c in sorted(found):
        print("bright", start + (c + 0.5) * (stop - start) / columns)


if __name__ == "__main__":
    if sys.argv[1] == "spectrum":
        spectrum(sys.argv[2], [float(t) for t in sys.argv[3:]])
    else:
        picture(sys.argv[2], float(sys.argv[3]), float(sys.argv[4]))
