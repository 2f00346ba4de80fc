// The portal of signed-in accounts: guests follow their riders, the office works its queues.
// Everything comes from the dashboard; every data text goes in as text.
(function () {
"use strict";
var el = VYX.el, text = VYX.text, present = VYX.present;
var board = null;

var ACTIONS = [
  ["move_class", "Áthelyezés másik versenyszámba"],
  ["change_horse", "Lócsere"],
  ["withdraw", "Nevezés kihúzása"],
  ["swap_order", "Két ló indulási sorrendjének felcserélése"],
  ["change_start_order", "Másik startsorszám kérése"],
  ["other", "Egyéb módosítás"]
];
var DECISIONS = {pending: "Függőben", approved: "Jóváhagyva", rejected: "Elutasítva"};
var INVOICE_STATES = {
  waiting_external: "NAV-visszaigazolásra vár", unmatched: "Nincs párosítva", needs_review: "Kezelői ellenőrzés",
  ready: "Kifizetésre kész", exported: "Utalási csomagban", paid: "Kifizetve", rejected: "Elutasítva"
};

// Start states as the start lists store them; unknown ones show as stored.
var START_STATES = {
  not_started: "Még nem indult", started: "Pályán", finished: "Befejezte", el: "Kiesett", vk: "Visszalépett",
  wd: "Visszalépett", dns: "Nem indult", ret: "Feladta"
};

function $(id) { return document.getElementById(id); }
function huf(v) { return present(v) ? Number(v).toLocaleString("hu-HU") + " Ft" : ""; }
function stateCell(value, names) {
  return el("span", "state-" + text(value), names[value] || text(value));
}
function clear(node) { while (node.firstChild) node.removeChild(node.firstChild); return node; }

function say(message) { $("done").textContent = ""; $("message").textContent = message; }
function done(message) { $("message").textContent = ""; $("done").textContent = message; }

// A refusal's text as the server gave it; validation answers name their fields.
function failureText(status, data) {
  var detail = data && data.detail;
  if (typeof detail === "string" && detail) return detail;
  if (Array.isArray(detail) && detail.length) {
    var fields = detail.map(function (d) { return d && d.msg ? String(d.msg) : ""; })
      .filter(function (f) { return f; });
    return "Hiányzó vagy hibás adat." + (fields.length ? " " + fields.join(" ") : "");
  }
  if (status === 401) return "Bejelentkezés szükséges.";
  return "A művelet nem sikerült (HTTP " + status + ").";
}

// One call of a portal route; rejects with the server's text.
function api(method, address, body, form) {
  return VYX.send(method, address, body, form, failureText).then(function (answer) { return answer.data; });
}

// Runs an action, shows its outcome and redraws from a fresh dashboard.
function act(promise, success) {
  return promise.then(function (answer) {
    done(typeof success === "function" ? success(answer) : success);
    return load();
  }, function (error) { say(error.message); });
}

function button(label, onClick, cls) {
  var b = el("button", cls || null, label);
  b.type = "button";
  b.addEventListener("click", onClick);
  return b;
}

function fillSelect(select, options, keep) {
  var previous = keep ? select.value : "";
  clear(select);
  options.forEach(function (o) {
    var option = el("option", null, o[1]);
    option.value = text(o[0]);
    select.appendChild(option);
  });
  if (previous && options.some(function (o) { return text(o[0]) === previous; })) select.value = previous;
}

function empty(node, message) { node.appendChild(el("p", "muted", message)); }

// ---- guest mode ----

function renderRiders() {
  var links = clear($("links"));
  if (board.rider_links.length) {
    links.appendChild(VYX.table([
      ["rider_name", "Lovas"], ["license_no", "Igazolási szám"],
      [function () { return el("span", "state-active", "Jóváhagyva"); }, "Állapot"],
      [function (link) {
        return button("Leválasztás", function () {
          act(api("DELETE", "/api/app/rider-links/" + link.id), "A lovast leválasztottuk a fiókodról.");
        }, "secondary");
      }, ""]
    ], board.rider_links));
  } else empty(links, "Még nincs jóváhagyott lovas a fiókodon.");

  var claims = clear($("claims"));
  if (board.my_profile_claims.length) {
    claims.appendChild(el("h3", null, "Jóváhagyásra váró lovasok"));
    claims.appendChild(VYX.table([
      ["rider_name", "Lovas"], ["license_no", "Igazolási szám"], ["club", "Egyesület"],
      [function () { return el("span", "state-pending", "Jóváhagyásra vár"); }, "Állapot"],
      [function (c) { return VYX.dateText(c.created_at); }, "Kérve"]
    ], board.my_profile_claims));
  }

  var suggestions = clear($("suggestions"));
  if (board.rider_suggestions.length) {
    suggestions.appendChild(el("h3", null, "A neved alapján ezek a lovasok lehetnek a tieid"));
    suggestions.appendChild(VYX.table([
      ["rider_name", "Lovas"], ["license_no", "Igazolási szám"], ["club", "Egyesület"],
      [function (s) {
        return button("Kapcsolás", function () {
          act(api("POST", "/api/app/rider-links", {rider_key: s.rider_key}),
            "Elküldtük a versenyirodának; a lovas a jóváhagyás után jelenik meg a fiókodon.");
        });
      }, ""]
    ], board.rider_suggestions));
  }
}

function searchRiders(event) {
  event.preventDefault();
  var q = $("search-q").value;
  api("GET", "/api/app/rider-search?q=" + encodeURIComponent(q)).then(function (answer) {
    var box = clear($("search-results"));
    $("message").textContent = "";
    if (!answer.results.length) { empty(box, "Nincs találat."); return; }
    box.appendChild(VYX.table([
      ["rider_name", "Lovas"], ["license_no", "Igazolási szám"], ["club", "Egyesület"],
      [function (r) { return text(r.match_percent) + "%"; }, "Egyezés", true],
      [function (r) {
        return button("Igénylés", function () {
          act(api("POST", "/api/app/rider-profile-claims",
            {rider_key: r.rider_key, requested_name: board.account.display_name}),
            "Az igénylést elküldtük a versenyirodának.").then(function () { clear($("search-results")); });
        });
      }, ""]
    ], answer.results));
  }, function (error) { say(error.message); });
}

function progress(row) {
  if (row.event_closed) return "Lezárt verseny";
  if (!present(row.starts_ahead)) return text(row.planned_start_time);
  if (row.starts_ahead === 0) return "Most következik";
  return row.starts_ahead + " ló előtte (~" + row.estimated_minutes + " perc)";
}

function renderEntries() {
  var box = clear($("entry-list"));
  if (!board.entries.length) { empty(box, "Nincs start a kapcsolt lovasaidnál."); return; }
  box.appendChild(VYX.table([
    ["event_name", "Verseny"], ["competition_name", "Versenyszám"], ["rider_name", "Lovas"],
    ["horse_name", "Ló"], ["start_order", "Sorszám", true], [progress, "Előtte"],
    [function (r) { return START_STATES[String(r.status).toLowerCase()] || text(r.status); }, "Állapot"],
    ["rank", "Helyezés", true],
    [function (r) { return r.prize_huf > 0 ? huf(r.prize_huf) : ""; }, "Nyeremény", true]
  ], board.entries));
}

function linkEntries(linkId) {
  return board.entries.filter(function (e) { return String(e.rider_link_id) === String(linkId) && !e.event_closed; });
}

function entryLabel(e) {
  return text(e.event_name) + " – " + text(e.competition_name) + " – " + text(e.horse_name) +
    (present(e.start_order) ? " (" + e.start_order + ".)" : "");
}

// The request form's choices follow the chosen link, entry and action.
function refreshRequestForm() {
  fillSelect($("rq-link"), board.rider_links.map(function (l) {
    return [l.id, text(l.rider_name) + " · " + text(l.license_no)];
  }), true);
  var entries = linkEntries($("rq-link").value);
  fillSelect($("rq-entry"), entries.map(function (e) { return [e.entry_id, entryLabel(e)]; }), true);
  var entry = entries.filter(function (e) { return String(e.entry_id) === $("rq-entry").value; })[0];
  var targets = board.available_competitions.filter(function (c) {
    return entry && c.event_id === entry.event_id && c.id !== entry.competition_id;
  });
  fillSelect($("rq-target"), [["", "—"]].concat(targets.map(function (c) { return [c.id, c.name]; })), true);
  var swaps = entries.filter(function (e) {
    return entry && e.competition_id === entry.competition_id && e.entry_id !== entry.entry_id;
  });
  fillSelect($("rq-swap"), [["", "—"]].concat(swaps.map(function (e) { return [e.entry_id, entryLabel(e)]; })), true);
  var action = $("rq-action").value;
  Array.prototype.forEach.call(document.querySelectorAll("#request-form [data-for]"), function (label) {
    label.hidden = label.getAttribute("data-for") !== action;
  });
  $("request-form").hidden = !board.rider_links.length;
}

function number(value) { return value === "" ? null : Number(value); }

function sendRequest(event) {
  event.preventDefault();
  var body = {
    rider_link_id: number($("rq-link").value), action: $("rq-action").value, entry_id: number($("rq-entry").value),
    target_competition_id: number($("rq-target").value), swap_entry_id: number($("rq-swap").value),
    horse_no: $("rq-horse-no").value, horse_name: $("rq-horse-name").value,
    desired_start_order: number($("rq-order").value), note: $("rq-note").value
  };
  act(api("POST", "/api/app/change-requests", body), function () {
    $("rq-note").value = ""; $("rq-horse-no").value = ""; $("rq-horse-name").value = ""; $("rq-order").value = "";
    return "A kérelmet elküldtük a versenyirodának.";
  });
}

function requestColumns() {
  return [
    ["event_name", "Verseny"], ["action_label", "Kérés"], ["details", "Részletek"],
    [function (r) { return stateCell(r.status, DECISIONS); }, "Állapot"],
    ["admin_note", "Az iroda válasza"],
    [function (r) { return VYX.dateText(r.created_at); }, "Beküldve"],
    [function (r) { return VYX.dateText(r.decided_at); }, "Döntés"]
  ];
}

function renderMyRequests() {
  var box = clear($("my-requests"));
  if (!board.my_requests.length) { empty(box, "Még nem küldtél kérelmet."); return; }
  var t = VYX.table(requestColumns(), board.my_requests);
  t.id = "my-request-table";
  box.appendChild(t);
}

function renderBilling() {
  var box = clear($("billing-list"));
  var billing = board.billing;
  if (!billing.events.length) { empty(box, "Nincs költség vagy nyeremény a kapcsolt lovasaidnál."); return; }
  billing.events.forEach(function (ev) {
    box.appendChild(el("h3", null, ev.event_name));
    box.appendChild(VYX.table([
      ["horse_name", "Ló"], ["label", "Tétel"], [function (i) { return huf(i.amount_huf); }, "Összeg", true],
      [function (i) { return i.paid === undefined ? "" : (i.paid ? "Fizetve" : "Nyitott"); }, "Állapot"]
    ], ev.items));
    var totals = el("div", "totals");
    totals.appendChild(el("span", null, "Költség: " + huf(ev.costs_huf)));
    totals.appendChild(el("span", null, "Nyeremény: " + huf(ev.prizes_huf)));
    totals.appendChild(el("span", null, "Egyenleg: " + huf(ev.balance_huf)));
    if (ev.verified_compensation_huf > 0) totals.appendChild(el("span", null, "Beszámított nyeremény: " + huf(ev.verified_compensation_huf)));
    totals.appendChild(el("strong", null, ev.paid ? "Rendezve" : "Fizetendő: " + huf(ev.payable_huf)));
    box.appendChild(totals);
    if (!ev.paid && ev.payable_huf > 0 && ev.online_payments_enabled) box.appendChild(payForm(ev));
  });
  var all = el("div", "totals");
  all.appendChild(el("strong", null, "Összesen – költség: " + huf(billing.costs_huf) + ", nyeremény: " +
    huf(billing.prizes_huf) + ", egyenleg: " + huf(billing.balance_huf)));
  box.appendChild(all);
}

// The online payment of one event's balance, with a saved billing profile; without one it leads to
// the profile form.
function payForm(ev) {
  var form = el("form", "stack pay-form");
  form.dataset.eventId = ev.event_id;
  if (!board.billing_profiles.length) {
    form.appendChild(el("p", "muted", "Az online fizetéshez előbb ments el egy számlázási adatot."));
    form.appendChild(button("Számlázási adat megadása", function () {
      location.hash = "#profiles";
      $("bp-label").focus();
    }));
    return form;
  }
  var profile = el("select");
  board.billing_profiles.forEach(function (p) {
    var option = el("option", null, text(p.label) + " – " + text(p.billing_name));
    option.value = String(p.id);
    option.selected = !!p.is_default;
    profile.appendChild(option);
  });
  var kind = el("select");
  fillSelect(kind, [["invoice", "Számla"], ["receipt", "Nyugta"]]);
  var language = el("select");
  fillSelect(language, [["", "Alapértelmezett"], ["hu", "Magyar"], ["en", "Angol"], ["de", "Német"]]);
  [["Számlázási adat ", profile], ["Bizonylat ", kind], ["Számla nyelve ", language]].forEach(function (field) {
    var label = el("label", null, field[0]);
    label.appendChild(field[1]);
    form.appendChild(label);
  });
  var pay = el("button", null, "Fizetés bankkártyával");
  pay.type = "submit";
  form.appendChild(pay);
  form.addEventListener("submit", function (event) {
    event.preventDefault();
    startPayment({event_id: ev.event_id, billing_profile_id: Number(profile.value), document_type: kind.value,
      invoice_language: kind.value === "invoice" ? language.value : ""}, pay, 0);
  });
  return form;
}

var MAX_PENDING_TRIES = 1000;

// While the venue server has not yet reserved the items the answer is pending: the same request goes
// again after the delay the server names, until the payment starts or is refused.
function startPayment(body, pay, tries) {
  pay.disabled = true;
  api("POST", "/api/app/payment-intent", body).then(function (data) {
    if (data && data.pending) {
      if (tries >= MAX_PENDING_TRIES) {
        pay.disabled = false;
        say("A bírói torony nem válaszolt a foglalásra. Kérjük, próbáld újra később.");
        return;
      }
      done(text(data.message) || "A tételek lefoglalása folyamatban…");
      document.body.dataset.paymentPending = String(tries + 1);
      var wait = Number(data.retry_after_ms);
      setTimeout(function () { startPayment(body, pay, tries + 1); }, wait > 0 ? wait : 1200);
      return;
    }
    // Only a web address leaves the page; anything else in the answer is not followed.
    if (data && /^https?:\/\//i.test(text(data.checkout_url))) {
      done("Átirányítás a SimplePay fizetőoldalára…");
      document.body.dataset.checkout = String(data.checkout_url);
      location.assign(String(data.checkout_url));
      return;
    }
    pay.disabled = false;
    say("Az online bankkártyás fizetés jelenleg nem érhető el.");
  }, function (error) {
    pay.disabled = false;
    say(error.message);
  });
}

function documentLink(invoice) {
  if (!invoice.has_document) return "";
  var a = el("a", null, "PDF");
  a.href = "/api/app/prize-invoices/" + invoice.id + "/document";
  return a;
}

function invoiceColumns() {
  return [
    ["invoice_number", "Számlaszám"], ["rider_name", "Lovas"],
    [function (i) { return stateCell(i.status, INVOICE_STATES); }, "Állapot"],
    [function (i) { return huf(i.gross_huf); }, "Bruttó", true],
    [function (i) { return huf(i.compensated_huf); }, "Beszámítva", true],
    [function (i) { return huf(i.transfer_huf); }, "Utalandó", true],
    [documentLink, "Számla"]
  ];
}

function renderPrizeInvoices() {
  var box = clear($("prize-list"));
  if (board.prize_invoices.length) box.appendChild(VYX.table(invoiceColumns(), board.prize_invoices));
  else empty(box, "Még nem töltöttél fel nyereményszámlát.");
  var events = board.billing.events.filter(function (ev) { return ev.prizes_huf > 0; });
  fillSelect($("pi-event"), events.map(function (ev) {
    return [ev.event_id, text(ev.event_name) + " – " + huf(ev.prizes_huf)];
  }), true);
  $("prize-form").hidden = !events.length;
}

function uploadForm(withFields) {
  var form = new FormData();
  var file = $("pi-document").files[0];
  if (file) form.append("document", file, file.name);
  if (withFields) {
    form.append("event_id", $("pi-event").value);
    form.append("invoice_number", $("pi-number").value);
    form.append("supplier_tax_number", $("pi-tax").value);
    form.append("bank_account", $("pi-bank").value);
    form.append("gross_huf", $("pi-gross").value);
  }
  return form;
}

function readBankAccount() {
  api("POST", "/api/app/prize-invoices/read-bank-account", undefined, uploadForm(false)).then(function (answer) {
    if (answer.found) { $("pi-bank").value = answer.bank_account; done("Bankszámlaszám a PDF-ről: " + answer.bank_account); }
    else say("A PDF-en nem találtunk bankszámlaszámot.");
  }, function (error) { say(error.message); });
}

function uploadInvoice(event) {
  event.preventDefault();
  act(api("POST", "/api/app/prize-invoices", undefined, uploadForm(true)), function (answer) {
    $("prize-form").reset();
    return answer && answer.message ? answer.message : "A számlát feltöltöttük.";
  });
}

function renderProfiles() {
  var box = clear($("profile-list"));
  if (!board.billing_profiles.length) empty(box, "Még nincs mentett számlázási adatod.");
  else box.appendChild(VYX.table([
    ["label", "Megnevezés"], ["billing_name", "Név"],
    [function (p) { return [p.country_code, p.postal_code, p.city, p.address_line].map(text).join(" "); }, "Cím"],
    ["tax_number", "Adószám"], [function (p) { return p.is_default ? "Alapértelmezett" : ""; }, ""],
    [function (p) {
      var cell = el("span", "cells");
      cell.appendChild(button("Szerkesztés", function () { editProfile(p); }, "secondary"));
      cell.appendChild(button("Törlés", function () {
        act(api("DELETE", "/api/app/billing-profiles/" + p.id), "A számlázási adatot töröltük.");
      }, "danger"));
      return cell;
    }, ""]
  ], board.billing_profiles));
}

var PROFILE_FIELDS = [["bp-label", "label"], ["bp-name", "billing_name"], ["bp-country", "country_code"],
  ["bp-postal", "postal_code"], ["bp-city", "city"], ["bp-address", "address_line"], ["bp-tax", "tax_number"]];

function editProfile(p) {
  $("bp-id").value = p.id;
  PROFILE_FIELDS.forEach(function (f) { $(f[0]).value = text(p[f[1]]); });
  $("bp-default").checked = !!p.is_default;
  $("bp-cancel").hidden = false;
  $("profile-form").scrollIntoView();
}

function resetProfile() {
  $("profile-form").reset();
  $("bp-id").value = "";
  $("bp-cancel").hidden = true;
}

function saveProfile(event) {
  event.preventDefault();
  var body = {is_default: $("bp-default").checked};
  PROFILE_FIELDS.forEach(function (f) { body[f[1]] = $(f[0]).value; });
  var id = $("bp-id").value;
  act(api(id ? "PUT" : "POST", "/api/app/billing-profiles" + (id ? "/" + id : ""), body), function () {
    resetProfile();
    return "A számlázási adatot mentettük.";
  });
}

function renderMessages() {
  var list = clear($("message-list"));
  board.messages.forEach(function (m) {
    var item = el("li", m.sender === "user" ? "user" : "admin");
    item.appendChild(el("div", "sub", (m.sender === "user" ? "Te" : "Versenyiroda") + " · " + VYX.dateText(m.created_at)));
    item.appendChild(el("div", null, m.message));
    list.appendChild(item);
  });
  if (!board.messages.length) list.appendChild(el("li", "muted", "Még nincs üzenet."));
}

function sendMessage(event) {
  event.preventDefault();
  act(api("POST", "/api/app/messages", {message: $("msg-text").value}), function () {
    $("msg-text").value = "";
    return "Az üzenetet elküldtük.";
  });
}

// ---- office mode ----

function decisionCell(kind, id) {
  var cell = el("span", "cells");
  var note = el("input");
  note.placeholder = "Megjegyzés";
  note.setAttribute("aria-label", "Megjegyzés");
  note.maxLength = kind === "claim" ? 2000 : 3000;
  cell.appendChild(note);
  var address = kind === "claim" ? "/api/app/rider-profile-claims/" + id : "/api/app/change-requests/" + id;
  [["approved", "Jóváhagyás", null], ["rejected", "Elutasítás", "danger"]].forEach(function (choice) {
    var b = button(choice[1], function () {
      act(api("PATCH", address, {status: choice[0], admin_note: note.value}),
        choice[0] === "approved" ? "Jóváhagyva." : "Elutasítva.");
    }, choice[2]);
    b.dataset.decision = choice[0];
    cell.appendChild(b);
  });
  return cell;
}

function renderQueues() {
  $("request-count").textContent = text(board.pending_change_request_count);
  $("claim-count").textContent = text(board.pending_profile_claim_count);
  var requests = clear($("office-requests"));
  if (board.pending_requests.length) {
    var t = VYX.table([
      ["event_name", "Verseny"], ["requester_name", "Kérelmező"], ["requester_email", "E-mail"],
      ["action_label", "Kérés"], ["details", "Részletek"],
      [function (r) { return VYX.dateText(r.created_at); }, "Beküldve"],
      [function (r) { return decisionCell("request", r.id); }, "Döntés"]
    ], board.pending_requests);
    t.id = "office-request-table";
    Array.prototype.forEach.call(t.tBodies[0].rows, function (row, i) {
      row.dataset.requestId = board.pending_requests[i].id;
    });
    requests.appendChild(t);
  } else empty(requests, "Nincs függő kérelem.");
  var claims = clear($("office-claims"));
  if (board.pending_profile_claims.length) {
    var c = VYX.table([
      ["account_name", "Fiók"], ["account_email", "E-mail"], ["rider_name", "Lovas"], ["license_no", "Igazolási szám"],
      ["club", "Egyesület"], [function (r) { return VYX.dateText(r.created_at); }, "Kérve"],
      [function (r) { return decisionCell("claim", r.id); }, "Döntés"]
    ], board.pending_profile_claims);
    c.id = "office-claim-table";
    Array.prototype.forEach.call(c.tBodies[0].rows, function (row, i) {
      row.dataset.claimId = board.pending_profile_claims[i].id;
    });
    claims.appendChild(c);
  } else empty(claims, "Nincs függő igénylés.");
}

function operationId() {
  var bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.prototype.map.call(bytes, function (b) { return (b < 16 ? "0" : "") + b.toString(16); }).join("");
}

// An extra for one payment row: a catalogue item, or for an admin a custom one with price and VAT code.
function extraCell(row) {
  if (!row.extra_allowed) return el("span", "muted", "Nem vihető fel");
  var catalog = (board.operator_billing.extra_catalog_by_event || {})[row.event_id] || [];
  var admin = board.account.role === "admin";
  var cell = el("span", "cells");
  var choice = el("select");
  choice.setAttribute("aria-label", "Extra tétel");
  catalog.forEach(function (item, i) {
    var option = el("option", null, item.label + " – " + huf(item.unit_price_huf) + (item.vat_rate ? " (" + item.vat_rate + ")" : ""));
    option.value = String(i);
    choice.appendChild(option);
  });
  if (admin) { var custom = el("option", null, "Egyedi tétel"); custom.value = "custom"; choice.appendChild(custom); }
  if (!choice.options.length) return el("span", "muted", "Nincs beállított extra tétel");
  var label = el("input"); label.placeholder = "Tétel neve"; label.maxLength = 200;
  var price = el("input"); price.type = "number"; price.min = "1"; price.placeholder = "Egységár";
  var vat = el("input"); vat.placeholder = "Áfakulcs"; vat.maxLength = 24; vat.size = 6;
  var quantity = el("input"); quantity.type = "number"; quantity.min = "1"; quantity.max = "999"; quantity.value = "1";
  quantity.setAttribute("aria-label", "Mennyiség"); quantity.size = 4;
  var note = el("input"); note.placeholder = "Megjegyzés"; note.maxLength = 1000;
  function sync() {
    var isCustom = choice.value === "custom";
    var item = catalog[Number(choice.value)];
    label.hidden = price.hidden = !isCustom;
    // A catalogue item without its own VAT code takes the admin's.
    vat.hidden = !admin || !(isCustom || (item && !item.vat_rate));
  }
  choice.addEventListener("change", sync);
  sync();
  var pendingId = null;
  var book = button("Felvitel", function () {
    var item = catalog[Number(choice.value)];
    var isCustom = choice.value === "custom";
    // One id per booking attempt until it succeeds, so a repeated click books once.
    pendingId = pendingId || operationId();
    var body = {
      event_id: row.event_id, row_key: row.row_key, label: isCustom ? label.value : item.label,
      unit_price_huf: isCustom ? number(price.value) : item.unit_price_huf,
      vat_rate: (isCustom ? vat.value : (item.vat_rate || vat.value)) || "-",
      quantity: Number(quantity.value || 1), note: note.value, operation_id: pendingId
    };
    act(api("POST", "/api/app/operator/extras", body).then(function (answer) { pendingId = null; return answer; }),
      function (answer) { return answer.duplicate ? "Ez a tétel már fel van víve." : "Az extra tételt felvittük. Új végösszeg: " + huf(answer.total_huf); });
  });
  [choice, label, price, vat, quantity, note, book].forEach(function (n) { cell.appendChild(n); });
  return cell;
}

function renderCharges() {
  var billing = board.operator_billing;
  var filter = $("charge-filter").value.trim().toLowerCase();
  var rows = billing.rows.filter(function (r) {
    return !filter || [r.rider_name, r.horse_name, r.event_name, r.license_no].join(" ").toLowerCase().indexOf(filter) >= 0;
  });
  var box = clear($("charge-list"));
  if (!rows.length) empty(box, "Nincs megjeleníthető tétel.");
  else box.appendChild(VYX.table([
    ["event_name", "Verseny"], ["rider_name", "Lovas"], ["license_no", "Igazolási szám"], ["horse_name", "Ló"],
    [function (r) { return huf(r.total_huf); }, "Végösszeg", true],
    [function (r) { return r.paid ? "Fizetve" : "Nyitott"; }, "Állapot"],
    [extraCell, "Extra tétel"]
  ], rows.slice(0, 200)));
  if (rows.length > 200) box.appendChild(el("p", "muted", "Az első 200 sor látszik; szűkítsd a keresést."));
  var audit = clear($("audit-list"));
  if (!billing.audit.length) empty(audit, "Még nincs felvitt extra tétel.");
  else audit.appendChild(VYX.table([
    [function (a) { return VYX.dateText(a.created_at); }, "Időpont"], ["rider_name", "Lovas"], ["horse_name", "Ló"],
    ["label", "Tétel"], ["quantity", "Db", true], [function (a) { return huf(a.delta_huf); }, "Összeg", true],
    ["operator_name", "Rögzítette"], ["note", "Megjegyzés"],
    [function (a) { return a.desktop_applied ? "Átvette" : "Átvételre vár"; }, "Szervergép"]
  ], billing.audit));
}

var selected = {};

function renderPayouts() {
  var invoices = board.operator_prize_invoices;
  var box = clear($("payout-list"));
  if (!invoices.length) empty(box, "Nincs nyereményszámla.");
  else box.appendChild(VYX.table([
    [function (i) {
      if (i.status !== "ready" || !(i.transfer_huf > 0)) return "";
      var check = el("input");
      check.type = "checkbox";
      check.checked = !!selected[i.id];
      check.setAttribute("aria-label", "Kijelölés");
      check.addEventListener("change", function () { selected[i.id] = check.checked; });
      return check;
    }, ""]
  ].concat(invoiceColumns()).concat([
    ["payout_batch_reference", "Utalási csomag"],
    [function (i) {
      if (i.status !== "ready" || i.transfer_huf !== 0) return "";
      return button("Lezárás teljes kompenzációval", function () {
        act(api("POST", "/api/app/operator/prize-invoices/" + i.id + "/settle-compensation"), "A számlát lezártuk.");
      }, "secondary");
    }, ""]
  ]), invoices));
  var batches = {};
  invoices.forEach(function (i) { if (i.status === "exported" && i.payout_batch_reference) batches[i.payout_batch_reference] = true; });
  var list = clear($("batches"));
  Object.keys(batches).sort().forEach(function (reference) {
    var line = el("div", "row-gap");
    line.appendChild(el("span", null, reference));
    line.appendChild(button("Kifizetettnek jelölés", function () {
      act(api("POST", "/api/app/operator/prize-payouts/" + encodeURIComponent(reference) + "/mark-paid"),
        "A(z) " + reference + " csomag kifizetve.");
    }));
    list.appendChild(line);
  });
}

// The batch comes as a ZIP download; a refusal still answers JSON with its text.
function exportBatch() {
  var ids = Object.keys(selected).filter(function (id) { return selected[id]; }).map(Number);
  if (!ids.length) { say("Jelölj ki legalább egy kifizetésre kész számlát."); return; }
  fetch("/api/app/operator/prize-payouts/mbh-export", {
    method: "POST", credentials: "same-origin", headers: {"Content-Type": "application/json"},
    body: JSON.stringify({invoice_ids: ids})
  }).then(function (response) {
    if (!response.ok) {
      return response.text().then(function (raw) {
        var data = null;
        try { data = JSON.parse(raw); } catch (e) { data = null; }
        throw new Error(failureText(response.status, data));
      });
    }
    var disposition = response.headers.get("Content-Disposition") || "";
    var match = /filename="?([^";]+)"?/.exec(disposition);
    return response.blob().then(function (blob) {
      var a = document.createElement("a");
      a.href = URL.createObjectURL(blob);
      a.download = match ? match[1] : "utalas.zip";
      document.body.appendChild(a);
      a.click();
      a.remove();
      setTimeout(function () { URL.revokeObjectURL(a.href); }, 60000);
      selected = {};
      done("Az utalási csomag elkészült: " + a.download);
      return load();
    });
  }).catch(function (error) { say(error.message); });
}

