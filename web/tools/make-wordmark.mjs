// Draws the product word mark "quillora Vumo" (1197 x 144, RGBA) from simple strokes and
// writes it as a PNG. Run: node tools/make-wordmark.mjs [output.png]
import { writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';

const WIDTH = 1197;
const HEIGHT = 144;
const HALF = 7; // half the stroke width
const BASE = 112; // baseline
const MID = 82; // centre of the bowls
const X_TOP = 52; // top of the x-height
const ASC = 16; // top of ascenders
const DESC = 140; // bottom of descenders
const R = 30 - HALF; // bowl radius at the stroke centre
const DARK = [2, 6, 23];
const BRAND = [118, 70, 255];

const seg = (x1, y1, x2, y2) => ({ kind: 'seg', x1, y1, x2, y2 });
const arc = (cx, cy, r, from, to) => ({ kind: 'arc', cx, cy, r, from, to });
const dot = (cx, cy, r) => ({ kind: 'dot', cx, cy, r });
const stem = (x, top, bottom) => seg(x, top + HALF, x, bottom - HALF);

// Each glyph: its advance width and its strokes relative to its left edge.
const glyphs = {
  o: { w: 60, parts: () => [arc(30, MID, R, 0, 360)] },
  q: { w: 60, parts: () => [arc(30, MID, R, 0, 360), stem(53, X_TOP, DESC)] },
  a: { w: 60, parts: () => [arc(30, MID, R, 0, 360), stem(53, X_TOP, BASE)] },
  u: {
    w: 60,
    parts: () => [stem(7, X_TOP, MID + HALF), arc(30, MID, R, 0, 180), stem(53, X_TOP, BASE)],
  },
  i: { w: 14, parts: () => [stem(7, X_TOP, BASE), dot(7, 30, 8)] },
  l: { w: 14, parts: () => [stem(7, ASC, BASE)] },
  r: { w: 42, parts: () => [stem(7, X_TOP, BASE), arc(30, MID, R, 180, 285)] },
  m: {
    w: 88,
    parts: () => [
      stem(7, X_TOP, BASE),
      arc(25.5, 77, 18.5, 180, 360),
      stem(44, 77 - HALF, BASE),
      arc(62.5, 77, 18.5, 180, 360),
      stem(81, 77 - HALF, BASE),
    ],
  },
  V: { w: 80, parts: () => [seg(HALF, ASC + HALF, 40, BASE - HALF), seg(80 - HALF, ASC + HALF, 40, BASE - HALF)] },
  ' ': { w: 24, parts: () => [] },
};

const GAP = 20;

function layout(text, colour, x0, shapes) {
  let x = x0;
  for (const ch of text) {
    const glyph = glyphs[ch];
    for (const p of glyph.parts()) shapes.push({ ...shift(p, x), colour });
    x += glyph.w + GAP;
  }
  return x;
}

function shift(p, dx) {
  if (p.kind === 'seg') return { ...p, x1: p.x1 + dx, x2: p.x2 + dx };
  return { ...p, cx: p.cx + dx };
}

function textWidth(text) {
  return [...text].reduce((sum, ch) => sum + glyphs[ch].w + GAP, 0) - GAP;
}

function distToSeg(px, py, s) {
  const dx = s.x2 - s.x1;
  const dy = s.y2 - s.y1;
  const len2 = dx * dx + dy * dy;
  const t = len2 === 0 ? 0 : Math.max(0, Math.min(1, ((px - s.x1) * dx + (py - s.y1) * dy) / len2));
  return Math.hypot(px - (s.x1 + t * dx), py - (s.y1 + t * dy));
}

function angleIn(deg, from, to) {
  const a = ((deg % 360) + 360) % 360;
  return to - from >= 360 || (a >= from && a <= to) || (a + 360 >= from && a + 360 <= to);
}

function inside(px, py, p) {
  if (p.kind === 'seg') return distToSeg(px, py, p) <= HALF;
  if (p.kind === 'dot') return Math.hypot(px - p.cx, py - p.cy) <= p.r;
  const d = Math.hypot(px - p.cx, py - p.cy);
  // Canvas angles: 0 at the right, growing clockwise because y points down.
  const deg = (Math.atan2(py - p.cy, px - p.cx) * 180) / Math.PI;
  if (Math.abs(d - p.r) <= HALF && angleIn(deg, p.from, p.to)) return true;
  for (const end of [p.from, p.to]) {
    const ex = p.cx + p.r * Math.cos((end * Math.PI) / 180);
    const ey = p.cy + p.r * Math.sin((end * Math.PI) / 180);
    if (Math.hypot(px - ex, py - ey) <= HALF) return true;
  }
  return false;
}

function render(shapes) {
  const SS = 4;
  const rgba = Buffer.alloc(WIDTH * HEIGHT * 4);
  for (let y = 0; y < HEIGHT; y++) {
    for (let x = 0; x < WIDTH; x++) {
      const near = shapes.filter((s) => s.box[0] <= x + 1 && x <= s.box[2] && s.box[1] <= y + 1 && y <= s.box[3]);
      if (near.length === 0) continue;
      let hits = 0;
      let colour = DARK;
      for (let sy = 0; sy < SS; sy++) {
        for (let sx = 0; sx < SS; sx++) {
          const px = x + (sx + 0.5) / SS;
          const py = y + (sy + 0.5) / SS;
          const hit = near.find((s) => inside(px, py, s));
          if (hit) {
            hits++;
            colour = hit.colour;
          }
        }
      }
      const o = (y * WIDTH + x) * 4;
      rgba[o] = colour[0];
      rgba[o + 1] = colour[1];
      rgba[o + 2] = colour[2];
      rgba[o + 3] = Math.round((hits * 255) / (SS * SS));
    }
  }
  return rgba;
}

function boundingBox(p) {
  const m = HALF + 1;
  if (p.kind === 'seg') {
    return [Math.min(p.x1, p.x2) - m, Math.min(p.y1, p.y2) - m, Math.max(p.x1, p.x2) + m, Math.max(p.y1, p.y2) + m];
  }
  const r = p.r + m;
  return [p.cx - r, p.cy - r, p.cx + r, p.cy + r];
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

function encodePng(rgba) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(WIDTH, 0);
  ihdr.writeUInt32BE(HEIGHT, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  const raw = Buffer.alloc((WIDTH * 4 + 1) * HEIGHT);
  for (let y = 0; y < HEIGHT; y++) {
    rgba.copy(raw, y * (WIDTH * 4 + 1) + 1, y * WIDTH * 4, (y + 1) * WIDTH * 4);
  }
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return Buffer.concat([
    signature,
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const first = 'quillora';
const second = 'Vumo';
const total = textWidth(first) + glyphs[' '].w + 2 * GAP + textWidth(second);
const shapes = [];
const next = layout(first, DARK, Math.round((WIDTH - total) / 2), shapes);
layout(second, BRAND, next + glyphs[' '].w + GAP, shapes);
for (const s of shapes) s.box = boundingBox(s);

const out = process.argv[2] ?? new URL('../public/assets/logo/quillora-vumo.png', import.meta.url);
writeFileSync(out, encodePng(render(shapes)));
