/*
 * Builds the remote control's HTML page as one string from a JSON snapshot of the show and a
 * token. The fixed head comes first, then body markup made from the snapshot, then two script
 * constants, and last the fixed script that reads them. The show is drawn by two sets of code:
 * here for the first view, and in the browser by draw() once the event channel delivers state, so
 * class names, element ids, data-id and the empty-list text have to agree on both sides. Snapshot
 * text passes through html_escape, colours through safe_color first, and the token through
 * js_string_literal.
 */
#include "inputs/remote_page.h"

#include "common/palette.h"

namespace lumetta {

namespace {

// Stops after the head so that render_remote_page can open the body with its data-conn attribute.
// The [hidden] rule needs its !important: .seqs sets display:flex, which would otherwise show the
// section in spite of the hidden attribute. Several selectors depend on values set elsewhere: --c
// comes from append_button or draw(), data-cd from mark() and data-conn from setConn(). The 96px
// bottom padding keeps the last buttons clear of the fixed bar.
constexpr std::string_view PAGE_HEAD = R"(<!DOCTYPE html>
<html lang="zh-Hant">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1">
<title>Lumetta Remote</title>
<style>
[hidden]{display:none!important}
body{margin:0;background:#0b0d12;color:#f5f7fb;font-family:system-ui;padding:24px 24px 96px}
h1{margin:0 0 4px}
.muted{color:#929aaa;margin:0 0 20px}
.banner{margin:0 0 16px;padding:10px 12px;border-radius:9px;font-weight:700;color:#0b0d12}
.paused{background:#ffd166}
.conn{background:#ff6577}
.scenes{display:flex;flex-direction:row;gap:8px;overflow:auto;margin-bottom:20px}
button{border:none;color:white;cursor:pointer;font:inherit;touch-action:manipulation;-webkit-tap-highlight-color:transparent;overflow-wrap:anywhere}
.scene{background:#252b39;padding:10px 14px;border-radius:9px;white-space:nowrap}
.scene.on{background:var(--c);text-shadow:0 1px 2px #000}
.grid{display:grid;grid-template-columns:repeat(auto-fit,minmax(150px,1fr));gap:12px}
.cue{background:#151925;border-top:6px solid var(--c);min-height:110px;border-radius:10px;font-size:17px;font-weight:700;padding:16px}
.cue:active{transform:scale(.97);background:#202636}
.cue.lit{background:var(--c);box-shadow:0 0 18px var(--c);text-shadow:0 1px 3px #000}
.cue[data-cd]::after{content:attr(data-cd);display:block;margin-top:6px;font-size:13px;font-weight:600;opacity:.85}
.empty{color:#929aaa}
.seqs{display:flex;flex-wrap:wrap;gap:8px;margin-top:20px}
.seqs h2{flex-basis:100%;margin:0;font-size:14px;color:#929aaa}
.seq{background:#252b39;border-left:5px solid #7c5cfc;padding:12px 14px;border-radius:9px;font-weight:600}
button.busy{outline:3px solid #f5f7fb;outline-offset:-3px;transform:scale(.97)}
.bar{position:fixed;left:0;right:0;bottom:0;display:flex;align-items:center;gap:12px;padding:10px 12px calc(10px + env(safe-area-inset-bottom));background:#121620;border-top:1px solid #262c3a}
.stop{background:#ff6577;color:#0b0d12;font-weight:700;padding:12px 16px;border-radius:9px;white-space:nowrap}
.note{flex:1;min-width:0;margin:0;color:#929aaa;font-size:14px}
body[data-conn=lost] main{opacity:.55}
body[data-conn=refused] main,body[data-conn=refused] .bar{opacity:.35;pointer-events:none}
@media (max-width:400px){body{padding:16px 12px 96px}.grid{grid-template-columns:repeat(auto-fit,minmax(130px,1fr));gap:10px}.cue{min-height:96px;padding:12px;font-size:16px}}
</style>
</head>
)";

// Reads a field without throwing: a non-object, a missing key and a value of another type all give
// an empty string. A number counts as missing too, so an id of 7 is not turned into "7".
std::string text_of(const ordered_json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// Returns a reference, either into the snapshot or to the shared empty array, so the snapshot must
// outlive the result; do not pass a temporary and keep what comes back.
const ordered_json& list_of(const ordered_json& snapshot, const char* key) {
    // Static because a reference to it leaves the function; a plain local would be gone by the
    // time the caller loops over it.
    static const ordered_json empty = ordered_json::array();
    if (!snapshot.is_object()) return empty;
    const auto it = snapshot.find(key);
    // Both arms are const lvalues of the same type, so this yields a reference and copies nothing.
    // Turning one arm into a temporary would make the whole expression a temporary and leave the
    // returned reference dangling.
    return it != snapshot.end() && it->is_array() ? *it : empty;
}

// A colour goes into a style attribute: only a hex colour or a colour word passes, so a
// hand-edited file cannot add declarations (an outside url(), say) to the page.
std::string safe_color(const std::string& color) {
    // The ranges are spelled out because the standard character functions depend on the locale and
    // must not be given a negative char. Bytes of multi-byte UTF-8 characters fail both tests.
    auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    bool ok = false;
    // The length counts the '#': "#fff" is 4 and "#11223344" is 9. These are the same bounds as
    // {3,8} in the script's safeColor, so change the two together. Only the characters and the
    // length are checked, not whether CSS knows the colour.
    if (color.size() >= 4 && color.size() <= 9 && color[0] == '#') {
        ok = true;
        for (std::size_t i = 1; i < color.size(); ++i) ok = ok && is_hex(color[i]);
    } else if (!color.empty() && color.size() <= 32) {
        // Letters only, so "red" passes while "rgb(1,2,3)" stops at the bracket. A '#' string of
        // the wrong length, such as "#ff", also lands here and fails because '#' is not a letter.
        ok = true;
        for (char c : color) ok = ok && is_letter(c);
    }
    // A rejected or missing colour becomes the accent colour. The script is given the same
    // constant as its ACCENT, so a redraw in the browser falls back to the same colour.
    return ok ? color : std::string(palette::ACCENT);
}

}  // namespace

std::string js_string_literal(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            // Without doubling, a backslash in the text would combine with the character after it,
            // and a backslash at the end would swallow the closing quote.
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\u0022";
                break;
            case '\'':
                out += "\\u0027";
                break;
            // The HTML parser looks for the closing script tag before any script is read, even
            // inside a string. Written as an escape, the character never reaches that parser but
            // still has its value in the string.
            case '<':
                out += "\\u003c";
                break;
            case '>':
                out += "\\u003e";
                break;
            case '&':
                out += "\\u0026";
                break;
            // A raw line break inside a quoted script string is a syntax error, which would stop
            // the whole script from running.
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            // Works byte by byte and still keeps UTF-8 whole, because the characters handled above
            // are ASCII and never occur inside a multi-byte sequence.
            default:
                out += c;
        }
    }
    return out + "\"";
}

namespace {

// The page's behaviour: the event channel keeps scenes, cues, sequences and the detection
// switch as the program has them; taps go over the channel (over the HTTP routes while it
// is down). Every name is set as text, every colour checked before it reaches a style.
constexpr std::string_view PAGE_SCRIPT = R"(
const auth = 'token=' + encodeURIComponent(token);
const OPEN_WAIT_MS = 10000, REPLY_WAIT_MS = 10000, FETCH_WAIT_MS = 8000, BACKOFF_MAX_MS = 30000;
const $ = (id) => document.getElementById(id);
let ws = null, backoff = 1000, retryTimer = 0, refused = false;
let paused = !$('paused').hidden, sceneId = null, scenes = null, cues = null, sequences = null;
const onStage = new Map();    // cue id -> its firings on stage now
const coolUntil = new Map();  // cue id -> performance.now() when its cooldown ends
const pending = [];           // taps sent over the channel, oldest first; the replies come in this order
const posting = new Map();    // taps sent over HTTP, by key, until answered
let coolTimer = 0, replyTimer = 0, noteTimer = 0;

const str = (v) => typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '';
const items = (v) => Array.isArray(v) ? v.filter((x) => x && typeof x === 'object') : [];
function safeColor(c) {
  return typeof c === 'string' && (/^#[0-9a-fA-F]{3,8}$/.test(c) || /^[a-zA-Z]{1,32}$/.test(c)) ? c : ACCENT;
}
function kindOf(b) { return b.classList.contains('scene') ? 'scene' : 'trigger'; }
function keyOf(b) { return b.id === 'stop' ? 'stop_all' : kindOf(b) + '\n' + (b.dataset.id || ''); }
function nameOf(kind, id) {
  const b = Array.from(document.querySelectorAll('button[data-id]')).find((x) => kindOf(x) === kind && x.dataset.id === id);
  return b ? b.textContent : id;
}

function note(text) {
  $('note').textContent = text;
  clearTimeout(noteTimer);
  noteTimer = setTimeout(() => { $('note').textContent = ''; }, 5000);
}

function setConn(state) {
  document.body.dataset.conn = state;
  const banner = $('conn');
  banner.textContent = state === 'lost' ? '連線中斷，重新連線中…' : state === 'refused' ? '權杖已失效，請重新開啟遠端控制中的網址' : '';
  banner.hidden = banner.textContent === '';
}

function setPaused(on) {
  paused = on;
  $('paused').hidden = !on;
}

// Lit, cooling and pressed, on whatever buttons are shown now.
function mark() {
  const now = performance.now();
  const waiting = new Set(pending.map((p) => p.key));
  for (const b of document.querySelectorAll('button')) {
    const key = keyOf(b);
    b.classList.toggle('busy', waiting.has(key) || posting.has(key));
    if (!b.classList.contains('cue')) continue;
    const id = b.dataset.id;
    b.classList.toggle('lit', (onStage.get(id) || 0) > 0);
    const left = (coolUntil.get(id) || 0) - now;
    if (left > 0) b.dataset.cd = '冷卻 ' + (Math.ceil(left / 100) / 10).toFixed(1) + ' 秒';
    else delete b.dataset.cd;
  }
}

function coolTick() {
  const now = performance.now();
  for (const [id, until] of coolUntil) if (until <= now) coolUntil.delete(id);
  mark();
  coolTimer = coolUntil.size ? setTimeout(coolTick, 100) : 0;
}

function button(css, item) {
  const b = document.createElement('button');
  b.className = css;
  b.dataset.id = str(item.id);
  b.textContent = str(item.name);
  return b;
}

function draw() {
  if (scenes) $('scenes').replaceChildren(...scenes.map((s) => {
    const b = button('scene', s);
    b.style.setProperty('--c', safeColor(s.color));
    if (b.dataset.id === sceneId) b.classList.add('on');
    b.setAttribute('aria-pressed', b.dataset.id === sceneId ? 'true' : 'false');
    return b;
  }));
  if (cues) {
    if (cues.length === 0) {
      const empty = document.createElement('p');
      empty.className = 'empty';
      empty.textContent = '此場景沒有按鈕';
      $('cues').replaceChildren(empty);
    } else {
      $('cues').replaceChildren(...cues.map((c) => {
        const b = button('cue', c);
        b.style.setProperty('--c', safeColor(c.color));
        return b;
      }));
    }
  }
  if (sequences) {
    const heading = $('seqs').firstElementChild;
    $('seqs').replaceChildren(heading, ...sequences.map((s) => button('seq', s)));
    $('seqs').hidden = sequences.length === 0;
  }
  mark();
}

// hello, scene_changed and show_changed: whatever of the show they carry.
function apply(m) {
  if ('scene' in m) $('scene').textContent = str(m.scene);
  if ('scene_id' in m) sceneId = str(m.scene_id);
  if ('detection_enabled' in m) setPaused(m.detection_enabled === false);
  if (Array.isArray(m.scenes)) scenes = items(m.scenes);
  if (Array.isArray(m.cues)) cues = items(m.cues);
  if (Array.isArray(m.sequences)) sequences = items(m.sequences);
  if (Array.isArray(m.on_stage)) {
    onStage.clear();
    for (const id of m.on_stage) onStage.set(str(id), (onStage.get(str(id)) || 0) + 1);
  }
  draw();
}

function replied(m) {
  const sent = pending.shift();
  clearTimeout(replyTimer);
  if (pending.length) replyTimer = setTimeout(replyLate, REPLY_WAIT_MS);
  mark();
  if (m.type === 'error') return note(m.error === 'queue full' ? '指令太多，未送出，請稍候再試' : '未送出：' + str(m.error).slice(0, 80));
  if (m.queued === 'stop_all') return note('已停止全部');
  note('已送出：' + (sent ? sent.name : str(m.value)));
}

function receive(text) {
  let m;
  try { m = JSON.parse(text); } catch (e) { return; }
  if (!m || typeof m !== 'object') return;
  switch (m.type) {
    case 'hello': {
      const was = document.body.dataset.conn;
      backoff = 1000;
      setConn('live');
      apply(m);
      if (was === 'lost') note('已重新連線');
      break;
    }
    case 'scene_changed':
    case 'show_changed':
      apply(m);
      break;
    case 'detection_changed':
      setPaused(m.detection_enabled === false);
      break;
    case 'cue_fired': {
      const id = str(m.id);
      onStage.set(id, (onStage.get(id) || 0) + 1);
      const cooldown = Number(m.cooldown_ms);
      if (cooldown > 0 && Number.isFinite(cooldown)) {
        coolUntil.set(id, performance.now() + Math.min(cooldown, 864e5));
        if (!coolTimer) coolTimer = setTimeout(coolTick, 100);
      }
      mark();
      break;
    }
    case 'cue_ended': {
      const id = str(m.id), left = (onStage.get(id) || 0) - 1;
      if (left > 0) onStage.set(id, left);
      else onStage.delete(id);
      mark();
      break;
    }
    case 'stage_cleared':
      onStage.clear();
      mark();
      break;
    case 'queued':
    case 'error':
      replied(m);
      break;
  }
}

function fetchWithin(url, options) {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), FETCH_WAIT_MS);
  return fetch(url, Object.assign({signal: abort.signal, cache: 'no-store'}, options)).finally(() => clearTimeout(timer));
}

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

function drop(sock) {
  if (!sock) return;
  sock.onopen = sock.onmessage = sock.onclose = null;
  try { sock.close(); } catch (e) {}
}

// The channel is gone: the replies it owed will not come. A refused token ends the tries;
// anything else is tried again after 1, 2, 4 ... 30 s.
async function lost(sock) {
  drop(sock);
  if (sock !== ws && sock !== null) return;
  ws = null;
  clearTimeout(replyTimer);
  if (pending.length) {
    pending.length = 0;
    note('連線中斷，指令可能未送達');
  }
  mark();
  if (refused) return;
  setConn('lost');
  let status = 0;
  try { status = (await fetchWithin('/api/status?' + auth)).status; } catch (e) {}
  if (status === 403) return refuse();
  if (refused || ws || retryTimer) return;
  retryTimer = setTimeout(connect, backoff);
  backoff = Math.min(backoff * 2, BACKOFF_MAX_MS);
}

function refuse() {
  refused = true;
  clearTimeout(retryTimer);
  retryTimer = 0;
  const sock = ws;
  ws = null;
  drop(sock);
  pending.length = 0;
  mark();
  setConn('refused');
}

function replyLate() { if (ws && pending.length) lost(ws); }

function send(message, key, name) {
  if (ws && ws.readyState === WebSocket.OPEN) {
    ws.send(JSON.stringify(message));
    pending.push({key, name});
    if (pending.length === 1) replyTimer = setTimeout(replyLate, REPLY_WAIT_MS);
    return mark();
  }
  if (message.type === 'stop_all') return note('未連線，未送出');
  post(message.type, message.value, key, name);
}

// While the channel is down: the HTTP routes, as the page always used.
async function post(kind, id, key, name) {
  posting.set(key, (posting.get(key) || 0) + 1);
  mark();
  let status = 0;
  try {
    status = (await fetchWithin('/api/' + kind + '?' + auth + '&id=' + encodeURIComponent(id), {method: 'POST'})).status;
  } catch (e) {}
  const left = posting.get(key) - 1;
  if (left > 0) posting.set(key, left);
  else posting.delete(key);
  mark();
  if (status === 403) return refuse();
  note(status === 202 ? '已送出：' + name : status === 0 ? '未連線，未送出' : '未送出（' + status + '）');
}

document.addEventListener('click', (e) => {
  const b = e.target.closest('button');
  if (!b || refused) return;
  if (b.id === 'stop') return send({type: 'stop_all'}, 'stop_all', '');
  if (b.dataset.id === undefined) return;
  const kind = kindOf(b);
  if (paused) return note(kind === 'scene' ? '偵測已暫停，未切換場景' : '偵測已暫停，未觸發');
  send({type: kind, value: b.dataset.id}, keyOf(b), b.textContent);
});
// A phone that wakes or gets its network back tries at once.
function soon() {
  if (refused || ws || !retryTimer) return;
  clearTimeout(retryTimer);
  connect();
}
addEventListener('online', soon);
document.addEventListener('visibilitychange', () => { if (!document.hidden) soon(); });
connect();
</script>
</body>
</html>
)";

// css_class is written unescaped, so pass only fixed class names. The class does more than
// styling: the script's kindOf() sends "scene" buttons as scene and the others as trigger, so a
// "seq" button goes out as a trigger with its id.
void append_button(std::string& page, const char* css_class, const ordered_json& item, bool with_color,
                   bool active = false) {
    page += "<button class=\"";
    page += css_class;
    // The leading space makes a second class: "scene" turns into "scene on", which the .scene.on
    // rule fills with the button's colour.
    if (active) page += " on";
    page += '"';
    if (with_color) {
        page += " style=\"--c:";
        // A colour that passed the check holds nothing to escape, so it comes out unchanged:
        // "#ff0000" gives style="--c:#ff0000". The escaping still guards the attribute should the
        // check or the fallback colour change.
        page += html_escape(safe_color(text_of(item, "color")));
        page += '"';
    }
    page += " data-id=\"";
    // The browser decodes the references when it reads the attribute, so an id of a&b is written
    // as a&amp;b but reaches the click handler, and then the program, as a&b.
    page += html_escape(text_of(item, "id"));
    page += "\">";
    // The script reads this label back with textContent to name the tap in its "sent" note.
    page += html_escape(text_of(item, "name"));
    page += "</button>\n";
}

}  // namespace

// Goes over the input once, so an ampersand it writes is not escaped again: "<" gives "&lt;". Text
// that is already escaped would be escaped twice, so call it once, at the point where the value
// enters the markup.
std::string html_escape(std::string_view text) {
    std::string out;
    // Only a lower bound, since each replacement is longer than the character it replaces; the
    // string grows when needed.
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            // Escaped as well so that the result also fits attributes written in single quotes.
            case '\'':
                out += "&#x27;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// A snapshot that is not an object still gives a complete page, with empty lists and detection
// shown as running. The token can be read in the returned text, so the page needs the same care as
// the token itself.
std::string render_remote_page(const ordered_json& snapshot, std::string_view token) {
    std::string page(PAGE_HEAD);
    // The iterator means something only for an object, which is why the condition below tests
    // is_object() again before comparing or reading it. Only an explicit false counts as paused; a
    // missing key, null or the string "false" does not. The script applies the same rule with ===
    // false.
    const auto detection = snapshot.is_object() ? snapshot.find("detection_enabled") : snapshot.end();
    const bool paused =
        snapshot.is_object() && detection != snapshot.end() && detection->is_boolean() && !detection->get<bool>();
    const std::string scene_id = text_of(snapshot, "scene_id");
    // The script replaces "connecting" with live, lost or refused. Starting from a value other
    // than lost means that a first successful connection does not announce a reconnection.
    page += "<body data-conn=\"connecting\">\n<main>\n<h1>Lumetta</h1>\n<p class=\"muted\" id=\"scene\">";
    page += html_escape(text_of(snapshot, "scene"));
    page += "</p>\n<p class=\"banner paused\" id=\"paused\"";
    // The banner is always in the page and only hidden, because the script takes its starting
    // value of paused from this attribute. Leaving the element out would make that first lookup
    // fail and stop the script.
    if (!paused) page += " hidden";
    // Left empty here; setConn() fills in the text and shows the banner only while there is
    // something to say.
    page += ">偵測已暫停</p>\n<p class=\"banner conn\" id=\"conn\" role=\"alert\" hidden></p>\n";
    // draw() replaces the children of this container and of the cue grid when a message brings new
    // lists. Until then the buttons written here already work, because the click handler sits on
    // the document and send() uses HTTP while the channel is not open.
    page += "<div class=\"scenes\" id=\"scenes\">\n";
    // The empty test matters: without it, a snapshot lacking scene_id would mark as active any
    // scene that lacks an id, since both read as empty strings.
    for (const ordered_json& scene : list_of(snapshot, "scenes"))
        append_button(page, "scene", scene, true, !scene_id.empty() && text_of(scene, "id") == scene_id);
    page += "</div>\n<div class=\"grid\" id=\"cues\">\n";
    const ordered_json& cues = list_of(snapshot, "cues");
    // The same sentence is in draw(), which shows it when a later message brings an empty list;
    // keep the two alike.
    if (cues.empty()) page += "<p class=\"empty\">此場景沒有按鈕</p>\n";
    for (const ordered_json& cue : cues) append_button(page, "cue", cue, true);
    // Fetched before the section tag is written, because whether the list is empty decides the
    // tag's hidden attribute.
    const ordered_json& sequences = list_of(snapshot, "sequences");
    page += "</div>\n<section class=\"seqs\" id=\"seqs\"";
    if (sequences.empty()) page += " hidden";
    // The heading has to stay the section's first element: draw() keeps firstElementChild and
    // replaces everything after it.
    page += "><h2>序列</h2>\n";
    // No colour is passed because the .seq rule has a fixed border colour and does not use --c.
    for (const ordered_json& sequence : sequences) append_button(page, "seq", sequence, false);
    // The bar stands outside main, so a lost connection dims the show but not the stop button.
    // That button has no data-id; the click handler knows it by its id and handles it before the
    // paused check, so stopping still works while detection is paused. Unlike other taps it has no
    // HTTP fallback: with the channel down, the user is told that nothing was sent.
    page +=
        "</section>\n</main>\n<div class=\"bar\"><button class=\"stop\" id=\"stop\">停止全部</button>"
        "<p class=\"note\" id=\"note\" role=\"status\"></p></div>\n<script>\nconst token = ";
    // No quotes around it here, since the literal brings its own.
    page += js_string_literal(token);
    page += ";\nconst ACCENT = \"";
    // Written raw between the quotes, so the constant must not contain a quote, a backslash or a
    // line break.
    page += palette::ACCENT;
    page += "\";";
    // Must come after both constants, since its first statement reads token, and after the markup,
    // since it looks up elements as it loads. It matches replies to taps by order alone, so a
    // reply that is 10 seconds late makes it drop the channel and forget the waiting taps;
    // skipping just one would credit later replies to the wrong tap. It also closes the script,
    // body and html elements, so nothing can be added behind it.
    page += PAGE_SCRIPT;
    return page;
}

}  // namespace lumetta
