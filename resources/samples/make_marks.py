import math, struct, zlib, sys
W, H = 640, 480
CX, CY, RADIUS = 330.0, 225.0, 130.0
def blob_radius(a): return RADIUS * (1 + 0.07 * math.sin(3 * a + 0.5) + 0.04 * math.sin(5 * a + 1.3))
band = float(sys.argv[2]) if len(sys.argv) > 2 else 8.0
rows = []
for y in range(H):
    row = bytearray([0])
    for x in range(W):
        dx, dy = x + 0.5 - CX, y + 0.5 - CY
        e = math.hypot(dx, dy) - blob_radius(math.atan2(dy, dx))
        c = (255, 255, 255) if e < -band else (0, 0, 0) if e > band else (200, 40, 40)
        row += bytes(c)
    rows.append(bytes(row))
def chunk(k, d): return struct.pack(">I", len(d)) + k + d + struct.pack(">I", zlib.crc32(k + d) & 0xffffffff)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
