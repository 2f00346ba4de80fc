// Live results of one event, shared by the live page and the event page.
(function () {
"use strict";
var V = window.VYX, el = V.el, text = V.text, present = V.present;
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
var TWO = {time: 1, jump_off_time: 1, adjusted_time: 1, ideal_delta: 1};
var ONE = {style_score: 1, style_deduction: 1, style_total: 1};
var REASONS = {
  protocol_closed: "Jelenleg nincs megnyitott versenyszám.",
  inactive: "Az élő közvetítés most szünetel.",
  waiting_timing: "A versenyszám hamarosan indul, várjuk az időmérést.",
  completed: "A versenyszám véget ért."
};

function cell(row, field) {
  if (field === "combined") {
    var total = present(row.combined_faults) ? Number(row.combined_faults)
      : (Number(row.faults) || 0) + (Number(row.jump_off_faults) || 0);
    var shown = isFinite(total) ? total.toFixed(2).replace(/0+$/, "").replace(/\.$/, "") : text(row.combined_faults);
    return shown + " / " + (present(row.jump_off_time) ? V.fixed(row.jump_off_time, 2) : "–");
  }
  if (present(row.exam_result)) return field === "faults" ? text(row.exam_result) : (field === "time" ? "" : text(row[field]));
  if (TWO[field]) return V.fixed(row[field], 2);
  if (ONE[field]) return V.fixed(row[field], 1);
  return text(row[field]);
}

function identity(row, riderKey, horseKey) {
  var box = el("span");
  box.appendChild(el("span", "name", text(row[riderKey])));
  if (present(row.category)) box.appendChild(el("span", "pill", text(row.category)));
  box.appendChild(el("br"));
  box.appendChild(el("span", "sub", text(row[horseKey])));
  return box;
}

function resultsTable(payload) {
  var rows = Array.isArray(payload.results) ? payload.results.filter(function (r) { return r && typeof r === "object"; }) : [];
  if (!rows.length) return el("p", "muted", "Még nincs eredmény.");
  var columns = [["rank", "#", true], [function (r) { return identity(r, "rider", "horse"); }, "Lovas / ló"]];
  (COLUMNS[text(payload.result_mode)] || [["faults", "HP"], ["time", "Idő"]]).forEach(function (c) {
    columns.push([function (r) { return cell(r, c[0]); }, c[1], true]);
  });
  return V.table(columns, rows);
}

function upcomingTable(payload) {
  var rows = Array.isArray(payload.upcoming) ? payload.upcoming.filter(function (r) { return r && typeof r === "object"; }) : [];
  if (!rows.length) return el("p", "muted", "Nincs következő induló.");
  return V.table([["order", "#", true], [function (r) { return identity(r, "rider", "horse"); }, "Lovas / ló"],
    ["status", "Állapot"]], rows);
}

function clockText(p) {
  if (present(p.timer_status)) return text(p.timer_status);
  if (present(p.time_display)) return text(p.time_display);
  var seconds = Number(p.time_seconds);
  if (!isFinite(seconds)) return "";
  return p.countdown ? Math.max(0, Math.ceil(seconds)) + " mp" : seconds.toFixed(2) + " mp";
}

function standingsValue(row) {
  if (present(row.score)) return text(row.score);
  if (present(row.total)) return text(row.total);
  return text(row.points);
}

// The championship's standings, one table per category.
function championshipBlock(doc) {
  var box = el("section", "panel");
  box.appendChild(el("h2", null, text(doc.name) || "Bajnokság"));
  var categories = Array.isArray(doc.categories) ? doc.categories : [];
  categories.forEach(function (category) {
    if (!category || typeof category !== "object") return;
    box.appendChild(el("h3", null, text(category.name) || text(category.label) || text(category.category)));
    var rows = Array.isArray(category.rows) ? category.rows.filter(function (r) { return r && typeof r === "object"; }) : [];
    box.appendChild(V.table([["rank", "#", true],
      [function (r) { return identity({category: "", rider: text(r.rider) || text(r.rider_name) || text(r.name), horse: text(r.horse) || text(r.horse_name)}, "rider", "horse"); }, "Lovas / ló"],
      [standingsValue, "Pont", true]], rows));
  });
  if (!categories.length) box.appendChild(el("p", "muted", "Még nincs bajnoki állás."));
  return box;
}

function availability(answer) {
  var box = el("div");
  if (answer.live_active === false) {
    box.appendChild(el("div", "notice warn", REASONS[text(answer.inactive_reason)] || "Az élő közvetítés most nem aktív."));
  }
  if (present(answer.next_competition) || present(answer.next_competition_start)) {
    var next = "Következő versenyszám: " + (text(answer.next_competition) || "–");
    if (present(answer.next_competition_start)) next += " – kezdés: " + V.dateText(answer.next_competition_start);
    if (answer.next_competition_delayed === true) next += " (késésben)";
    box.appendChild(el("div", "notice", next));
  }
  return box;
}

// Draws the live answer into target.
function draw(target, answer) {
  var p = answer.payload && typeof answer.payload === "object" ? answer.payload : {};
  target.replaceChildren();
  var head = el("div");
  head.appendChild(el("h1", "event-name", text(answer.event_name) || "Élő eredmények"));
  var line = el("div", "row-gap");
  line.appendChild(el("span", "competition", text(answer.competition) || text(p.competition)));
  var online = el("span", "status" + (answer.server_online ? " online" : ""),
    answer.server_online ? "● élő kapcsolat" : "○ a helyszíni gép nem elérhető");
  line.appendChild(online);
  head.appendChild(line);
  target.appendChild(head);
  target.appendChild(availability(answer));

  var current = el("section", "panel current");
  current.appendChild(el("div", "badge", text(p.current_order)));
  var names = el("div", "names");
  var rider = el("div", "rider", text(p.current_rider) || "-");
  rider.id = "current-rider";
  names.appendChild(rider);
  names.appendChild(el("div", "horse", text(p.current_horse) || "-"));
  if (present(p.current_club)) names.appendChild(el("div", "sub", text(p.current_club)));
  current.appendChild(names);
  var figures = el("div", "figures");
  var faults = present(p.faults) ? text(p.faults) : "0";
  figures.appendChild(el("span", null, faults + " HP / " + clockText(p)));
  current.appendChild(figures);
  if (present(p.current_rank)) current.appendChild(el("div", "pill", text(p.current_rank) + ". hely"));
  target.appendChild(current);

  var grid = el("div", "grid");
  var results = el("section", "panel");
  results.id = "results";
  results.appendChild(el("h2", null, "Élő eredmények"));
  results.appendChild(resultsTable(p));
  var upcoming = el("section", "panel");
  upcoming.id = "upcoming";
  upcoming.appendChild(el("h2", null, "Következő indulók"));
  upcoming.appendChild(upcomingTable(p));
  grid.appendChild(results);
  grid.appendChild(upcoming);
  target.appendChild(grid);
  if (answer.championship && typeof answer.championship === "object") target.appendChild(championshipBlock(answer.championship));
}

// Keeps target showing the event's live answer: one read now, one after every message of the
// event's channel (one read in flight at a time), the channel reconnecting after a close.
function follow(target, eventId) {
  var read = V.coalesced(function () {
    return V.getJson("/api/live?event_id=" + encodeURIComponent(eventId)).then(function (answer) {
      draw(target, answer || {});
    }, function (failure) {
      target.replaceChildren();
      target.appendChild(el("h1", null, "Élő eredmények"));
      target.appendChild(el("div", "notice warn", failure.message));
    });
  });
  read();
  return V.eventChannel(eventId, function () { read(); }, function (open) { if (open) read(); });
}

window.VYXLive = {follow: follow, draw: draw};
})();
