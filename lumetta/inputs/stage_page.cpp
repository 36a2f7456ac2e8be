/*
 * Builds the HTML page with which a browser shows the same picture, captions and effects as the
 * stage window. Two constant texts, the head and the script, enclose a short run of JavaScript
 * constants written at each call: the token, the fallback colour, the canvas sizes and the effect
 * and caption figures. In the browser the script opens the event channel, and each message drives
 * the image, caption, effect and sound functions, which share one stage element and one set of
 * timers. The constants must precede the script, because it reads them while it loads. No state is
 * kept on the C++ side between calls.
 */
#include "inputs/stage_page.h"

#include "common/palette.h"
#include "inputs/remote_page.h"
#include "show/caption_fit.h"
#include "show/effect_timing.h"

namespace lumetta {

namespace {

// Nothing from outside the service may load: the policy allows this page's own script and
// style, and images, sounds and the event channel from where the page came from.
constexpr std::string_view PAGE_HEAD = R"(<!DOCTYPE html>
<html lang="zh-Hant">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src 'self'; media-src 'self'; connect-src 'self'">
<title>Lumetta Stage</title>
<style>
html,body{margin:0;padding:0;width:100%;height:100%;overflow:hidden;background:transparent}
#stage{position:absolute;left:0;top:0;overflow:hidden;transform-origin:0 0;pointer-events:none;user-select:none}
#content{position:absolute;left:0;top:0;width:100%;height:100%}
#stage img{position:absolute;z-index:1;display:block;max-width:none;max-height:none;image-orientation:none;transform-origin:50% 50%}
#effects{position:absolute;left:0;top:0;width:100%;height:100%;z-index:2}
#effects>*{position:absolute;box-sizing:border-box;margin:0}
.caption{position:absolute;z-index:3;margin:0;padding:0;text-align:center;white-space:pre;font-weight:700}
</style>
</head>
<body data-conn="connecting">
<div id="stage"><div id="content"><div id="effects"></div></div></div>
<script>
)";

// The stage's layout, as the stage window computes it (stage_logic): an image fitted whole
// into the canvas and centred, whole pixels cut as the stage cuts them; a caption in the
// stage's fonts, fitted to the canvas by the stage's own rule (caption_fit, with its figures
// in CAPTION): its size, its room and its line breaks; centred across and on its place,
// over its shadow down and right. As the stage's toolkit sets text, a point is 4/3 of a
// pixel, the size is rounded to whole pixels, and each line is the font's ascent and descent
// rounded up.
// What arrives is read defensively: a field of the wrong kind counts as absent.
constexpr std::string_view PAGE_SCRIPT = R"JS(
const params = new URLSearchParams(location.search);
function side(name, fallback) {
  const v = params.get(name);
  if (v === null || !/^[0-9]{1,5}$/.test(v)) return fallback;
  const n = Number(v);
  return n >= MIN_SIDE && n <= MAX_SIDE ? n : fallback;
}
const W = side('w', DEFAULT_W), H = side('h', DEFAULT_H);
const withSound = params.get('audio') === '1';
const auth = 'token=' + encodeURIComponent(token);
const OPEN_WAIT_MS = 10000, FETCH_WAIT_MS = 8000, BACKOFF_MAX_MS = 30000, MAX_SOUNDS = 32;
const CAPTION_FONT = CAPTION.families.map((f) => '"' + f + '"').join(',') + ',sans-serif';
const stage = document.getElementById('stage');
const content = document.getElementById('content');
const effectLayer = document.getElementById('effects');
stage.style.width = W + 'px';
stage.style.height = H + 'px';

const str = (v) => typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '';
const usable = (n) => Math.max(2, n);

// The canvas scaled whole into the viewport, centred.
let scale = 1;
function fitView() {
  const vw = document.documentElement.clientWidth, vh = document.documentElement.clientHeight;
  scale = Math.min(vw / W, vh / H);
  if (!(scale > 0)) scale = 1;
  stage.style.transform = 'translate(' + (vw - W * scale) / 2 + 'px,' + (vh - H * scale) / 2 + 'px) scale(' + scale + ')';
}
addEventListener('resize', fitView);
fitView();

function fitSize(iw, ih) {
  if (!(iw > 0 && ih > 0)) return [1, 1];
  const ratio = Math.min(usable(W) / iw, usable(H) / ih);
  const cut = (n) => {
    const v = Math.trunc(n * ratio);
    return !(v >= 1) ? 1 : v > 1e6 ? 1e6 : v;
  };
  return [cut(iw), cut(ih)];
}

function colourOf(hex, alpha) {
  const c = typeof hex === 'string' && /^#[0-9a-fA-F]{6}$/.test(hex) ? hex : ACCENT;
  const a = Number.isInteger(alpha) && alpha >= 0 && alpha <= 255 ? alpha : 255;
  const n = parseInt(c.slice(1), 16);
  return 'rgba(' + (n >> 16) + ',' + ((n >> 8) & 255) + ',' + (n & 255) + ',' + a / 255 + ')';
}

function mediaUrl(id, kind, n) {
  return '/media/' + encodeURIComponent(id) + '/' + kind + '?' + auth + '&n=' + n;
}

// The image: the one on show stays until the next is decoded, so a replacement never shows
// a blank frame between them.
let imageEl = null, imageOwner = null, imageGen = 0;
// When each firing first showed: its arrival and the frame that drew it, as the time since
// the epoch in ms (the last 256, read by the latency bench).
const shownLog = [];
function logShown(kind, arrived) {
  requestAnimationFrame(() => {
    shownLog.push([kind, performance.timeOrigin + arrived, performance.timeOrigin + performance.now()]);
    if (shownLog.length > 256) shownLog.shift();
  });
}

function setImage(id, arrived) {
  imageOwner = id;
  const gen = ++imageGen;
  const img = new Image();
  img.alt = '';
  img.src = mediaUrl(id, 'image', gen);
  img.decode().then(() => {
    if (gen !== imageGen) return;
    const [w, h] = fitSize(img.naturalWidth, img.naturalHeight);
    img.style.width = w + 'px';
    img.style.height = h + 'px';
    img.style.left = Math.floor(usable(W) / 2) - Math.floor(w / 2) + 'px';
    img.style.top = Math.floor(usable(H) / 2) - Math.floor(h / 2) + 'px';
    if (imageEl) imageEl.remove();
    imageEl = img;
    applyMedia();
    content.append(img);
    logShown('image', arrived);
  }, () => {
    if (gen === imageGen) dropImage();
  });
}
function dropImage() {
  ++imageGen;
  imageOwner = null;
  if (imageEl) imageEl.remove();
  imageEl = null;
  media.scale = 1;
  media.angle = 0;
}
// Gone by the next frame, unless another image is on its way by then.
function endImage(id) {
  if (imageOwner !== id) return;
  imageOwner = null;
  const gen = ++imageGen;
  requestAnimationFrame(() => {
    if (gen === imageGen) dropImage();
  });
}

// The caption font's ascent and descent per pixel of its size, read from the font at a
// size large enough to make the rounding of the figures negligible; from a line of text
// where the browser does not give the figures.
let lineFactor = 0;
function captionLineFactor() {
  if (lineFactor > 0) return lineFactor;
  const SIZE = 4096;
  const context = document.createElement('canvas').getContext('2d');
  context.font = '700 ' + SIZE + 'px ' + CAPTION_FONT;
  const m = context.measureText('字');
  const f = (m.fontBoundingBoxAscent + m.fontBoundingBoxDescent) / SIZE;
  if (f > 0.5 && f < 4) return (lineFactor = f);
  const probe = document.createElement('div');
  probe.style.cssText = 'position:absolute;visibility:hidden;white-space:pre;font-weight:700;line-height:normal';
  probe.style.fontFamily = CAPTION_FONT;
  probe.style.fontSize = SIZE + 'px';
  probe.textContent = '字';
  document.body.append(probe);
  lineFactor = probe.getBoundingClientRect().height / SIZE;
  probe.remove();
  return lineFactor;
}

// The stage's caption rule (caption_fit), step for step: the largest size up to the cue's at
// which every line fits the wrap width and all of them the room between the caption's place
// and the nearer edge; lines break between CJK characters and at spaces, a word only when it
// alone is wider than a line; no line starts with closing or ends with opening punctuation;
// one character alone on a paragraph's last line takes the last piece above with it; what
// does not fit at the smallest size is cut, its last line ending in the ellipsis.
const PARAGRAPH_BREAK = /^[\n\r\v\f\u0085\u2028\u2029]/;
const NO_BREAK_SPACE = /^[\u00A0\u2007\u202F]/;
const BREAK_SPACE = /^[\t\p{Zs}]/u;
const CJK = /^[\p{sc=Han}\p{sc=Hiragana}\p{sc=Katakana}\p{sc=Hangul}\p{sc=Bopomofo}]/u;
const OPENING = /^[\p{Ps}\p{Pi}]/u, CLOSING = /^[\p{Pe}\p{Pf}\p{Po}]/u;
const K_SPACE = 0, K_CJK = 1, K_OPEN = 2, K_CLOSE = 3, K_OTHER = 4;
const graphemeSegmenter = new Intl.Segmenter(undefined, {granularity: 'grapheme'});
function kindOf(g) {
  if (BREAK_SPACE.test(g) && !NO_BREAK_SPACE.test(g)) return K_SPACE;
  if (CJK.test(g)) return K_CJK;
  if (OPENING.test(g)) return K_OPEN;
  if (CLOSING.test(g)) return K_CLOSE;
  return K_OTHER;
}
const mayBreak = (before, after) => (before === K_CJK || after === K_CJK) && after !== K_CLOSE && before !== K_OPEN;
const captionPoints = (v) => Number.isFinite(v) ? Math.min(CAPTION.max_points, Math.max(CAPTION.min_points, Math.trunc(v))) : CAPTION.default_points;

function prepareCaption(text) {
  let t = text, cut = false;
  if (t.length > CAPTION.max_characters) {
    let keep = CAPTION.max_characters;
    const c = t.charCodeAt(keep - 1);
    if (c >= 0xD800 && c <= 0xDBFF) --keep;
    t = t.slice(0, keep) + CAPTION.ellipsis;
    cut = true;
  }
  t = t.replace(/\t/g, ' ');
  const graphemes = [], paragraphs = [[]];
  let pieces = paragraphs[0], spacesFrom = -1, open = false;
  for (const {segment, index} of graphemeSegmenter.segment(t)) {
    if (PARAGRAPH_BREAK.test(segment)) {
      pieces = [];
      paragraphs.push(pieces);
      spacesFrom = -1;
      open = false;
      continue;
    }
    const i = graphemes.length, kind = kindOf(segment);
    graphemes.push({begin: index, end: index + segment.length, kind});
    if (kind === K_SPACE) {
      open = false;
      if (spacesFrom < 0) spacesFrom = i;
      continue;
    }
    if (open && !mayBreak(graphemes[i - 1].kind, kind)) {
      pieces[pieces.length - 1].last = i + 1;
      continue;
    }
    const piece = {spaces: i, first: i, last: i + 1};
    if (spacesFrom >= 0) {
      piece.spaces = spacesFrom;
      if (pieces.length === 0) piece.first = spacesFrom;  // spaces that begin a paragraph are drawn
    }
    pieces.push(piece);
    spacesFrom = -1;
    open = true;
  }
  return {text: t, graphemes, paragraphs, cut};
}

function captionSetter(p, measure, max) {
  const width = (first, last, points) => {
    if (first >= last) return 0;
    const w = measure.width(p.text.slice(p.graphemes[first].begin, p.graphemes[last - 1].end), points);
    return Number.isFinite(w) && w > 0 ? w : 0;
  };
  const keepLastCompany = (lines) => {
    if (lines.length < 2) return;
    const last = lines[lines.length - 1], above = lines[lines.length - 2];
    if (last.units.length !== 1 || last.units[0].last - last.units[0].first !== 1 || above.units.length < 2) return;
    const moved = above.units[above.units.length - 1];
    const w = moved.width + last.units[0].space + last.width;
    if (w > max) return;
    above.units.pop();
    above.width -= moved.width + moved.space;
    last.units.unshift(moved);
    last.width = w;
  };
  const layOut = (points, limit) => {
    const out = {lines: [], overflow: false, tooWide: false};
    for (const paragraph of p.paragraphs) {
      const lines = [];
      let line = {units: [], width: 0};
      const push = () => {
        if (out.lines.length + lines.length >= limit) {
          out.overflow = true;
          return false;
        }
        lines.push(line);
        line = {units: [], width: 0};
        return true;
      };
      const giveUp = () => {
        out.lines.push(...lines);
        return out;
      };
      for (const piece of paragraph) {
        const w = width(piece.first, piece.last, points), sw = width(piece.spaces, piece.first, points);
        if (line.units.length > 0 && line.width + sw + w <= max) {
          line.units.push({first: piece.first, last: piece.last, width: w, space: sw});
          line.width += sw + w;
          continue;
        }
        if (line.units.length > 0 && !push()) return giveUp();
        if (w <= max) {
          line.units.push({first: piece.first, last: piece.last, width: w, space: sw});
          line.width = w;
          continue;
        }
        for (let g = piece.first; g < piece.last; ++g) {
          const gw = width(g, g + 1, points);
          if (line.units.length > 0 && line.width + gw > max && !push()) return giveUp();
          line.units.push({first: g, last: g + 1, width: gw, space: g === piece.first ? sw : 0});
          line.width += gw;
        }
      }
      if (!push()) return giveUp();
      keepLastCompany(lines);
      for (const l of lines) {
        if (l.width > max) out.tooWide = true;
        out.lines.push(l);
      }
    }
    return out;
  };
  const slice = (first, last) => p.text.slice(p.graphemes[first].begin, p.graphemes[last - 1].end);
  const text = (line) => line.units.length === 0 ? '' : slice(line.units[0].first, line.units[line.units.length - 1].last);
  const cutLine = (line, points) => {
    if (line.units.length === 0) return CAPTION.ellipsis;
    const first = line.units[0].first;
    let last = line.units[line.units.length - 1].last, w = line.width;
    const mark = measure.width(CAPTION.ellipsis, points);
    while (last > first && w + (Number.isFinite(mark) ? mark : 0) > max) {
      w -= width(last - 1, last, points);
      --last;
    }
    while (last > first && p.graphemes[last - 1].kind === K_SPACE) --last;
    return last === first ? CAPTION.ellipsis : slice(first, last) + CAPTION.ellipsis;
  };
  return {layOut, text, cutLine};
}

// measure: {width(text, points), lineHeight(points)}, as the page or a check sets text.
function fitCaption(text, points, spaceWidth, spaceHeight, measure) {
  const p = prepareCaption(text);
  const setter = captionSetter(p, measure, spaceWidth);
  const lineLimit = (size) => {
    const h = measure.lineHeight(size);
    if (!(h > 0) || !Number.isFinite(h)) return CAPTION.max_lines;
    const n = Math.floor(spaceHeight / h);
    if (!(n >= 0)) return 0;
    return n >= CAPTION.max_lines ? CAPTION.max_lines : n;
  };
  let layout = null;
  const fits = (size) => {
    const limit = lineLimit(size);
    if (limit < 1) return false;
    const tried = setter.layOut(size, limit);
    if (tried.overflow || tried.tooWide) return false;
    layout = tried;
    return true;
  };
  let top = captionPoints(points), chosen;
  if (fits(top)) {
    chosen = top;
  } else if (fits(CAPTION.fit_min_points)) {
    let low = CAPTION.fit_min_points;
    while (top - low > 1) {
      const mid = low + Math.floor((top - low) / 2);
      if (fits(mid)) low = mid;
      else top = mid;
    }
    chosen = low;
  } else {
    chosen = CAPTION.fit_min_points;
    layout = setter.layOut(chosen, Math.max(1, lineLimit(chosen)));
  }
  const lines = layout.lines.map(setter.text);
  let cut = p.cut;
  if (layout.overflow && layout.lines.length > 0) {
    lines[lines.length - 1] = setter.cutLine(layout.lines[layout.lines.length - 1], chosen);
    cut = true;
  }
  if (lines.length === 0) lines.push('');
  return {points: chosen, lines, cut};
}

// The page's own setting of caption text, as the stage's toolkit sets it.
const captionPixels = (points) => Math.round(points * 4 / 3);
const measureContext = document.createElement('canvas').getContext('2d');
let measuredPoints = 0;
const captionMeasure = {
  width(text, points) {
    if (measuredPoints !== points) {
      measureContext.font = '700 ' + captionPixels(points) + 'px ' + CAPTION_FONT;
      measuredPoints = points;
    }
    return measureContext.measureText(text).width;
  },
  lineHeight: (points) => Math.ceil(captionPixels(points) * captionLineFactor()),
};

let captionEl = null, captionOwner = null;
function setCaption(id, c, colour, arrived) {
  dropCaption();
  const text = str(c.text);
  if (text.trim() === '') return;
  const position = str(c.position);
  const ratio = Object.hasOwn(CAPTION.y, position) ? CAPTION.y[position] : CAPTION.y.bottom;
  const h = usable(H), y = ratio * h;
  const wrap = Math.max(CAPTION.min_wrap, usable(W) - 2 * CAPTION.side_margin);
  const room = Math.max(0, 2 * (Math.min(y, h - y) - CAPTION.edge_margin));
  const fit = fitCaption(text, c.points, wrap, room, captionMeasure);
  const el = document.createElement('div');
  el.className = 'caption';
  el.textContent = fit.lines.join('\n');
  el.style.color = colour;
  el.style.fontFamily = CAPTION_FONT;
  el.style.fontSize = captionPixels(fit.points) + 'px';
  el.style.lineHeight = captionMeasure.lineHeight(fit.points) + 'px';
  el.style.textShadow = CAPTION.shadow + 'px ' + CAPTION.shadow + 'px 0 #000';
  el.style.width = wrap + 'px';
  el.style.left = Math.floor(usable(W) / 2) - wrap / 2 + 'px';
  el.style.top = '0px';
  content.append(el);
  const height = el.getBoundingClientRect().height / scale;
  el.style.top = y - height / 2 + 'px';
  captionEl = el;
  logShown('caption', arrived);
  captionOwner = id;
}
function dropCaption() {
  if (captionEl) captionEl.remove();
  captionEl = null;
  captionOwner = null;
}

// Effects, stepped as the stage steps them, from the stage's own figures (EFFECTS): the same
// times, sizes and colours. A firing's effects are drawn in its order, over the picture and
// under the caption. Places that the stage draws at random (shake, confetti) are drawn here
// at random too.
const MAX_EFFECTS = 16, MAX_EFFECT_TIMERS = 4096;
const media = {scale: 1, angle: 0};
const effectTimers = new Set();
function applyMedia() {
  if (imageEl) imageEl.style.transform = media.angle === 0 && media.scale === 1 ? '' : 'rotate(' + media.angle + 'deg) scale(' + media.scale + ')';
}
function effectAfter(ms, fn) {
  if (effectTimers.size >= MAX_EFFECT_TIMERS) return;
  const t = setTimeout(() => {
    effectTimers.delete(t);
    fn();
  }, ms);
  effectTimers.add(t);
}
function stopEffects() {
  for (const t of effectTimers) clearTimeout(t);
  effectTimers.clear();
  effectLayer.replaceChildren();
  content.style.opacity = '';
  content.style.transform = '';
  media.scale = 1;
  media.angle = 0;
  applyMedia();
}
function effectItem(kind) {
  const el = document.createElement('div');
  el.className = 'fx ' + kind;
  effectLayer.append(el);
  return el;
}
const randomInt = (low, high) => low + Math.floor(Math.random() * (high - low + 1));
const randomReal = (low, high) => low + Math.random() * (high - low);
const half = (n) => Math.floor(n / 2);

function flashEffect(colour) {
  const f = EFFECTS.flash;
  const el = effectItem('flash');
  el.style.cssText = 'left:0;top:0;width:' + usable(W) + 'px;height:' + usable(H) + 'px;background:' + colour;
  for (let i = 0; i < f.steps; ++i) {
    const visible = i % 2 === 0 && i * f.step_ms < f.end_ms;
    effectAfter(i * f.step_ms, () => { el.style.visibility = visible ? 'visible' : 'hidden'; });
  }
  effectAfter(f.end_ms, () => el.remove());
}

function shakeEffect() {
  const f = EFFECTS.shake;
  for (let i = 0; i < f.steps; ++i) {
    const dx = randomInt(-f.dx, f.dx), dy = randomInt(-f.dy, f.dy);
    effectAfter(i * f.step_ms, () => { content.style.transform = 'translate(' + dx + 'px,' + dy + 'px)'; });
  }
  effectAfter(f.end_ms, () => { content.style.transform = ''; });
}

// A ring of the pen's width centred on the circle of radius r, as the stage strokes it.
function placeRing(el, r, line) {
  const cx = half(usable(W)), cy = half(usable(H)), outer = 2 * r + line;
  el.style.left = cx - r - line / 2 + 'px';
  el.style.top = cy - r - line / 2 + 'px';
  el.style.width = el.style.height = outer + 'px';
}
function pulseEffect(colour) {
  const f = EFFECTS.pulse;
  const w = usable(W), h = usable(H);
  const maxRadius = Math.trunc(Math.sqrt(w * w + h * h) / 2);
  const el = effectItem('pulse');
  el.style.border = f.line + 'px solid ' + colour;
  el.style.borderRadius = '50%';
  placeRing(el, 0, f.line);
  for (let i = 0; i < f.steps; ++i) {
    const r = Math.trunc(maxRadius * i / (f.steps - 1));
    effectAfter(i * f.step_ms, () => placeRing(el, r, f.line));
  }
  effectAfter(f.end_ms, () => el.remove());
}

function zoomEffect(zoomIn, colour, hasImage) {
  if (!hasImage) return pulseEffect(colour);
  const f = EFFECTS.zoom, series = zoomIn ? f.in : f.out;
  series.forEach((value, i) => effectAfter(i * f.step_ms, () => {
    media.scale = value;
    applyMedia();
  }));
}

function rotateEffect(colour, hasImage) {
  if (hasImage) {
    const f = EFFECTS.rotate;
    for (let i = 0; i < f.steps; ++i) {
      const angle = f.degrees * i;
      effectAfter(i * f.step_ms, () => {
        media.angle = angle;
        applyMedia();
      });
    }
    effectAfter(f.end_ms, () => {
      media.angle = 0;
      applyMedia();
    });
    return;
  }
  // The star outline, turned about the canvas centre by the stage's step each time.
  const f = EFFECTS.star, w = usable(W), h = usable(H);
  const r = Math.max(f.min_radius, Math.floor(Math.min(w, h) / 8)), cx = half(w), cy = half(h);
  const points = [];
  for (let k = 0; k < 10; ++k) {
    const a = 2 * Math.PI * k / 10 - Math.PI / 2, d = k % 2 === 0 ? r : f.inner * r;
    points.push([cx + Math.cos(a) * d, cy + Math.sin(a) * d]);
  }
  const canvas = document.createElement('canvas');
  canvas.className = 'fx star';
  canvas.width = w;
  canvas.height = h;
  canvas.style.cssText = 'left:0;top:0';
  effectLayer.append(canvas);
  const pen = canvas.getContext('2d');
  const draw = (angle) => {
    pen.setTransform(1, 0, 0, 1, 0, 0);
    pen.clearRect(0, 0, w, h);
    pen.translate(cx, cy);
    pen.rotate(angle * Math.PI / 180);
    pen.translate(-cx, -cy);
    pen.beginPath();
    points.forEach(([x, y], k) => (k === 0 ? pen.moveTo(x, y) : pen.lineTo(x, y)));
    pen.closePath();
    pen.lineWidth = f.line;
    pen.lineJoin = 'miter';
    pen.strokeStyle = colour;
    pen.stroke();
  };
  draw(0);
  for (let s = 0; s < f.steps; ++s) {
    const angle = EFFECTS.rotate.degrees * (s + 1);
    effectAfter(s * EFFECTS.rotate.step_ms, () => draw(angle));
  }
  effectAfter(f.end_ms, () => canvas.remove());
}

function fadeEffect() {
  const f = EFFECTS.fade;
  f.series.forEach((value, i) => effectAfter(i * f.step_ms, () => {
    content.style.opacity = value >= 1 ? '' : String(value);
  }));
}

function borderEffect(colour) {
  const f = EFFECTS.border, colours = [colour, ...f.colours], w = usable(W), h = usable(H);
  const frames = [];
  for (let k = 0; k < f.frames; ++k) {
    const inset = f.inset_first + f.inset_step * k, el = effectItem('border');
    el.style.cssText = 'left:' + (inset - f.line / 2) + 'px;top:' + (inset - f.line / 2) + 'px;width:' +
        (w - 2 * inset + f.line) + 'px;height:' + (h - 2 * inset + f.line) + 'px;border:' + f.line + 'px solid ' + colours[k];
    frames.push(el);
  }
  for (let s = 0; s < f.steps; ++s)
    effectAfter(s * f.step_ms, () => frames.forEach((el, k) => { el.style.visibility = (s + k) % 2 === 0 ? 'visible' : 'hidden'; }));
  effectAfter(f.end_ms, () => frames.forEach((el) => el.remove()));
}

function confettiEffect(durationMs, colour) {
  const f = EFFECTS.confetti, colours = [colour, ...f.colours], h = usable(H);
  const spread = Math.max(f.min_spread, usable(W));
  const runMs = Math.min(f.max_ms, Math.max(0, Number.isFinite(durationMs) ? durationMs : 0));
  const pieces = [];
  for (let i = 0; i < f.count; ++i) {
    const size = randomInt(f.size[0], f.size[1]), el = effectItem('confetti');
    el.style.cssText = 'left:0;top:0;width:' + size + 'px;height:' + f.height_ratio * size + 'px;background:' +
        colours[randomInt(0, colours.length - 1)];
    pieces.push({el, x: randomInt(0, spread), y: randomInt(f.start_y[0], f.start_y[1]),
                 fall: randomReal(f.fall[0], f.fall[1]), drift: randomReal(-f.drift, f.drift)});
  }
  const start = performance.now();
  const tick = () => {
    if (performance.now() - start >= runMs) {
      pieces.forEach((p) => p.el.remove());
      return;
    }
    for (const p of pieces) {
      p.x += p.drift;
      p.y += p.fall;
      if (p.y > h + f.recycle_below) {
        p.x = randomInt(0, spread);
        p.y -= h + f.recycle_up;
      }
      p.el.style.transform = 'translate(' + p.x + 'px,' + p.y + 'px)';
    }
    effectAfter(f.step_ms, tick);
  };
  tick();
}

function playEffects(effects, durationMs, colour, hasImage) {
  for (const e of effects) {
    switch (e) {
      case 'flash': flashEffect(colour); break;
      case 'shake': shakeEffect(); break;
      case 'confetti': confettiEffect(Number(durationMs), colour); break;
      case 'pulse': pulseEffect(colour); break;
      case 'zoom_in': zoomEffect(true, colour, hasImage); break;
      case 'zoom_out': zoomEffect(false, colour, hasImage); break;
      case 'rotate': rotateEffect(colour, hasImage); break;
      case 'fade': fadeEffect(); break;
      case 'color_border': borderEffect(colour); break;
    }
  }
}

// Sounds, with ?audio=1: each firing's own, at the cue's volume.
const sounds = new Set();
function stopSound(a) {
  sounds.delete(a);
  a.onended = a.onerror = null;
  a.pause();
  a.removeAttribute('src');
  a.load();
}
function playSound(id, volume) {
  if (sounds.size >= MAX_SOUNDS) stopSound(sounds.values().next().value);
  const a = new Audio();
  const v = Number(volume);
  a.volume = Number.isFinite(v) ? Math.min(1, Math.max(0, v / 100)) : 1;
  a.src = mediaUrl(id, 'sound', Date.now());
  sounds.add(a);
  a.onended = a.onerror = () => sounds.delete(a);
  a.play().catch(() => sounds.delete(a));
}
function stopSounds() {
  for (const a of Array.from(sounds)) stopSound(a);
}

function clearStage() {
  stopEffects();
  dropImage();
  dropCaption();
}

let firings = 0;  // read by checks
function fired(m, arrived) {
  const id = str(m.id), s = m.stage;
  if (!s || typeof s !== 'object') return;
  ++firings;
  if (s.image === true) setImage(id, arrived);
  if (s.caption && typeof s.caption === 'object') setCaption(id, s.caption, colourOf(s.color, s.alpha), arrived);
  if (withSound && s.sound === true) playSound(id, s.volume);
  if (Array.isArray(s.effects) && s.effects.length > 0)
    playEffects(s.effects.slice(0, MAX_EFFECTS), s.duration_ms, colourOf(s.color, s.alpha), s.image === true || imageOwner !== null);
}

// The picture and caption on show when the page joins, without their effects.
function showNow(showing, arrived) {
  if (!showing || typeof showing !== 'object') return;
  const image = showing.image, caption = showing.caption;
  if (image && typeof image === 'object' && image.stage && image.stage.image === true) setImage(str(image.id), arrived);
  if (caption && typeof caption === 'object' && caption.stage && caption.stage.caption && typeof caption.stage.caption === 'object')
    setCaption(str(caption.id), caption.stage.caption, colourOf(caption.stage.color, caption.stage.alpha), arrived);
}

function ended(id) {
  endImage(id);
  if (captionOwner === id) dropCaption();
}

function receive(text) {
  const arrived = performance.now();
  let m;
  try { m = JSON.parse(text); } catch (e) { return; }
  if (!m || typeof m !== 'object') return;
  switch (m.type) {
    case 'hello':
      // What was missed while the channel was down is not known: the page starts again from
      // what shows now.
      backoff = 1000;
      clearStage();
      showNow(m.showing, arrived);
      document.body.dataset.conn = 'live';
      break;
    case 'cue_fired':
      fired(m, arrived);
      break;
    case 'cue_ended':
      ended(str(m.id));
      break;
    case 'stage_cleared':
      clearStage();
      break;
    case 'sounds_stopped':
      stopSounds();
      break;
  }
}

// The channel, kept open: tried again after 1, 2, 4 ... 30 s, until the token is refused.
let ws = null, backoff = 1000, retryTimer = 0, refused = false;
function connect() {
  retryTimer = 0;
  if (refused || ws) return;
  let sock;
  try {
    sock = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/api/events?' + auth);
  } catch (e) {
    return lost(null);
  }
  ws = sock;
  const guard = setTimeout(() => { if (ws === sock && sock.readyState !== WebSocket.OPEN) lost(sock); }, OPEN_WAIT_MS);
  sock.onopen = () => clearTimeout(guard);
  sock.onmessage = (e) => { if (ws === sock) receive(e.data); };
  sock.onclose = () => {
    clearTimeout(guard);
    if (ws === sock) lost(sock);
  };
}

async function lost(sock) {
  if (sock) {
    sock.onopen = sock.onmessage = sock.onclose = null;
    try { sock.close(); } catch (e) {}
  }
  if (sock !== ws && sock !== null) return;
  ws = null;
  document.body.dataset.conn = 'lost';
  let status = 0;
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), FETCH_WAIT_MS);
  try { status = (await fetch('/api/status?' + auth, {signal: abort.signal, cache: 'no-store'})).status; } catch (e) {}
  clearTimeout(timer);
  if (status === 403) {
    refused = true;
    document.body.dataset.conn = 'refused';
    return;
  }
  if (refused || ws || retryTimer) return;
  retryTimer = setTimeout(connect, backoff);
  backoff = Math.min(backoff * 2, BACKOFF_MAX_MS);
}

