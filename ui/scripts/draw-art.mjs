#!/usr/bin/env node
// Draws the page's pictures and game icons from code: skies, ridges, moons and emblems built from
// gradients and seeded noise. Writes PNG itself and makes WebP with cwebp (Debian package "webp").
//   node scripts/draw-art.mjs        (from ui/; writes into public/)
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { tmpdir } from "node:os";
import zlib from "node:zlib";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "public");

// ---- a float RGBA raster -------------------------------------------------------------------------
class Canvas {
  constructor(w, h) {
    this.w = w;
    this.h = h;
    this.px = new Float32Array(w * h * 4);
  }
  // Blends colour c = [r, g, b] (0..1) with coverage a at (x, y).
  blend(x, y, c, a) {
    if (a <= 0) return;
    const i = (y * this.w + x) * 4;
    const p = this.px;
    const inv = 1 - a;
    p[i] = p[i] * inv + c[0] * a;
    p[i + 1] = p[i + 1] * inv + c[1] * a;
    p[i + 2] = p[i + 2] * inv + c[2] * a;
    p[i + 3] = p[i + 3] * inv + a;
  }
  add(x, y, c, a) {
    const i = (y * this.w + x) * 4;
    this.px[i] += c[0] * a;
    this.px[i + 1] += c[1] * a;
    this.px[i + 2] += c[2] * a;
  }
  each(fn) {
    for (let y = 0; y < this.h; y++) for (let x = 0; x < this.w; x++) fn(x, y);
  }
  rgba8() {
    const out = Buffer.alloc(this.w * this.h * 4);
    for (let i = 0; i < out.length; i++) {
      const v = this.px[i];
      out[i] = Math.max(0, Math.min(255, Math.round(v * 255)));
    }
    return out;
  }
}

