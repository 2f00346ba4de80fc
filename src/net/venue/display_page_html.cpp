// The built-in live display page: one self-contained page that polls /api/live.
#include "net/venue/display_page.h"

namespace vyx::net::venue
{
namespace
{

// Split into several literals so that every compiler takes it.
constexpr const char DISPLAY_HTML[] =
    R"VYXPAGE(<!doctype html>
<html lang="hu">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>VYX Kavro Manager – Kijelző</title>
<link rel="icon" type="image/png" href="/static/vyx-favicon.png?v=1">
<style>
*{box-sizing:border-box}
html,body{margin:0;height:100%}
body{background:#07121f;color:#eef6ff;font:20px "Segoe UI",Arial,sans-serif;overflow:hidden}
*{scrollbar-width:none}
*::-webkit-scrollbar{display:none}
.topbar{display:flex;justify-content:space-between;align-items:center;background:#10243a;font-size:12px;padding:6px 18px}
.topbar .product{font-weight:700;letter-spacing:.04em}
.wrap{padding:12px 24px}
.comp{display:flex;justify-content:space-between;align-items:flex-start;gap:24px}
.comp-name{font-size:28px;font-weight:700}
.course{color:#9fd3ff;font-size:18px;min-height:22px}
.comp-side{display:flex;align-items:center;gap:16px;white-space:nowrap}
.progress{color:#9fd3ff;font-size:20px}
.logo{width:125px;max-height:32px;object-fit:contain}
.jumpoff{overflow:hidden;max-height:0;opacity:0;transform:translateY(-12px);transition:max-height .7s,opacity .7s,transform .7s;color:#ffe082;font-weight:700}
.jumpoff.open{max-height:60px;opacity:1;transform:none;padding:6px 0}
.current{display:flex;justify-content:space-between;align-items:center;gap:24px;margin:10px 0 14px;max-height:260px;transition:opacity 1.7s,max-height 2.2s,margin 2.2s;overflow:hidden}
.who{display:flex;align-items:center;gap:20px;min-width:0}
.start-badge{flex:none;width:84px;height:84px;border-radius:50%;background:linear-gradient(135deg,#38a8ff,#1269b8);display:flex;align-items:center;justify-content:center;font-size:34px;font-weight:700}
.start-badge.hidden{visibility:hidden}
.names{min-width:0}
.rider{font-size:42px;font-weight:700;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.horse{font-size:30px;color:#9fd3ff}
.meta{font-size:18px;color:#c8d6e5}
.pill{display:inline-block;font-size:14px;padding:2px 10px;border-radius:999px;background:#243b53;color:#c8d6e5;margin-left:10px;vertical-align:middle;font-weight:600}
.pill.hidden{display:none}
.score{flex:none;display:flex;flex-direction:column;align-items:flex-end;gap:6px}
.figures{display:flex;align-items:center;gap:16px;font-size:64px;font-weight:700;font-variant-numeric:tabular-nums;white-space:nowrap}
.slash{color:#54718d}
.rank-badge{font-size:22px;font-weight:700;background:#1269b8;border-radius:10px;padding:6px 14px}
.hidden{display:none!important}
.lists{display:flex;gap:24px;transition:gap 2.4s}
.panel{background:#10243a;border-radius:12px;overflow:auto;max-height:calc(100vh - 245px);transition:flex 2.4s,max-height 2.4s,opacity 2.4s,transform 2.4s,min-width 2.4s}
.starters{flex:.8;min-width:280px}
.results{flex:1.2;min-width:520px}
table{width:100%;border-collapse:collapse}
th{position:sticky;top:0;background:#10243a;color:#9fd3ff;text-align:left;font-size:16px;padding:10px 12px;z-index:1}
td{padding:8px 12px;border-top:1px solid #29445f;vertical-align:middle}
td.num{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}
th.num{text-align:right}
.sub{color:#9aa9b8;font-size:16px}
.club{color:#9aa9b8;font-size:15px}
tr.hl td{background:#ffe082;color:#10243a}
tr.hl td .sub,tr.hl td .club{color:#4a3b00}
tr.hl{outline:2px solid #ffb300}
tr.cat td{background:#18324b;color:#9fd3ff;font-weight:700;font-size:16px}
.status-pill{display:inline-block;border-radius:999px;padding:2px 10px;font-size:14px;font-weight:700;background:#243b53;color:#c8d6e5}
.cards{display:none;gap:18px;height:calc(100vh - 65px);padding-bottom:12px}
.cards .panel{max-height:none;min-width:0}
.cards-rest{display:grid;grid-template-columns:1fr 1fr;gap:18px;grid-column:span 2;align-content:start}
body.results-only .current{opacity:0;max-height:0;margin:0}
body.results-only .starters{flex:0 0 0;min-width:0;opacity:0;transform:translateX(-120%)}
body.results-only .lists{gap:0}
body.results-only .results{flex:1;max-height:calc(100vh - 90px)}
body.results-only td{padding:5px 10px;font-size:clamp(15px,1.4vw,21px)}
body.results-only th.title{font-size:clamp(20px,1.9vw,28px)}
body.cards-on .lists{display:none}
body.cards-on .cards{display:grid}
@media (max-width:900px){
 .current{flex-direction:column;align-items:flex-start;max-height:none}
 .lists{flex-direction:column}
 .starters,.results{min-width:0}
 .figures{font-size:48px}
}
</style>
</head>
<body>
<div class="topbar"><span class="product">VYX Kavro Manager</span><span id="status">Kapcsolódás...</span></div>
<div class="wrap">
 <div class="comp">
  <div><div class="comp-name" id="competition"></div><div class="course" id="course"></div></div>
  <div class="comp-side"><span class="progress" id="progress"></span><img class="logo" src="/static/vyx-web-logo.png" alt="VYX Kavro Manager"></div>
 </div>
 <div class="jumpoff" id="jumpoff"></div>
 <div class="current" id="current">
  <div class="who">
   <div class="start-badge hidden" id="order"></div>
   <div class="names" id="names">
    <div class="rider"><span id="rider">-</span><span class="pill hidden" id="category"></span></div>
    <div class="horse" id="horse">-</div>
    <div class="meta"><span id="club"></span> <span id="details"></span></div>
   </div>
  </div>
  <div class="score" id="score">
   <div class="figures"><span class="rank-badge hidden" id="rank"></span><span id="faults">0</span><span class="slash" id="slash">/</span><span id="clock"></span></div>
  </div>
 </div>
 <div class="lists">
  <div class="panel starters"><table><thead><tr><th colspan="3">Következő indulók</th></tr></thead><tbody id="upcoming"></tbody></table></div>
  <div class="panel results" id="results-panel"><table><thead id="results-head"></thead><tbody id="results"></tbody></table></div>
 </div>
 <div class="cards" id="cards"></div>
</div>
<script>
(function () {
"use strict";
var COLUMNS = {
  progressive_score: [["faults", "Pontszám"], ["time", "Idő"]],
  ideal_time: [["faults", "HP"], ["time", "Idő"], ["ideal_delta", "Eltérés"]],
  style_competition: [["time", "Idő"], ["style_score", "St."], ["style_deduction", "Lev."], ["style_total", "Össz."]],
  style_jump_off: [["time", "Alappálya idő"], ["style_total", "Alappálya stílus"], ["jump_off_faults", "Összevetés HP"], ["jump_off_time", "Összevetés idő"]],
  table_c: [["faults", "HP"], ["time", "Idő"], ["penalty_seconds", "Büntetés"], ["adjusted_time", "Összidő"]],
  faults_time_jump_off: [["faults", "Alappálya HP"], ["time", "Alappálya idő"], ["jump_off_faults", "Összevetés HP"], ["jump_off_time", "Összevetés idő"]],
  two_phase: [["combined", "Eredmény"]],
  two_phase_continuous: [["combined", "Eredmény"]]
};
var DEFAULT_COLUMNS = [["faults", "HP"], ["time", "Idő"]];
var TWO_DECIMALS = {time: 1, jump_off_time: 1, adjusted_time: 1, ideal_delta: 1};
var ONE_DECIMAL = {style_score: 1, style_deduction: 1, style_total: 1};
var DETAILED_RANK = {ideal_time: 1, style_competition: 1, style_jump_off: 1};
var STATUS_COLOURS = {"Versenyzik": ["#1677d2", "#dff0ff"], "Felkészül": ["#15803d", "#e8f7ed"], "Kapuban": ["#a16207", "#fff3d6"]};

var $ = function (id) { return document.getElementById(id); };
var pollPending = false, firstPoll = true;
var clock = {base: 0, at: performance.now(), running: false, countdown: false, status: "", rider: null};
var lastResultKeys = null, highlightKey = "", highlightTimer = null, scrollHighlight = false;
var lastBadgeKey = "", lastRiderKey = null, lastFaults = null, lastFaultsRider = null;
var latestResults = [], showcaseOn = false, showcaseIndex = 0, showcaseReturn = null;
var resultsOnlyDeadline = null, resultsOnly = false;
var compKey = null, compText = "", courseText = "";

function present(v) { return v !== undefined && v !== null && v !== ""; }
function text(v) { return present(v) ? String(v) : ""; }
function el(tag, cls, content) {
  var e = document.createElement(tag);
  if (cls) e.className = cls;
  if (content !== undefined && content !== null) e.textContent = String(content);
  return e;
}
function fixed(v, digits) {
  if (!present(v)) return "";
  var n = Number(v);
  return isFinite(n) ? n.toFixed(digits) : String(v);
}
function trimmed(n) { return n.toFixed(2).replace(/0+$/, "").replace(/\.$/, ""); }
function resultKey(rider, horse) { return text(rider) + "|" + text(horse); }
function clockText(value, countdown) {
  if (countdown) return Math.max(0, Math.ceil(value)) + " mp";
  return value.toFixed(2) + " mp";
}
function shownValue(now) {
  var elapsed = (now - clock.at) / 1000;
  if (clock.running && !clock.countdown) return clock.base + elapsed;
  if (clock.running && clock.countdown) return Math.max(0, clock.base - elapsed);
  return clock.base;
}
function restart(node, frames, duration) {
  if (!node.animate) return;
  node.getAnimations().forEach(function (a) { a.cancel(); });
  node.animate(frames, {duration: duration, easing: "ease-out"});
}

function tickStatus() {
  $("status").textContent = new Date().toLocaleString("hu-HU", {year: "numeric", month: "2-digit", day: "2-digit",
    hour: "2-digit", minute: "2-digit", second: "2-digit"});
}

function applyClock(data, p, riderKey) {
  var running = !!p.timer_running;
  var age = 0;
  if (running && data.server_time && data.updated_at) {
    var diff = (Date.parse(data.server_time) - Date.parse(data.updated_at)) / 1000;
    age = isFinite(diff) ? Math.max(0, diff) : 0;
  }
  var previousCountdown = clock.countdown;
  var countdown = !!p.countdown;
  var seconds = Number(p.time_seconds);
  if (!isFinite(seconds)) seconds = 0;
  var incoming = countdown ? Math.max(0, seconds - age) : seconds + age;
  var now = performance.now();
  var shown = shownValue(now);
  var base;
  if (!running) base = seconds;
  else if (clock.running && clock.rider === riderKey && countdown === previousCountdown)
    base = countdown ? Math.min(incoming, shown) : Math.max(incoming, shown);
  else base = incoming;
  clock = {base: base, at: now, running: running, countdown: countdown, status: text(p.timer_status), rider: riderKey};
  var visible = ("timer_visible" in p) ? !!p.timer_visible
    : (running || countdown || clock.status !== "" || Math.abs(base) > 0.000001);
  $("clock").classList.toggle("hidden", !visible);
  $("clock").textContent = clock.status || clockText(base, countdown);
}

function frame() {
  if (clock.running && !clock.status) $("clock").textContent = clockText(shownValue(performance.now()), clock.countdown);
  requestAnimationFrame(frame);
}

function identity(row, expanded) {
  var td = el("td");
  td.appendChild(el("span", null, text(row.rider)));
  if (expanded) {
    if (present(row.club)) td.appendChild(el("span", "club", " • " + text(row.club)));
  } else if (present(row.category)) {
    td.appendChild(el("span", "pill", text(row.category)));
  }
  td.appendChild(document.createElement("br"));
  td.appendChild(el("span", "sub", text(row.horse)));
  return td;
}

function cell(row, field) {
  if (field === "combined") {
    var total = present(row.combined_faults) ? Number(row.combined_faults)
      : (Number(row.faults) || 0) + (Number(row.jump_off_faults) || 0);
    var phase = present(row.jump_off_time) ? fixed(row.jump_off_time, 2) : "–";
    return (isFinite(total) ? trimmed(total) : text(row.combined_faults)) + " / " + phase;
  }
  if (present(row.exam_result)) {
    if (field === "faults") return text(row.exam_result);
    if (field === "time") return "";
  }
  if (TWO_DECIMALS[field]) return fixed(row[field], 2);
  if (ONE_DECIMAL[field]) return fixed(row[field], 1);
  return text(row[field]);
}

function headerRow(title, columns) {
  var tr = el("tr");
  var th = el("th", "title", title);
  th.colSpan = 2;
  tr.appendChild(th);
  columns.forEach(function (c) { tr.appendChild(el("th", "num", c[1])); });
  return tr;
}

function resultRow(row, columns, expanded) {
  var tr = el("tr");
  tr.dataset.key = resultKey(row.rider, row.horse);
  if (highlightKey && tr.dataset.key === highlightKey) tr.className = "hl";
  tr.appendChild(el("td", "num", text(row.rank)));
  tr.appendChild(identity(row, expanded));
)VYXPAGE"
    R"VYXPAGE(  columns.forEach(function (c) { tr.appendChild(el("td", "num", cell(row, c[0]))); });
  return tr;
}

function categoryName(row) { return present(row.category) ? text(row.category) : "Kategória nélkül"; }

function drawResults(p, columns) {
  var rows = latestResults;
  var categories = [];
  rows.forEach(function (r) { var c = text(r.category); if (categories.indexOf(c) < 0) categories.push(c); });
  var nonEmpty = categories.filter(function (c) { return c !== ""; });
  var title = resultsOnly && nonEmpty.length === 1 ? nonEmpty[0] : "Élő eredmények";
  var useCards = resultsOnly && showcaseOn && categories.length > 1;
  document.body.classList.toggle("cards-on", useCards);
  var head = $("results-head"), body = $("results"), cards = $("cards");
  head.replaceChildren(headerRow(title, columns));
  body.replaceChildren();
  cards.replaceChildren();
  if (useCards) { drawCards(rows, columns); return; }
  var previous = null;
  rows.forEach(function (row, index) {
    var category = text(row.category);
    if (showcaseOn && (index === 0 || category !== previous)) {
      var tr = el("tr", "cat");
      var td = el("td", null, categoryName(row));
      td.colSpan = 2 + columns.length;
      tr.appendChild(td);
      body.appendChild(tr);
    }
    previous = category;
    body.appendChild(resultRow(row, columns, resultsOnly));
  });
  if (scrollHighlight) {
    scrollHighlight = false;
    setTimeout(function () {
      var row = body.querySelector("tr.hl");
      if (row) row.scrollIntoView({behavior: "smooth", block: "center"});
    }, 50);
  }
}

function card(name, rows, columns) {
  var panel = el("div", "panel");
  var table = el("table"), thead = el("thead"), tbody = el("tbody");
  thead.appendChild(headerRow(name, columns));
  rows.forEach(function (row) { tbody.appendChild(resultRow(row, columns, true)); });
  table.appendChild(thead); table.appendChild(tbody); panel.appendChild(table);
  return panel;
}

function drawCards(rows, columns) {
  var groups = [], byName = {};
  rows.forEach(function (row) {
    var name = categoryName(row);
    if (!byName[name]) { byName[name] = []; groups.push(name); }
    byName[name].push(row);
  });
  var cards = $("cards");
  var count = groups.length;
  cards.style.gridTemplateColumns = "repeat(" + Math.min(count, 3) + ", minmax(0, 1fr))";
  if (count <= 3) {
    groups.forEach(function (name) { cards.appendChild(card(name, byName[name], columns)); });
    return;
  }
  var largest = groups[0];
  groups.forEach(function (name) { if (byName[name].length > byName[largest].length) largest = name; });
  cards.appendChild(card(largest, byName[largest], columns));
  var rest = el("div", "cards-rest");
  groups.forEach(function (name) { if (name !== largest) rest.appendChild(card(name, byName[name], columns)); });
  cards.appendChild(rest);
}

function drawUpcoming(list) {
  var body = $("upcoming");
  body.replaceChildren();
  if (!list.length) {
    var tr = el("tr"), td = el("td", "sub", "Nincs következő induló.");
    td.colSpan = 3; tr.appendChild(td); body.appendChild(tr);
    return;
  }
  list.forEach(function (item) {
    var tr = el("tr");
    tr.appendChild(el("td", "num", text(item.order)));
    var who = el("td");
    var name = el("b", null, text(item.rider));
    who.appendChild(name);
    if (present(item.category)) who.appendChild(el("span", "pill", text(item.category)));
    who.appendChild(document.createElement("br"));
    who.appendChild(el("span", "sub", text(item.horse)));
    tr.appendChild(who);
    var statusCell = el("td", "num");
    if (present(item.status)) {
      var pill = el("span", "status-pill", text(item.status));
      var colours = STATUS_COLOURS[text(item.status)] || ["#c8d6e5", "#243b53"];
      pill.style.color = colours[0]; pill.style.background = colours[1];
      statusCell.appendChild(pill);
    }
    tr.appendChild(statusCell);
    body.appendChild(tr);
  });
}

function setHighlight(key) {
  highlightKey = key;
  scrollHighlight = true;
  if (highlightTimer) clearTimeout(highlightTimer);
  highlightTimer = setTimeout(function () {
    highlightTimer = null;
    highlightKey = "";
    document.querySelectorAll("tr.hl").forEach(function (row) { row.classList.remove("hl"); });
    poll();
  }, 5000);
}

function apply(data) {
  var p = (data && data.payload) || {};
  var now = Date.now();
  var upcoming = Array.isArray(p.upcoming) ? p.upcoming : [];
  if (upcoming.length) { resultsOnlyDeadline = null; resultsOnly = false; }
  else {
    if (resultsOnlyDeadline === null) resultsOnlyDeadline = now + 15000;
    if (now >= resultsOnlyDeadline) resultsOnly = true;
  }
  document.body.classList.toggle("results-only", resultsOnly);

  var mode = text(p.result_mode);
  var key = text(p.competition_id) || text(p.competition);
  if (key !== compKey) { compKey = key; compText = ""; courseText = ""; }
  var course = [];
  if (present(p.time_allowed)) course.push("Alapidő: " + fixed(p.time_allowed, 2) + " mp");
  if (mode === "ideal_time" && present(p.ideal_time)) course.push("Ideális idő: " + fixed(p.ideal_time, 2) + " mp");
  var name = text(p.competition) + (present(p.adjudication) ? " - Elbírálás: " + text(p.adjudication) : "");
  if (name) compText = name;
  if (course.length) courseText = course.join(" • ");
  $("competition").textContent = compText;
  $("course").textContent = courseText;
  $("progress").textContent = upcoming.length && present(p.start_position) && present(p.start_total)
    ? text(p.start_position) + ". induló / " + text(p.start_total) : "";
  var jump = text(p.jump_off_start_time);
  if (jump) $("jumpoff").textContent = "Összevetés kezdése: " + jump;
  $("jumpoff").classList.toggle("open", jump !== "");

  var riderKey = [text(p.current_order), text(p.current_rider), text(p.current_horse)].join("|");
  var newRider = riderKey !== lastRiderKey;
  var badge = $("order");
  badge.textContent = text(p.current_order);
  badge.classList.toggle("hidden", !present(p.current_order));
  var rank = $("rank");
  if (newRider) { rank.classList.add("hidden"); rank.textContent = ""; lastBadgeKey = ""; }
  $("rider").textContent = text(p.current_rider) || "-";
  $("category").textContent = text(p.current_category);
  $("category").classList.toggle("hidden", !present(p.current_category));
  $("club").textContent = text(p.current_club);
  $("horse").textContent = text(p.current_horse) || "-";
  $("details").textContent = text(p.current_horse_details);
  if (newRider && present(p.current_rider)) {
    restart(badge, [{opacity: 0, transform: "scale(0.4)"}, {opacity: 1, transform: "scale(1.2)", offset: 0.5},
      {opacity: 1, transform: "scale(1)"}], 1150);
    restart($("names"), [{opacity: 0, transform: "translateX(-52px)", filter: "blur(6px)"},
      {opacity: 1, transform: "translateX(8px)", filter: "blur(0)", offset: 0.65},
      {opacity: 1, transform: "translateX(0)", filter: "blur(0)"}], 900);
  }
  lastRiderKey = riderKey;

  var detailed = !!DETAILED_RANK[mode];
  var justCompleted = "";
  var score = $("score"), figures = score.firstElementChild;
  if (detailed && rank.parentNode !== score) score.appendChild(rank);
  if (!detailed && rank.parentNode !== figures) figures.insertBefore(rank, figures.firstChild);
  if (present(p.current_rank)) {
    var summary = detailed ? text(p.current_result_summary) : "";
    rank.textContent = text(p.current_rank) + ". hely" + (summary ? " • " + summary : "");
    rank.classList.remove("hidden");
    var badgeKey = riderKey + "|" + text(p.current_rank) + "|" + summary;
    if (badgeKey !== lastBadgeKey) {
      lastBadgeKey = badgeKey;
      restart(rank, [{transform: "scale(0.7)", boxShadow: "0 0 0 0 rgba(56,168,255,0.9)"},
        {transform: "scale(1.12)", boxShadow: "0 0 28px 10px rgba(56,168,255,0.6)", offset: 0.4},
        {transform: "scale(1)", boxShadow: "0 0 0 0 rgba(56,168,255,0)"}], 1400);
      justCompleted = resultKey(p.current_rider, p.current_horse);
    }
  } else {
    rank.classList.add("hidden");
  }

  applyClock(data, p, riderKey);

  var faults = present(p.faults) ? String(p.faults) : "0";
  var noFaults = Number(faults) === 0;
  $("faults").textContent = faults;
  $("faults").classList.toggle("hidden", noFaults);
  $("slash").classList.toggle("hidden", noFaults);
  if (lastFaultsRider === riderKey && lastFaults !== null && lastFaults !== faults)
    restart($("faults"), [{transform: "scale(1.28)", color: "#ffb347", textShadow: "0 0 24px #ffb347"},
      {transform: "scale(1)", color: "#eef6ff", textShadow: "none"}], 1000);
  lastFaults = faults; lastFaultsRider = riderKey;

  drawUpcoming(upcoming);

  latestResults = Array.isArray(p.results) ? p.results.filter(function (r) { return r && typeof r === "object"; }) : [];
  showcaseOn = p.result_show_categories === true;
  var keys = latestResults.map(function (r) { return resultKey(r.rider, r.horse); });
  var fresh = "";
  if (lastResultKeys) {
    for (var i = 0; i < keys.length; i++) { if (!lastResultKeys.has(keys[i])) { fresh = keys[i]; break; } }
  }
  lastResultKeys = new Set(keys);
  var highlight = justCompleted || fresh;
  if (highlight) setHighlight(highlight);
  drawResults(p, COLUMNS[mode] || DEFAULT_COLUMNS);
}

function poll() {
  // A slow answer is never overtaken: the next poll waits for the one in flight.
  if (pollPending) return;
  pollPending = true;
  fetch("/api/live", {cache: "no-store"}).then(function (response) {
    if (!response.ok) throw new Error("HTTP " + response.status);
    return response.json();
  }).then(function (data) {
    firstPoll = false;
    apply(data);
  }).catch(function (error) {
    $("status").textContent = "NINCS KAPCSOLAT";
    console.error(error);
  }).finally(function () { pollPending = false; });
}

function showcase() {
  if (!showcaseOn) return;
  var winners = latestResults.filter(function (r) { return Number(r.rank) === 1 && present(r.category); });
  if (!winners.length) return;
  var winner = winners[showcaseIndex % winners.length];
  showcaseIndex += 1;
  var key = resultKey(winner.rider, winner.horse);
  if (showcaseReturn) clearTimeout(showcaseReturn);
  setTimeout(function () {
    var panel = $("results-panel");
    var row = Array.prototype.find.call(panel.querySelectorAll("tbody tr"), function (r) { return r.dataset.key === key; });
    var head = panel.querySelector("thead");
    if (row) panel.scrollTo({top: row.offsetTop - (head ? head.offsetHeight : 0), behavior: "smooth"});
  }, 400);
  showcaseReturn = setTimeout(function () {
    showcaseReturn = null;
    $("results-panel").scrollTo({top: 0, behavior: "smooth"});
  }, 10000);
}

tickStatus();
setInterval(tickStatus, 250);
requestAnimationFrame(frame);
poll();
setInterval(poll, location.port === "8765" ? 300 : 750);
setInterval(showcase, 60000);
})();
</script>
</body>
</html>)VYXPAGE";

} // namespace

// Hands out the page without copying it; the view points into a constant array that lives as long
// as the program, so it may be kept. The page's script advances the clock itself between polls,
// starting from the age of the answer: with time_seconds 10 and updated_at 2 s before server_time,
// a running clock starts at 12 and a countdown at 8. While the same rider's clock keeps running in
// the same direction, a new answer can't move it backwards: if 12.4 is on screen and 12.1 arrives,
// it goes on from 12.4.
std::string_view builtin_display_html()
{
    // The size of the array covers both joined literals plus the terminating zero, which the
    // subtraction leaves out: "ab" would have size 3 and give a view of 2. This works because
    // DISPLAY_HTML is an array; declared as a pointer, sizeof would give the pointer's size and
    // the page would be cut to a few bytes. Passing the length also spares a scan of the whole
    // page on each call.
    return {DISPLAY_HTML, sizeof(DISPLAY_HTML) - 1};
}

} // namespace vyx::net::venue