connect();
</script>
</body>
</html>
)JS";

}  // namespace

// Joins the page from left to right; the order of the pieces is the order in which the browser
// runs them. The token is the one argument, and it is not checked here: the page learns that it is
// refused when the status request answers 403. Canvas size and sound are no arguments either,
// since the script reads w, h and audio from the page's own address, so one rendered text serves
// every size, with or without sound. The result is an owned string, so the view passed in need not
// outlive the call.
std::string render_stage_page(std::string_view token) {
    // Starts from a copy, as PAGE_HEAD is a constant view and the page has to grow. The head ends
    // just inside an open script element, so all that is appended until PAGE_SCRIPT closes it is
    // parsed as JavaScript, not as HTML. A piece added in between must therefore be a whole
    // statement, and must not contain the text of a closing script tag, even within a string,
    // because the HTML parser would end the element there. The body starts with data-conn set to
    // connecting; the script later changes it to live, lost or refused.
    std::string page(PAGE_HEAD);
    // The names declared from here on are a contract with PAGE_SCRIPT, which uses token, ACCENT,
    // DEFAULT_W, DEFAULT_H, MIN_SIDE, MAX_SIDE, EFFECTS and CAPTION without declaring them.
    // Renaming one on this side alone gives a ReferenceError in the browser, while the C++ still
    // compiles. Declaring one again in the script is worse: two top-level constants of the same
    // name are a syntax error, so none of the script runs and the page stays blank at connecting.
    page += "const token = ";
    // No quotes are written around the token here, unlike the colour below, so the helper has to
    // supply a complete literal with its own quotes and escapes. Appending the bare token would
    // make it an identifier or a syntax error. The script then passes the value through
    // encodeURIComponent once, to form the query part that the media, event and status addresses
    // share. The token must therefore arrive here unencoded: one already written with %2B for a
    // plus sign would go out as %252B and no longer match.
    page += js_string_literal(token);
    // Ends the token statement and opens a quoted string that the first character of the size
    // piece closes. The colour between them is appended as it is, with no escaping, so it must
    // hold no quote, backslash or line break.
    page += ";\nconst ACCENT = \"";
    // The script falls back on this colour when a cue's colour is absent or is not a hash sign
    // with six hex digits. The fallback itself is not tested again: colourOf drops its first
    // character and reads the rest as one hex number, so the constant must have that same form.
    // For example #ff8000 gives 16744448, which splits into 255, 128 and 0; with an alpha of 51
    // the result is rgba(255,128,0,0.2). A short form such as #f80 would be read as 3968 and give
    // 0, 15 and 128, another colour altogether.
    page += palette::ACCENT;
    // These four numbers feed side(), which sets the canvas size once, at load. A value in the
    // address counts only if it is one to five digits and lies from MIN_SIDE to MAX_SIDE;
    // otherwise the default is taken, not the nearest limit. So w=12.5, w=-5 and a width one above
    // MAX_SIDE all give DEFAULT_W. Each side is decided on its own, so a bad w beside a good h
    // mixes the default width with the requested height. The defaults skip the range check and
    // must themselves lie within it.
    page += "\";\nconst DEFAULT_W = " + std::to_string(STAGE_PAGE_WIDTH) +
            ", DEFAULT_H = " + std::to_string(STAGE_PAGE_HEIGHT) +
            ", MIN_SIDE = " + std::to_string(STAGE_PAGE_MIN_SIDE) +
            ", MAX_SIDE = " + std::to_string(STAGE_PAGE_MAX_SIDE) + ";\nconst EFFECTS = ";
    // JSON is also a valid JavaScript expression, so the page needs no parsing step. The effect
    // functions rely on some relations between these figures. A step runs at i times step_ms and
    // the clean-up at end_ms, so with 10 steps of 50 ms end_ms must not be below 450, or a late
    // shake step would leave the content displaced. Pulse divides by steps - 1 and needs at least
    // 2 steps. Border needs frames - 1 extra colours, the cue's own being the first. Fade must end
    // on 1 or more to restore full opacity, and the last zoom value stays on the picture.
    page += stage::effect_timing_json();
    // The caption figures opened here bound the search for a font size in fitCaption. It tries the
    // cue's size, then fit_min_points, and if only the smaller fits it halves the gap, keeping low
    // as a size that fits and top as one that does not. With a smallest size of 20, a cue at 60
    // and 37 the largest that fits, it tries 40, 30, 35, 37 and 38 and ends at 37. The layout kept
    // is that of the last size that fitted, which is always low, so lines and size agree.
    page += ";\nconst CAPTION = ";
    // The page mirrors the stage's caption rule in its own code, so a change to the rule in
    // caption_fit must be made in the script as well; only the figures travel by themselves. The y
    // table needs a bottom entry, used for an unknown position. As an example, a ratio of 0.9 on a
    // height of 1000 puts the caption 100 from the nearer edge; an edge_margin of 20 leaves a room
    // of 160. At 36 points the text is 48 pixels high, a line factor of 1.2 gives lines of 58, and
    // so two lines fit.
    page += stage::caption_layout_json();
    // The line break after this semicolon comes from PAGE_SCRIPT, whose text begins with one.
    // CAPTION has to be complete by now because the script reads it while loading, to build the
    // font list from its families. A missing families entry throws there, before connect() is
    // reached, and the page never leaves connecting. A missing effect figure, by contrast, shows
    // only when a cue uses that effect. The families must be installed on the viewing machine,
    // since the page's policy loads no web fonts; otherwise sans-serif is used.
    page += ";";
    // The script ends by calling connect(), after its last top-level declaration, so no message
    // can meet a variable that is not yet set. Code added to it should stay above that call. A
    // hello message clears the stage and draws what shows now, without effects; cue_fired then
    // adds to it. Pictures load out of step with messages, so each request takes a number from
    // imageGen: if cue A gets 1 and cue B gets 2, A's late decode finds 2 and is ignored. Anything
    // that drops a picture must raise that number too, or a pending decode would bring it back.
    page += PAGE_SCRIPT;
    // The page keeps its token for as long as it stays loaded. When the channel drops, the script
    // asks for the status first, because a browser does not tell a script why a WebSocket was
    // turned down. A 403 ends all retries, and only loading a page with a valid token starts them
    // again. Any other answer, or none within 8 seconds, leads to a retry after 1, 2, 4, 8, 16 and
    // then 30 seconds. The wait returns to 1 second on hello, not on opening, so a channel that
    // opens but never greets keeps slowing down.
    return page;
}

}  // namespace lumetta
