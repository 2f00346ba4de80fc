// Shared helpers of the public pages: every data text goes in as text, never as markup.
(function () {
"use strict";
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
function query(name) { return new URLSearchParams(location.search).get(name) || ""; }

// One call of a JSON route: resolves with {status, data}; a refused call rejects with
// failureText(status, data) as its message and the status beside it.
function send(method, address, body, form, failureText) {
  var options = {method: method, cache: "no-store", credentials: "same-origin", headers: {"Accept": "application/json"}};
  if (form) options.body = form;
  else if (body !== undefined) {
    options.headers["Content-Type"] = "application/json";
    options.body = JSON.stringify(body);
  }
  return fetch(address, options).then(function (response) {
    return response.text().then(function (raw) {
      var data = null;
      try { data = raw ? JSON.parse(raw) : null; } catch (e) { data = null; }
      if (!response.ok) {
        var failure = new Error(failureText(response.status, data));
        failure.status = response.status;
        throw failure;
      }
      return {status: response.status, data: data};
    });
  });
}

// GET of a JSON route; a failed answer rejects with the server's own error text when it sent one.
function getJson(address) {
  return send("GET", address, undefined, null, function (status, data) {
    var message = data && (data.detail || data.error);
    // The framework's own English texts (an unknown route) are not shown to visitors.
    if (typeof message !== "string" || !message || message === "Not Found") message = status === 404
      ? "Ez az adat még nem érhető el." : "Az adat most nem érhető el (HTTP " + status + ").";
    return message;
  }).then(function (answer) { return answer.data; });
}

// Calls read() on demand with one read in flight at a time: requests during a read collapse into one
// more read after it, so a burst of messages costs at most two reads.
function coalesced(read) {
  var running = false, again = false;
  function run() {
    if (running) { again = true; return; }
    running = true;
    again = false;
    Promise.resolve().then(read).catch(function (error) { console.warn(error); }).then(function () {
      running = false;
      if (again) run();
    });
  }
  return run;
}

// The event's message channel; reconnects after a close with a growing pause (1 s doubling to 30 s).
function eventChannel(eventId, onMessage, onState) {
  var delay = 1000, socket = null, stopped = false;
  function connect() {
    if (stopped) return;
    var scheme = location.protocol === "https:" ? "wss://" : "ws://";
    socket = new WebSocket(scheme + location.host + "/ws/events/" + encodeURIComponent(eventId));
    channel.socket = socket;
    socket.onopen = function () {
      delay = 1000;
      document.body.dataset.socket = "open";
      if (onState) onState(true);
    };
    socket.onmessage = function (event) {
      var message = null;
      try { message = JSON.parse(event.data); } catch (e) { message = null; }
      onMessage(message);
    };
    socket.onclose = function () {
      document.body.dataset.socket = "closed";
      if (onState) onState(false);
      if (stopped) return;
      setTimeout(connect, delay);
      delay = Math.min(30000, delay * 2);
    };
  }
  var channel = {socket: null, stop: function () { stopped = true; if (socket) socket.close(); }};
  connect();
  return channel;
}

function header(active) {
  var bar = el("header", "site");
  var brand = el("a", "brand");
  brand.href = "/";
  var logo = el("img");
  logo.src = "/static/vyx-web-logo.png";
  logo.alt = "VYX Kavro Manager";
  brand.appendChild(logo);
  bar.appendChild(brand);
  var nav = el("nav");
  [["/", "Versenyek"], ["/live", "Élő eredmények"], ["/lists", "Listák"], ["/championship", "Bajnokság"],
   ["/statistics", "Statisztikák"]].forEach(function (item) {
    var a = el("a", null, item[1]);
    a.href = item[0];
    if (item[0] === active) a.setAttribute("aria-current", "page");
    nav.appendChild(a);
  });
  bar.appendChild(nav);
  document.body.insertBefore(bar, document.body.firstChild);
}

function dateText(value) {
  if (!present(value)) return "";
  var d = new Date(value);
  if (isNaN(d.getTime())) return text(value);
  return d.toLocaleString("hu-HU", {year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit"});
}
function dayText(value) {
  if (!present(value)) return "";
  var d = new Date(value);
  if (isNaN(d.getTime())) return text(value);
  return d.toLocaleDateString("hu-HU", {year: "numeric", month: "2-digit", day: "2-digit"});
}

// A table from rows and columns [field or function, label, numeric]; cells are text.
function table(columns, rows) {
  var t = el("table"), head = el("thead"), tr = el("tr");
  columns.forEach(function (c) { tr.appendChild(el("th", c[2] ? "num" : null, c[1])); });
  head.appendChild(tr);
  t.appendChild(head);
  var body = el("tbody");
  rows.forEach(function (row) {
    var r = el("tr");
    columns.forEach(function (c) {
      var value = typeof c[0] === "function" ? c[0](row) : text(row[c[0]]);
      var td = el("td", c[2] ? "num" : null);
      if (value instanceof Node) td.appendChild(value); else td.textContent = text(value);
      r.appendChild(td);
    });
    body.appendChild(r);
  });
  t.appendChild(body);
  return t;
}

window.VYX = {present: present, text: text, el: el, fixed: fixed, query: query, send: send, getJson: getJson,
  coalesced: coalesced, eventChannel: eventChannel, header: header, dateText: dateText, dayText: dayText,
  table: table};
})();
