#include "inputs/remote_page.h"

#include "common/palette.h"

namespace lumetta {

namespace {

constexpr std::string_view PAGE_HEAD = R"(<!DOCTYPE html>
<html lang="zh-Hant">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1">
<title>Lumetta Remote</title>
<style>
body{margin:0;background:#0b0d12;color:#f5f7fb;font-family:system-ui;padding:24px}
h1{margin:0 0 4px}
.muted{color:#929aaa;margin:0 0 20px}
.scenes{display:flex;flex-direction:row;gap:8px;overflow:auto;margin-bottom:20px}
button{border:none;color:white;cursor:pointer}
.scene{background:#252b39;padding:10px 14px;border-radius:9px;white-space:nowrap}
.grid{display:grid;grid-template-columns:repeat(auto-fit,minmax(150px,1fr));gap:12px}
.cue{background:#151925;border-top:6px solid var(--c);min-height:110px;border-radius:10px;font-size:17px;font-weight:700;padding:16px}
.cue:active{transform:scale(.97);background:#202636}
.empty{color:#929aaa}
</style>
</head>
<body>
<h1>Lumetta</h1>
)";

std::string text_of(const ordered_json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

const ordered_json& list_of(const ordered_json& snapshot, const char* key) {
    static const ordered_json empty = ordered_json::array();
    if (!snapshot.is_object()) return empty;
    const auto it = snapshot.find(key);
    return it != snapshot.end() && it->is_array() ? *it : empty;
}

// A colour goes into a style attribute: only a hex colour or a colour word passes, so a
// hand-edited file cannot add declarations (an outside url(), say) to the page.
std::string safe_color(const std::string& color) {
    auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    bool ok = false;
    if (color.size() >= 4 && color.size() <= 9 && color[0] == '#') {
        ok = true;
        for (std::size_t i = 1; i < color.size(); ++i) ok = ok && is_hex(color[i]);
    } else if (!color.empty() && color.size() <= 32) {
        ok = true;
        for (char c : color) ok = ok && is_letter(c);
    }
    return ok ? color : std::string(palette::ACCENT);
}

// The token as a script string literal: the characters that could end the string or the
// script element are written as escapes, so even a hand-edited token stays one value.
std::string js_string_literal(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\u0022";
                break;
            case '\'':
                out += "\\u0027";
                break;
            case '<':
                out += "\\u003c";
                break;
            case '>':
                out += "\\u003e";
                break;
            case '&':
                out += "\\u0026";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out + "\"";
}

void append_button(std::string& page, const char* css_class, const char* type, const ordered_json& item,
                   bool with_color) {
    page += "<button class=\"";
    page += css_class;
    page += '"';
    if (with_color) {
        page += " style=\"--c:";
        page += html_escape(safe_color(text_of(item, "color")));
        page += '"';
    }
    page += " onclick=\"send('";
    page += type;
    page += "','";
    page += html_escape(js_single_quoted_escape(text_of(item, "id")));
    page += "')\">";
    page += html_escape(text_of(item, "name"));
    page += "</button>\n";
}

}  // namespace

std::string html_escape(std::string_view text) {
    std::string out;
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
            case '\'':
                out += "&#x27;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string js_single_quoted_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' || c == '\'') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9") {
            // U+2028 and U+2029 end a line inside a script string, too.
            out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string render_remote_page(const ordered_json& snapshot, std::string_view token) {
    std::string page(PAGE_HEAD);
    page += "<p class=\"muted\">";
    page += html_escape(text_of(snapshot, "scene"));
    page += "</p>\n<div class=\"scenes\">\n";
    for (const ordered_json& scene : list_of(snapshot, "scenes")) append_button(page, "scene", "scene", scene, false);
    page += "</div>\n<div class=\"grid\">\n";
    const ordered_json& cues = list_of(snapshot, "cues");
    if (cues.empty()) page += "<p class=\"empty\">此場景沒有按鈕</p>\n";
    for (const ordered_json& cue : cues) append_button(page, "cue", "trigger", cue, true);
    page += "</div>\n<script>\nconst token = ";
    page += js_string_literal(token);
    page += R"(;
async function send(type, id) {
  try {
    await fetch('/api/' + type + '?token=' + encodeURIComponent(token) + '&id=' + encodeURIComponent(id), {method: 'POST'});
  } catch (e) {
    return;
  }
  if (type !== 'scene') return;
  // The switch waits in the program's queue: reload once the status shows it, not before.
  for (let i = 0; i < 60; i++) {
    await new Promise(done => setTimeout(done, 150));
    try {
      const status = await (await fetch('/api/status?token=' + encodeURIComponent(token))).json();
      if (status.scene_id === id) break;
    } catch (e) {
    }
  }
  location.reload();
}
</script>
</body>
</html>
)";
    return page;
}

}  // namespace lumetta