// ---- shared ----

function renderAccount() {
  var account = board.account;
  $("who").textContent = text(account.display_name) + " · " + text(account.email) + " · " + text(account.profile_label);
  if (document.activeElement !== $("ac-phone")) $("ac-phone").value = text(account.phone);
  if (document.activeElement !== $("ac-birth")) $("ac-birth").value = text(account.birth_date);
}

function saveAccount(event) {
  event.preventDefault();
  act(api("PUT", "/api/app/profile", {phone: $("ac-phone").value, birth_date: $("ac-birth").value || null}),
    "Az adataidat mentettük.");
}

function renderTabs(office) {
  var tabs = clear($("tabs"));
  var items = office
    ? [["queue-requests", "Kérelmek"], ["queue-claims", "Igénylések"], ["charges", "Költségek"], ["payouts", "Utalás"], ["account", "Adataim"]]
    : [["riders", "Lovasaim"], ["entries", "Startok"], ["requests", "Kérelmek"], ["billing", "Költségek"],
       ["prize-invoices", "Nyereményszámlák"], ["profiles", "Számlázási adatok"], ["messages", "Üzenetek"], ["account", "Adataim"]];
  items.forEach(function (item) {
    var a = el("a", null, item[1]);
    a.href = "#" + item[0];
    tabs.appendChild(a);
  });
}

