#!/usr/bin/env python3
"""Draws the server's CPU against the number of clients from the CSV that
`norva_tcp_bench --sharing SECONDS FILE.csv` writes, as an SVG picture (no libraries needed):
the 2.4 MS/s clients as a line, 16 clients at 250 kS/s as a point, the goals as marks.

    python3 bench/tcp/plot_sharing.py sharing.csv sharing.svg
"""
import csv
import sys


def main(src, dst):
    rows = [r for r in csv.DictReader(open(src))]
    wide = [(int(r["clients"]), float(r["server_cores"])) for r in rows if r["rate"] == "2400000"]
    narrow = [(int(r["clients"]), float(r["server_cores"])) for r in rows if r["rate"] == "250000"]
    width, height, left, bottom, top, right = 560, 360, 60, 50, 30, 20
    top_cores = max([1.0] + [c for _, c in wide + narrow]) * 1.1

    def x(n):
        return left + (width - left - right) * n / 16

    def y(c):
        return height - bottom - (height - bottom - top) * c / top_cores

    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           'font-family="sans-serif" font-size="12">',
           f'<rect width="{width}" height="{height}" fill="white"/>',
           f'<line x1="{left}" y1="{y(0)}" x2="{x(16)}" y2="{y(0)}" stroke="black"/>',
           f'<line x1="{left}" y1="{y(0)}" x2="{left}" y2="{y(top_cores)}" stroke="black"/>']
    for n in (1, 2, 4, 8, 16):
        out.append(f'<text x="{x(n)}" y="{y(0) + 16}" text-anchor="middle">{n}</text>')
    step = 0.2 if top_cores <= 2 else 0.5
    c = 0.0
    while c <= top_cores:
        out.append(f'<text x="{left - 6}" y="{y(c) + 4}" text-anchor="end">{c:.1f}</text>')
        out.append(f'<line x1="{left}" y1="{y(c)}" x2="{x(16)}" y2="{y(c)}" stroke="#ddd"/>')
        c += step
    out.append(f'<text x="{(left + x(16)) / 2}" y="{height - 12}" text-anchor="middle">'
               'clients (receiver at 8 MS/s)</text>')
    out.append(f'<text x="14" y="{(top + y(0)) / 2}" transform="rotate(-90 14 {(top + y(0)) / 2})" '
               'text-anchor="middle">server CPU, cores</text>')
    if wide:
        pts = " ".join(f"{x(n)},{y(c)}" for n, c in wide)
        out.append(f'<polyline points="{pts}" fill="none" stroke="#1f5fa8" stroke-width="2"/>')
        for n, c in wide:
            out.append(f'<circle cx="{x(n)}" cy="{y(c)}" r="4" fill="#1f5fa8"/>')
        one = wide[0][1]
        # Goals: 4 clients at most 2.5 x one client, 8 clients at most 0.6 of a core.
        out.append(f'<line x1="{x(4) - 10}" y1="{y(2.5 * one)}" x2="{x(4) + 10}" y2="{y(2.5 * one)}" '
                   'stroke="#c03030" stroke-width="2"/>')
        out.append(f'<line x1="{x(8) - 10}" y1="{y(0.6)}" x2="{x(8) + 10}" y2="{y(0.6)}" '
                   'stroke="#c03030" stroke-width="2"/>')
    for n, c in narrow:
        out.append(f'<rect x="{x(n) - 4}" y="{y(c) - 4}" width="8" height="8" fill="#2a8a3a"/>')
        out.append(f'<line x1="{x(n) - 10}" y1="{y(0.3)}" x2="{x(n) + 10}" y2="{y(0.3)}" '
                   'stroke="#c03030" stroke-width="2"/>')
    out.append(f'<text x="{left + 10}" y="{top - 10}">'
               '<tspan fill="#1f5fa8">● clients at 2.4 MS/s</tspan>  '
               '<tspan fill="#2a8a3a">■ at 250 kS/s</tspan>  '
               '<tspan fill="#c03030">— goal</tspan></text>')
    out.append("</svg>")
    open(dst, "w").write("\n".join(out) + "\n")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: plot_sharing.py SHARING.csv PICTURE.svg")
    main(sys.argv[1], sys.argv[2])
