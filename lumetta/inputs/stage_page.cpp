#include "inputs/stage_page.h"

#include "common/palette.h"
#include "inputs/remote_page.h"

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
#stage img{position:absolute;z-index:1;display:block;max-width:none;max-height:none;image-orientation:none}
.caption{position:absolute;z-index:2;margin:0;padding:0;text-align:center;white-space:pre-wrap;overflow-wrap:anywhere;font-weight:700;text-shadow:4px 4px 0 #000}
</style>
</head>
<body data-conn="connecting">
<div id="stage"></div>
<script>
)";

// The stage's layout, as the stage window computes it (stage_logic): an image fitted whole
// into the canvas and centred, whole pixels cut as the stage cuts them; a caption in the
// stage's font at its point size, wrapped at the canvas width less 100 (at least 200),
// centred across and around 18 %, 50 % or 82 % of the height, over its shadow 4 px down
// and right. As the stage's toolkit sets text, a point is 4/3 of a pixel, the size is
// rounded to whole pixels, and each line is the font's ascent and descent rounded up.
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
const CAPTION_Y = {top: 0.18, middle: 0.5, bottom: 0.82};
const CAPTION_FONT = '"Microsoft JhengHei UI","Noto Sans CJK TC",sans-serif';
const stage = document.getElementById('stage');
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
function setImage(id) {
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
    stage.append(img);
  }, () => {
    if (gen === imageGen) dropImage();
  });
}
function dropImage() {
  ++imageGen;
  imageOwner = null;
  if (imageEl) imageEl.remove();
  imageEl = null;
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
// size large enough to make the rounding of the figures negligible.
let lineFactor = 0;
function captionLineFactor() {
  if (lineFactor > 0) return lineFactor;
  const SIZE = 4096;
  const context = document.createElement('canvas').getContext('2d');
  context.font = '700 ' + SIZE + 'px ' + CAPTION_FONT;
  const m = context.measureText('字');
  const f = (m.fontBoundingBoxAscent + m.fontBoundingBoxDescent) / SIZE;
  lineFactor = f > 0.5 && f < 4 ? f : -1;  // a browser without the figures keeps its own line height
  return lineFactor;
}

let captionEl = null, captionOwner = null;
function setCaption(id, c, colour) {
  dropCaption();
  const text = str(c.text);
  if (text.trim() === '') return;
  const points = Number.isFinite(c.points) ? Math.min(160, Math.max(16, c.points)) : 52;
  const wrap = Math.max(200, usable(W) - 100);
  const el = document.createElement('div');
  el.className = 'caption';
  el.textContent = text;
  el.style.color = colour;
  const pixels = Math.round(points * 4 / 3);
  el.style.fontFamily = CAPTION_FONT;
  el.style.fontSize = pixels + 'px';
  if (captionLineFactor() > 0) el.style.lineHeight = Math.ceil(pixels * captionLineFactor()) + 'px';
  el.style.width = wrap + 'px';
  el.style.left = Math.floor(usable(W) / 2) - wrap / 2 + 'px';
  el.style.top = '0px';
  stage.append(el);
  const height = el.getBoundingClientRect().height / scale;
  const position = str(c.position);
  const y = (Object.hasOwn(CAPTION_Y, position) ? CAPTION_Y[position] : CAPTION_Y.bottom) * usable(H);
  el.style.top = y - height / 2 + 'px';
  captionEl = el;
  captionOwner = id;
}
function dropCaption() {
  if (captionEl) captionEl.remove();
  captionEl = null;
  captionOwner = null;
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
  dropImage();
  dropCaption();
}

function fired(m) {
  const id = str(m.id), s = m.stage;
  if (!s || typeof s !== 'object') return;
  if (s.image === true) setImage(id);
  if (s.caption && typeof s.caption === 'object') setCaption(id, s.caption, colourOf(s.color, s.alpha));
  if (withSound && s.sound === true) playSound(id, s.volume);
}

function ended(id) {
  endImage(id);
  if (captionOwner === id) dropCaption();
}

function receive(text) {
  let m;
  try { m = JSON.parse(text); } catch (e) { return; }
  if (!m || typeof m !== 'object') return;
  switch (m.type) {
    case 'hello':
      // Whatever was missed while the channel was down is not known: start from nothing.
      backoff = 1000;
      clearStage();
      document.body.dataset.conn = 'live';
      break;
    case 'cue_fired':
      fired(m);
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

std::string render_stage_page(std::string_view token) {
    std::string page(PAGE_HEAD);
    page += "const token = ";
    page += js_string_literal(token);
    page += ";\nconst ACCENT = \"";
    page += palette::ACCENT;
    page += "\";\nconst DEFAULT_W = " + std::to_string(STAGE_PAGE_WIDTH) +
            ", DEFAULT_H = " + std::to_string(STAGE_PAGE_HEIGHT) +
            ", MIN_SIDE = " + std::to_string(STAGE_PAGE_MIN_SIDE) +
            ", MAX_SIDE = " + std::to_string(STAGE_PAGE_MAX_SIDE) + ";";
    page += PAGE_SCRIPT;
    return page;
}

}  // namespace lumetta
