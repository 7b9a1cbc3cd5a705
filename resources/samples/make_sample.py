#!/usr/bin/env python3
"""Draws resources/samples/sample.png: a textured, shaded orange blob with a
soft edge and a soft shadow, in front of a textured wall-and-table background.

Standard library only; the same output on every run.

    python3 resources/samples/make_sample.py [OUT]
"""

import math
import os
import struct
import sys
import zlib

WIDTH, HEIGHT = 640, 480


def lattice(ix, iy, seed):
    """A repeatable pseudo-random value in [0, 1) for a lattice point."""
    h = (ix * 374761393 + iy * 668265263 + seed * 2246822519) & 0xFFFFFFFF
    h = ((h ^ (h >> 13)) * 1274126177) & 0xFFFFFFFF
    h ^= h >> 16
    return (h & 0xFFFFFF) / float(1 << 24)


def value_noise(x, y, seed):
    ix, iy = math.floor(x), math.floor(y)
    fx, fy = x - ix, y - iy
    sx, sy = fx * fx * (3 - 2 * fx), fy * fy * (3 - 2 * fy)
    a = lattice(ix, iy, seed)
    b = lattice(ix + 1, iy, seed)
    c = lattice(ix, iy + 1, seed)
    d = lattice(ix + 1, iy + 1, seed)
    top = a + (b - a) * sx
    bottom = c + (d - c) * sx
    return top + (bottom - top) * sy


def fbm(x, y, seed, octaves):
    """Sum of octaves of value noise, roughly in [-1, 1]."""
    total, amplitude, norm = 0.0, 1.0, 0.0
    for o in range(octaves):
        total += amplitude * (value_noise(x, y, seed + 17 * o) * 2 - 1)
        norm += amplitude
        x, y, amplitude = x * 2.03, y * 2.03, amplitude * 0.5
    return total / norm


def smoothstep(e0, e1, v):
    t = min(1.0, max(0.0, (v - e0) / (e1 - e0)))
    return t * t * (3 - 2 * t)


def mix(a, b, t):
    return tuple(p + (q - p) * t for p, q in zip(a, b))


CX, CY, RADIUS = 330.0, 225.0, 130.0
LIGHT = (-0.45, -0.6, 0.66)


def blob_radius(angle):
    return RADIUS * (1 + 0.07 * math.sin(3 * angle + 0.5) + 0.04 * math.sin(5 * angle + 1.3))


def background(x, y):
    horizon = 335 + 6 * math.sin(x / 140.0)
    wall = mix((78, 96, 124), (128, 136, 146), y / horizon)
    wall_texture = 18 * fbm(x / 45.0, y / 45.0, 3, 4) + 5 * fbm(x / 4.0, y / 4.0, 9, 2)
    wall = tuple(c + wall_texture for c in wall)

    grain = math.sin(y * 0.22 + 5 * fbm(x / 90.0, y / 12.0, 21, 3))
    table = mix((150, 112, 74), (112, 80, 50), (y - horizon) / (HEIGHT - horizon))
    table = tuple(c + 12 * grain + 6 * fbm(x / 6.0, y / 3.0, 33, 2) for c in table)

    t = smoothstep(-2.5, 2.5, y - horizon)
    colour = mix(wall, table, t)

    # Soft shadow of the blob on the table and the wall.
    sx, sy = (x - (CX + 45)) / 150.0, (y - (CY + 150)) / 45.0
    shadow = 1 - 0.45 * (1 - smoothstep(0.55, 1.25, math.hypot(sx, sy)))
    # Vignette.
    vx, vy = (x - WIDTH / 2) / (WIDTH / 2), (y - HEIGHT / 2) / (HEIGHT / 2)
    vignette = 1 - 0.22 * (vx * vx + vy * vy)
    return tuple(c * shadow * vignette for c in colour)


def blob(x, y, dx, dy, distance, edge_radius):
    """Colour of the blob's surface at (x, y)."""
    r = min(1.0, distance / edge_radius)
    nz = math.sqrt(max(0.0, 1 - r * r))
    nx, ny = dx / edge_radius, dy / edge_radius
    diffuse = max(0.0, nx * LIGHT[0] + ny * LIGHT[1] + nz * LIGHT[2])
    # Specular highlight around the reflected light direction.
    hx, hy, hz = LIGHT[0], LIGHT[1], LIGHT[2] + 1
    hn = math.sqrt(hx * hx + hy * hy + hz * hz)
    specular = max(0.0, (nx * hx + ny * hy + nz * hz) / hn) ** 40

    base = (214, 96, 38)
    skin = 14 * fbm(x / 7.0, y / 7.0, 51, 3)
    spots = smoothstep(0.35, 0.6, fbm(x / 22.0, y / 22.0, 77, 3))
    base = mix(base, (160, 58, 30), 0.6 * spots)
    shade = 0.3 + 0.75 * diffuse
    return tuple(min(255.0, (c + skin) * shade + 130 * specular) for c in base)


def pixel(x, y):
    px, py = x + 0.5, y + 0.5
    dx, dy = px - CX, py - CY
    distance = math.hypot(dx, dy)
    back = background(px, py)
    if distance > RADIUS * 1.2:
        return back
    edge_radius = blob_radius(math.atan2(dy, dx))
    cover = 1 - smoothstep(-1.8, 1.8, distance - edge_radius)
    if cover <= 0:
        return back
    front = blob(px, py, dx, dy, distance, edge_radius)
    return mix(back, front, cover)


def sensor_noise(x, y, channel):
    return (lattice(x, y, 1000 + channel) - 0.5) * 4


def png_chunk(kind, data):
    chunk = kind + data
    return struct.pack(">I", len(data)) + chunk + struct.pack(">I", zlib.crc32(chunk) & 0xFFFFFFFF)


def paeth_filter(row, previous):
    """PNG filter type 4 over one row of RGB bytes."""
    out = bytearray(len(row) + 1)
    out[0] = 4
    for i, value in enumerate(row):
        a = row[i - 3] if i >= 3 else 0
        b = previous[i]
        c = previous[i - 3] if i >= 3 else 0
        p = a + b - c
        pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
        predictor = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
        out[i + 1] = (value - predictor) & 0xFF
    return out


def main():
    out_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "sample.png")
    raw = bytearray()
    previous = bytearray(WIDTH * 3)
    for y in range(HEIGHT):
        row = bytearray(WIDTH * 3)
        for x in range(WIDTH):
            colour = pixel(x, y)
            for channel in range(3):
                value = colour[channel] + sensor_noise(x, y, channel)
                row[3 * x + channel] = max(0, min(255, int(round(value))))
        raw += paeth_filter(row, previous)
        previous = row
    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0)
    png = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += png_chunk(b"IEND", b"")
    with open(out_path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