// ---- seeded noise --------------------------------------------------------------------------------
function rng(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
function noise2(seed) {
  const r = rng(seed);
  const perm = new Uint16Array(512);
  const p = [...Array(256).keys()];
  for (let i = 255; i > 0; i--) {
    const j = Math.floor(r() * (i + 1));
    [p[i], p[j]] = [p[j], p[i]];
  }
  for (let i = 0; i < 512; i++) perm[i] = p[i & 255];
  const val = new Float32Array(256).map(() => r());
  const fade = (t) => t * t * (3 - 2 * t);
  const at = (x, y) => val[perm[(perm[x & 255] + y) & 511] & 255];
  const n = (x, y) => {
    const xi = Math.floor(x), yi = Math.floor(y);
    const u = fade(x - xi), v = fade(y - yi);
    const a = at(xi, yi), b = at(xi + 1, yi), c = at(xi, yi + 1), d = at(xi + 1, yi + 1);
    return a + (b - a) * u + (c - a) * v + (a - b - c + d) * u * v;
  };
  return (x, y, oct = 5) => {
    let s = 0, amp = 0.5, f = 1, norm = 0;
    for (let o = 0; o < oct; o++) {
      s += amp * n(x * f, y * f);
      norm += amp;
      amp *= 0.5;
      f *= 2.03;
    }
    return s / norm;
  };
}

// ---- helpers -------------------------------------------------------------------------------------
const hex = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16) / 255);
const mix = (a, b, t) => a.map((v, i) => v + (b[i] - v) * t);
const clamp = (v, lo = 0, hi = 1) => Math.max(lo, Math.min(hi, v));
const smooth = (e0, e1, x) => {
  const t = clamp((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
};
function gradient(stops, t) {
  for (let i = 1; i < stops.length; i++)
    if (t <= stops[i][0]) return mix(stops[i - 1][1], stops[i][1], (t - stops[i - 1][0]) / (stops[i][0] - stops[i - 1][0]));
  return stops[stops.length - 1][1];
}

function sky(cv, stops, seed, haze = 0.06) {
  const n = noise2(seed);
  cv.each((x, y) => {
    const t = y / cv.h;
    const c = gradient(stops, t);
    const cloud = n(x / 420, y / 160, 5);
    cv.blend(x, y, mix(c, [1, 1, 1], haze * smooth(0.45, 0.8, cloud)), 1);
  });
}
function glow(cv, cx, cy, r, c, strength) {
  const x0 = Math.max(0, Math.floor(cx - r)), x1 = Math.min(cv.w - 1, Math.ceil(cx + r));
  const y0 = Math.max(0, Math.floor(cy - r)), y1 = Math.min(cv.h - 1, Math.ceil(cy + r));
  for (let y = y0; y <= y1; y++)
    for (let x = x0; x <= x1; x++) {
      const d = Math.hypot(x - cx, y - cy) / r;
      if (d < 1) cv.add(x, y, c, strength * (1 - d) ** 2.2);
    }
}
function disc(cv, cx, cy, r, c, seed) {
  const n = noise2(seed);
  for (let y = Math.floor(cy - r - 2); y <= cy + r + 2; y++)
    for (let x = Math.floor(cx - r - 2); x <= cx + r + 2; x++) {
      if (x < 0 || y < 0 || x >= cv.w || y >= cv.h) continue;
      const d = Math.hypot(x - cx, y - cy);
      const a = clamp(r + 0.5 - d);
      const shade = 0.82 + 0.18 * n(x / (r * 0.35), y / (r * 0.35), 4);
      cv.blend(x, y, c.map((v) => v * shade), a);
    }
}
function stars(cv, count, maxY, seed) {
  const r = rng(seed);
  for (let i = 0; i < count; i++) {
    const x = Math.floor(r() * cv.w), y = Math.floor(r() * maxY);
    const b = 0.25 + 0.75 * r() ** 3;
    cv.add(x, y, [1, 0.97, 0.9], b);
    if (b > 0.8 && x > 0 && y > 0 && x < cv.w - 1 && y < cv.h - 1)
      for (const [dx, dy] of [[1, 0], [-1, 0], [0, 1], [0, -1]]) cv.add(x + dx, y + dy, [1, 0.97, 0.9], b * 0.3);
  }
}
// A mountain ridge: everything under the noisy line at base height (fraction of height) gets colour c.
function ridge(cv, base, amp, scale, c, seed, fog = null) {
  const n = noise2(seed);
  for (let x = 0; x < cv.w; x++) {
    const v = n(x / scale, seed * 0.1, 6);
    const sharp = 1 - Math.abs(2 * n(x / (scale * 0.6), 7.3 + seed, 4) - 1);
    const top = cv.h * (base - amp * (0.6 * v + 0.4 * sharp));
    for (let y = Math.max(0, Math.floor(top)); y < cv.h; y++) {
      const a = clamp(y - top + 1);
      let col = c;
      if (fog) col = mix(c, fog, 0.55 * (1 - smooth(top, top + cv.h * 0.25, y)));
      cv.blend(x, y, col, a);
    }
  }
}
function mist(cv, y0, y1, c, strength, seed) {
  const n = noise2(seed);
  for (let y = Math.max(0, Math.floor(y0)); y < Math.min(cv.h, y1); y++)
    for (let x = 0; x < cv.w; x++) {
      const band = Math.sin(Math.PI * (y - y0) / (y1 - y0));
      cv.blend(x, y, c, strength * band * smooth(0.35, 0.75, n(x / 300, y / 60, 4)));
    }
}
function vignette(cv, k = 0.55) {
  cv.each((x, y) => {
    const dx = x / cv.w - 0.5, dy = y / cv.h - 0.5;
    const v = 1 - k * smooth(0.25, 0.75, Math.hypot(dx, dy) * 1.3);
    const i = (y * cv.w + x) * 4;
    cv.px[i] *= v;
    cv.px[i + 1] *= v;
    cv.px[i + 2] *= v;
  });
}

// ---- output --------------------------------------------------------------------------------------
function png(cv) {
  const raw = cv.rgba8();
  const rows = Buffer.alloc((cv.w * 4 + 1) * cv.h);
  for (let y = 0; y < cv.h; y++) raw.copy(rows, y * (cv.w * 4 + 1) + 1, y * cv.w * 4, (y + 1) * cv.w * 4);
  const crcTable = new Uint32Array(256).map((_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 255] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type), data]);
    const c = Buffer.alloc(4);
    c.writeUInt32BE(crc(td));
    return Buffer.concat([len, td, c]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(cv.w, 0);
  ihdr.writeUInt32BE(cv.h, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", zlib.deflateSync(rows, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}
function save(path, data) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, data);
  console.log("wrote", path, data.length);
}
function webp(path, cv, quality, extended = false) {
  const tmp = join(tmpdir(), `orv-art-${process.pid}.png`);
  writeFileSync(tmp, png(cv));
  mkdirSync(dirname(path), { recursive: true });
  // Keeping the (opaque) alpha plane gives the extended file layout.
  const args = ["-quiet", "-q", String(quality), "-m", "6", ...(extended ? ["-exact", "-alpha_q", "100"] : ["-noalpha"]), tmp, "-o", path];
  execFileSync("cwebp", args);
  rmSync(tmp);
  console.log("wrote", path);
}

// ---- pictures ------------------------------------------------------------------------------------
function backdrop() {
  const cv = new Canvas(1536, 2000);
  sky(cv, [[0, hex("#0b0d18")], [0.35, hex("#1b2140")], [0.62, hex("#4a3a5c")], [0.75, hex("#b0705a")], [1, hex("#2a1c24")]], 11);
  stars(cv, 1400, 900, 12);
  glow(cv, 520, 760, 700, [0.8, 0.6, 0.55], 0.35);
  disc(cv, 520, 760, 120, hex("#f1e3cf"), 13);
  glow(cv, 520, 760, 260, [1, 0.92, 0.8], 0.35);
  ridge(cv, 0.7, 0.2, 520, hex("#2b2540"), 14, hex("#7a5a6a"));
  mist(cv, 1250, 1500, hex("#8a6b78"), 0.35, 15);
  ridge(cv, 0.8, 0.16, 360, hex("#1a1628"), 16, hex("#4a3a50"));
  mist(cv, 1500, 1750, hex("#3a2c40"), 0.4, 17);
  ridge(cv, 0.9, 0.12, 240, hex("#0e0b14"), 18);
  vignette(cv, 0.35);
  webp(join(root, "images/backdrop.webp"), cv, 80);
}

function newsArena() {
  const cv = new Canvas(2600, 1425);
  sky(cv, [[0, hex("#1a0f12")], [0.5, hex("#5a2420")], [0.72, hex("#c8643a")], [1, hex("#2a1410")]], 21, 0.09);
  glow(cv, 1300, 980, 1100, [1, 0.55, 0.3], 0.4);
  // The arena: a wide ring of pillars on a low wall.
  const wallTop = 960;
  for (let i = 0; i < 34; i++) {
    const a = (i / 33) * Math.PI;
    const x = 1300 - Math.cos(a) * 1050;
    const depth = Math.sin(a);
    const h = 260 + 120 * (1 - depth);
    const w = 34 + 20 * (1 - depth);
    const top = wallTop - h;
    for (let y = Math.floor(top); y < wallTop + 20; y++)
      for (let xx = Math.floor(x - w / 2); xx < x + w / 2; xx++) if (xx >= 0 && xx < cv.w) cv.blend(xx, y, hex("#1c0e0c"), 0.92);
  }
  for (let y = wallTop; y < cv.h; y++) for (let x = 0; x < cv.w; x++) cv.blend(x, y, mix(hex("#24120e"), hex("#0d0706"), (y - wallTop) / (cv.h - wallTop)), 1);
  mist(cv, 900, 1100, hex("#d08050"), 0.3, 22);
  stars(cv, 300, 500, 23);
  vignette(cv);
  webp(join(root, "images/news/arena.webp"), cv, 90, true);
}

function newsTransfer() {
  const cv = new Canvas(2600, 1425);
  sky(cv, [[0, hex("#070b16")], [0.5, hex("#10203a")], [1, hex("#0a1220")]], 31, 0.05);
  stars(cv, 2600, 1425, 32);
  glow(cv, 760, 700, 600, [0.4, 0.6, 1], 0.35);
  disc(cv, 760, 700, 230, hex("#6f8fc8"), 33);
  glow(cv, 1900, 560, 420, [0.9, 0.7, 0.5], 0.3);
  disc(cv, 1900, 560, 150, hex("#d6a673"), 34);
  // A bright arc carried from one world to the other.
  for (let t = 0; t <= 1; t += 0.0005) {
    const x = 760 + (1900 - 760) * t;
    const y = 700 + (560 - 700) * t - Math.sin(Math.PI * t) * 420;
    glow(cv, x, y, 26, [0.75, 0.85, 1], 0.05);
  }
  ridge(cv, 0.97, 0.1, 420, hex("#05070d"), 35);
  vignette(cv);
  webp(join(root, "images/news/transfer.webp"), cv, 90, true);
}

function newsVoidstorm() {
  const cv = new Canvas(2600, 1425);
  const n = noise2(41);
  const cx = 1450, cy = 560;
  cv.each((x, y) => {
    const dx = x - cx, dy = (y - cy) * 1.6;
    const r = Math.hypot(dx, dy);
    const ang = Math.atan2(dy, dx) + r / 380;
    const swirl = n(Math.cos(ang) * 3 + r / 500, Math.sin(ang) * 3 + r / 500, 6);
    const base = mix(hex("#0a0614"), hex("#3a1a5e"), smooth(0.35, 0.8, swirl));
    const core = smooth(420, 0, r);
    cv.blend(x, y, mix(base, hex("#c9a0ff"), core * 0.55), 1);
  });
  // Lightning: a few jagged bolts falling from the eye of the storm.
  const r = rng(42);
  for (let b = 0; b < 4; b++) {
    let x = cx + (r() - 0.5) * 500, y = cy + 120;
    while (y < cv.h - 120) {
      const nx = x + (r() - 0.5) * 90, ny = y + 30 + r() * 40;
      for (let t = 0; t <= 1; t += 0.05) glow(cv, x + (nx - x) * t, y + (ny - y) * t, 12, [0.85, 0.75, 1], 0.35);
      x = nx;
      y = ny;
    }
  }
  ridge(cv, 0.95, 0.14, 300, hex("#06040a"), 43);
  vignette(cv);
  webp(join(root, "images/news/voidstorm.webp"), cv, 90, true);
}

// ---- emblems -------------------------------------------------------------------------------------
// A rounded badge with a picture inside; `scene(x, y)` gives the colour of a point in 0..1 units.
function emblem(size, ring, scene) {
  const cv = new Canvas(size, size);
  const r = size * 0.46, c = size / 2, corner = size * 0.22;
  cv.each((x, y) => {
    // Distance to a rounded square, negative inside.
    const qx = Math.abs(x + 0.5 - c) - (r - corner), qy = Math.abs(y + 0.5 - c) - (r - corner);
    const d = Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - corner;
    const a = clamp(0.5 - d);
    if (a <= 0) return;
    const u = (x + 0.5) / size, v = (y + 0.5) / size;
    const edge = clamp(-d / (size * 0.035));
    const col = edge < 1 ? mix(ring, scene(u, v), smooth(0.6, 1, edge)) : scene(u, v);
    cv.blend(x, y, col, a);
  });
  return cv;
}

function duskfallIcon() {
  const n = noise2(51);
  return emblem(176, hex("#c9a86a"), (u, v) => {
    let c = gradient([[0, hex("#1c2040")], [0.55, hex("#7a4a6a")], [0.7, hex("#e09a5a")], [1, hex("#2a1c24")]], v);
    const sun = Math.hypot(u - 0.5, v - 0.62);
    c = mix(c, hex("#ffe2b0"), smooth(0.16, 0.13, sun));
    c = c.map((x) => x + 0.25 * smooth(0.35, 0.1, sun));
    const ridgeTop = 0.7 - 0.16 * n(u * 4, 1, 4) - 0.08 * (1 - Math.abs(2 * u - 1));
    if (v > ridgeTop) c = mix(hex("#140f1c"), hex("#2a2038"), clamp((v - ridgeTop) * 3));
    return c;
  });
}
function mopIcon() {
  const n = noise2(61);
  return emblem(176, hex("#7fbf9a"), (u, v) => {
    let c = gradient([[0, hex("#0f2a26")], [0.6, hex("#2f6f5a")], [1, hex("#12201c")]], v);
    // Tall stone pillars in mist.
    for (const [px, w, top] of [[0.3, 0.1, 0.38], [0.52, 0.13, 0.26], [0.74, 0.09, 0.46]]) {
      const edge = w * (0.8 + 0.2 * n(v * 8, px * 10, 3));
      if (Math.abs(u - px) < edge / 2 && v > top) c = mix(hex("#0c1a16"), hex("#1f3d33"), clamp((u - px + edge / 2) / edge));
    }
    return mix(c, hex("#cfe8dc"), 0.35 * smooth(0.55, 0.9, v) * smooth(0.4, 0.7, n(u * 5, v * 3, 4)));
  });
}
function rimefallIcon() {
  return emblem(290, hex("#a8d4f0"), (u, v) => {
    let c = gradient([[0, hex("#0b1830")], [1, hex("#1e4a70")]], v);
    // A six-armed frost star.
    const dx = u - 0.5, dy = v - 0.5;
    const r = Math.hypot(dx, dy), a = Math.atan2(dy, dx);
    const arm = Math.abs(Math.cos(3 * a));
    const body = smooth(0.36, 0.3, r) * smooth(0.86, 0.97, arm);
    const branch = smooth(0.24, 0.2, r) * smooth(0.5, 0.7, Math.abs(Math.cos(6 * a + r * 20)));
    c = mix(c, hex("#e8f6ff"), clamp(body + 0.6 * branch));
    return c.map((x) => x + 0.22 * smooth(0.25, 0, r));
  });
}

backdrop();
newsArena();
newsTransfer();
newsVoidstorm();
const dusk = png(duskfallIcon());
save(join(root, "icons/duskfall.png"), dusk);
save(join(root, "icons/mop.png"), png(mopIcon()));
save(join(root, "icons/rimefall.png"), png(rimefallIcon()));
save(
  join(root, "icons/duskfall.svg"),
  Buffer.from(
    `<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 176 176" width="176" height="176" role="img" aria-label="Duskfall">` +
      `<title>Duskfall</title><image width="176" height="176" href="data:image/png;base64,${dusk.toString("base64")}"/></svg>\n`,
  ),
);
