#!/usr/bin/env python3
"""Draws the performance page's chart from bench_load's output.

    scripts/perf-chart.py BENCH_LOAD_OUTPUT CHART.svg

Reads the markdown table bench_load prints and draws, for every image, the
first group of loads that has the other ways to load beside tavix (see
read_groups): the bare-libpng floor, tavix's load and the others (tavix's
internal variants left out), each load's time as a bar relative to the
floor's, with the milliseconds written beside it. Plain SVG, no library
needed.
"""
import html
import sys

BAR = 16          # height of one bar
GAP = 6           # between bars of one image
GROUP_GAP = 22    # between images
LEFT = 300        # room for the labels
WIDTH = 760
SCALE_MAX = 2.0   # the x axis runs from 0 to twice the floor's time

COLOURS = {
    "floor": "#9e9e9e",
    "tavix": "#1565c0",
    "other": "#ef6c00",
}


def read_groups(path):
    """For every image, the group to draw: [(image, [(contender, ms, ratio)])].

    bench_load prints its groups one after the other, each starting with the
    load it is measured against. A group ends where the image changes, at a
    row of another floor, or at a contender the group already holds. The group
    drawn for an image is its first one that has another way to load beside
    tavix (else its first group): its first row, its first tavix load, and
    every load that is not tavix's.
    """
    groups = []  # (image, rows) in the order printed
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if len(cells) < 5 or not cells[2].replace(".", "", 1).isdigit():
                continue
            image, contender, ms, ratio = cells[0], cells[1], float(cells[2]), float(cells[4])
            rows = groups[-1][1] if groups and groups[-1][0] == image else None
            if (rows is None or contender.startswith("floor")
                    or any(c == contender for c, _, _ in rows)):
                rows = []
                groups.append((image, rows))
            rows.append((contender, ms, ratio))
    chosen = []
    for image in dict.fromkeys(g[0] for g in groups):
        of_image = [rows for name, rows in groups if name == image]
        rows = next((r for r in of_image if any(is_other(c) for c, _, _ in r)), of_image[0])
        tavix = next((row for row in rows[1:] if row[0].startswith("tavix")), None)
        shown = [rows[0]] + [row for row in rows[1:] if row is tavix or is_other(row[0])]
        chosen.append((image, shown))
    return chosen


def is_other(contender):
    return not contender.startswith("tavix") and not contender.startswith("floor")


def colour(contender):
    if contender.startswith("floor"):
        return COLOURS["floor"]
    if contender.startswith("tavix"):
        return COLOURS["tavix"]
    return COLOURS["other"]


def draw(groups, machine):
    rows = sum(len(g[1]) for g in groups)
    height = 62 + rows * (BAR + GAP) + len(groups) * (20 + GROUP_GAP) + 28  # to the axis label
    plot = WIDTH - LEFT - 90
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{height}" '
           f'font-family="sans-serif" font-size="12">',
           f'<rect width="{WIDTH}" height="{height}" fill="white"/>',
           f'<text x="12" y="22" font-size="15" font-weight="bold">'
           f'Loading a PNG into a texture: time relative to bare libpng + glTexImage2D</text>',
           f'<text x="12" y="40" fill="#555">{html.escape(machine)}</text>']
    y = 62
    for image, loads in groups:
        out.append(f'<text x="12" y="{y + 12}" font-weight="bold">{html.escape(image)}</text>')
        y += 20
        for contender, ms, ratio in loads:
            w = min(ratio, SCALE_MAX) / SCALE_MAX * plot
            out.append(f'<text x="24" y="{y + BAR - 4}">{html.escape(contender)}</text>')
            out.append(f'<rect x="{LEFT}" y="{y}" width="{w:.1f}" height="{BAR}" '
                       f'fill="{colour(contender)}"/>')
            out.append(f'<text x="{LEFT + w + 6:.1f}" y="{y + BAR - 4}">'
                       f'{ratio:.2f} ({ms:.1f} ms)</text>')
            y += BAR + GAP
        y += GROUP_GAP
    # The floor's line and the axis.
    floor_x = LEFT + plot / SCALE_MAX
    out.append(f'<line x1="{floor_x:.1f}" y1="56" x2="{floor_x:.1f}" y2="{y - GROUP_GAP}" '
               f'stroke="#333" stroke-dasharray="4 3"/>')
    for tick in (0.0, 0.5, 1.0, 1.5, 2.0):
        x = LEFT + tick / SCALE_MAX * plot
        out.append(f'<text x="{x:.1f}" y="{y}" text-anchor="middle" fill="#555">{tick:.1f}</text>')
    out.append(f'<text x="{LEFT + plot / 2:.1f}" y="{y + 18}" text-anchor="middle" fill="#555">'
               f'time / floor (shorter is faster; the dashed line is the floor)</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source, target = sys.argv[1], sys.argv[2]
    groups = read_groups(source)
    if not groups:
        sys.exit(f"{source}: no bench_load table found")
    machine = ""
    with open(source, encoding="utf-8") as lines:
        for line in lines:
            if "cores, GL_RENDERER" in line or line.startswith("machine:"):
                machine = (machine + "; " if machine else "") + line.strip()
    with open(target, "w", encoding="utf-8") as svg:
        svg.write(draw(groups, machine))


if __name__ == "__main__":
    main()