// A notification opens the portal on its subject: ?request=<id> or ?profile-claim=<id>.
function markLinked() {
  var request = VYX.query("request"), claim = VYX.query("profile-claim");
  var row = request ? document.querySelector('[data-request-id="' + CSS.escape(request) + '"]')
    : claim ? document.querySelector('[data-claim-id="' + CSS.escape(claim) + '"]') : null;
  if (row && !row.classList.contains("highlight")) {
    row.classList.add("highlight");
    row.scrollIntoView({block: "center"});
  }
}

function render() {
  var office = board.mode === "office";
  document.body.dataset.mode = board.mode;
  $("title").textContent = office ? "Versenyiroda" : "Fiókom";
  document.title = (office ? "Versenyiroda" : "Fiókom") + " – VYX Kavro Manager";
  $("guest").hidden = office;
  $("office").hidden = !office;
  $("loading").hidden = true;
  renderTabs(office);
  renderAccount();
  if (office) {
    renderQueues();
    renderCharges();
    renderPayouts();
    markLinked();
  } else {
    renderRiders();
    renderEntries();
    refreshRequestForm();
    renderMyRequests();
    renderBilling();
    renderPrizeInvoices();
    renderProfiles();
    renderMessages();
  }
  document.body.dataset.loaded = String(Number(document.body.dataset.loaded || 0) + 1);
}

function load() {
  return api("GET", "/api/app/dashboard").then(function (data) {
    board = data;
    render();
  }, function (error) {
    if (error.status === 401) { location.href = "/belepes"; return; }
    $("loading").hidden = true;
    say(error.message);
  });
}

// ---- push ----

function keyBytes(base64url) {
  var padded = base64url.replace(/-/g, "+").replace(/_/g, "/") + "===".slice((base64url.length + 3) % 4);
  var raw = atob(padded), bytes = new Uint8Array(raw.length);
  for (var i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

var registration = null;

function showPush(subscription) {
  var toggle = $("push-toggle");
  toggle.hidden = false;
  toggle.textContent = subscription ? "Értesítések kikapcsolása" : "Értesítések bekapcsolása";
  toggle.dataset.subscribed = subscription ? "true" : "false";
}

function togglePush() {
  if (!registration) return;
  registration.pushManager.getSubscription().then(function (current) {
    if (current) {
      var endpoint = current.endpoint;
      return current.unsubscribe().then(function () {
        return api("DELETE", "/api/app/push/subscribe?endpoint=" + encodeURIComponent(endpoint));
      }).then(function () { showPush(null); $("push-state").textContent = "Az értesítések ki vannak kapcsolva."; });
    }
    return Notification.requestPermission().then(function (permission) {
      if (permission !== "granted") throw new Error("Az értesítéseket a böngészőben engedélyezni kell.");
      return api("GET", "/api/app/push/public-key");
    }).then(function (answer) {
      return registration.pushManager.subscribe({userVisibleOnly: true, applicationServerKey: keyBytes(answer.public_key)});
    }).then(function (subscription) {
      var keys = subscription.toJSON().keys || {};
      return api("POST", "/api/app/push/subscribe", {endpoint: subscription.endpoint, p256dh: keys.p256dh, auth: keys.auth})
        .then(function () { showPush(subscription); $("push-state").textContent = "Az értesítések be vannak kapcsolva."; });
    });
  }).catch(function (error) { say(error.message); });
}

function startPush() {
  if (!("serviceWorker" in navigator)) return;
  navigator.serviceWorker.register("/service-worker.js", {scope: "/"}).then(function (reg) {
    registration = reg;
    if (!("PushManager" in window) || !reg.pushManager) return null;
    return reg.pushManager.getSubscription().then(showPush);
  }).catch(function (error) { console.warn(error); });
}

$("search-form").addEventListener("submit", searchRiders);
$("request-form").addEventListener("submit", sendRequest);
["rq-link", "rq-entry", "rq-action"].forEach(function (id) { $(id).addEventListener("change", refreshRequestForm); });
fillSelect($("rq-action"), ACTIONS);
$("prize-form").addEventListener("submit", uploadInvoice);
$("pi-read").addEventListener("click", readBankAccount);
$("profile-form").addEventListener("submit", saveProfile);
$("bp-cancel").addEventListener("click", resetProfile);
$("message-form").addEventListener("submit", sendMessage);
$("account-form").addEventListener("submit", saveAccount);
$("charge-filter").addEventListener("input", function () { if (board && board.operator_billing) renderCharges(); });
$("export").addEventListener("click", exportBatch);
$("push-toggle").addEventListener("click", togglePush);
startPush();
load();
})();
