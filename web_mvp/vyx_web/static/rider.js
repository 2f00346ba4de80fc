// The public rider page: a rider (or whoever pays for him) finds his starts and his settlement per horse,
// checks a prize invoice and pays the open balance by card. No account is needed; every data text goes in
// as text, and every refusal shows the server's own words.
(function () {
"use strict";
var el = VYX.el, text = VYX.text, present = VYX.present;

var START_STATES = {
  not_started: "Még nem indult", started: "Pályán", finished: "Befejezte", el: "Kiesett", vk: "Visszalépett",
  wd: "Visszalépett", dns: "Nem indult", ret: "Feladta", payment_start: "Nevezve (díj alapján)",
  no_start: "Nincs rögzített start"
};
var KINDS = {box: "Boksz", facility: "Létesítmény", entry: "Nevezési díj", start: "Startdíj", prize: "Nyeremény",
  extra: "Extra tétel"};
// Field names of a validation answer, as the forms call them.
var FIELDS = {
  rider_name: "lovas neve", event_id: "verseny", birth_year: "születési év", customer_email: "e-mail-cím",
  billing_name: "számlázási név", country_code: "ország kódja", postal_code: "irányítószám", city: "város",
  address_line: "cím", tax_number: "adószám", invoice_language: "a számla nyelve", document_type: "bizonylat"
};
// A payment waits for the venue server at most as long as it keeps the items reserved (20 minutes).
var MAX_PENDING_TRIES = 1000;

function $(id) { return document.getElementById(id); }
function huf(v) { return present(v) ? Math.round(Number(v)).toLocaleString("hu-HU") + " Ft" : ""; }
function clear(node) { while (node.firstChild) node.removeChild(node.firstChild); return node; }
function count(name) { document.body.dataset[name] = String(Number(document.body.dataset[name] || 0) + 1); }

// A refusal's text as the server gave it; a validation answer names its fields.
function failureText(status, data) {
  var detail = data && data.detail;
  if (typeof detail === "string" && detail) return detail;
  if (Array.isArray(detail) && detail.length) {
    var fields = detail.map(function (d) {
      var name = d && d.loc ? d.loc[d.loc.length - 1] : "";
      return FIELDS[name] || text(name);
    }).filter(function (f) { return f; });
    return "Hiányzó vagy hibás adat" + (fields.length ? ": " + fields.join(", ") : "") + ".";
  }
  return "A kérés nem sikerült (HTTP " + status + "). Kérjük, próbáld újra.";
}

// One call of an open route; resolves with the status and the answer, rejects with the server's text.
function call(address, body, form) {
  return VYX.send("POST", address, body, form, failureText).then(function (answer) {
    return {status: answer.status, data: answer.data || {}};
  }, function (failure) {
    if (failure.status) throw failure;
    throw new Error("A szerver most nem érhető el. Ellenőrizd az internetkapcsolatot, és próbáld újra.");
  });
}

// ---- the lookup ----

var riders = {};     // name as listed, lower case -> whether the lookup insists on the birth year
var asked = null;    // the rider as the last successful lookup was asked for
var found = null;    // its answer
var checked = null;  // a verified prize invoice of that rider

function askYear(yes) {
  $("lk-year-label").hidden = !yes;
}

function loadEvents() {
  var wanted = VYX.query("event_id");
  return VYX.getJson("/api/event-directory").then(function (items) {
    items = Array.isArray(items) ? items.filter(function (i) { return i && typeof i === "object"; }) : [];
    var select = $("lk-event");
    items.forEach(function (item) {
      var option = el("option", null, text(item.event_name) || text(item.event_id));
      option.value = text(item.event_id);
      select.appendChild(option);
    });
    if (wanted && !items.some(function (i) { return text(i.event_id) === wanted; })) {
      var own = el("option", null, wanted);
      own.value = wanted;
      select.appendChild(own);
    }
    if (wanted) select.value = wanted;
    else if (items.length === 1) select.value = text(items[0].event_id);
  }, function (failure) { console.warn(failure); }).then(loadRiders);
}

// The event's riders feed the name picker and tell which names need a birth year.
function loadRiders() {
  var eventId = $("lk-event").value;
  riders = {};
  clear($("lk-names"));
  if (!eventId) { nameChanged(); return Promise.resolve(); }
  return VYX.getJson("/api/events/" + encodeURIComponent(eventId) + "/riders").then(function (list) {
    if (eventId !== $("lk-event").value || !Array.isArray(list)) return;
    list.forEach(function (item) {
      if (!item || !present(item.rider_name)) return;
      riders[text(item.rider_name).trim().toLowerCase()] = !!item.birth_year_required;
      var option = el("option");
      option.value = text(item.rider_name);
      $("lk-names").appendChild(option);
    });
    nameChanged();
  }, function (failure) { console.warn(failure); });
}

function nameChanged() {
  var key = $("lk-name").value.trim().toLowerCase();
  if (riders[key]) askYear(true);
}

function lookupBody() {
  var year = $("lk-year").value.trim();
  return {
    rider_name: $("lk-name").value.trim(),
    event_id: $("lk-event").value,
    birth_year: !$("lk-year-label").hidden && year ? Number(year) : null
  };
}

function lookup(event) {
  event.preventDefault();
  var body = lookupBody();
  $("message").textContent = "";
  if (body.rider_name.length < 2) {
    $("message").textContent = "Add meg a lovas nevét (legalább 2 karakter).";
    count("lookups");
    return;
  }
  $("lk-submit").disabled = true;
  call("/api/rider/lookup", body).then(function (answer) {
    asked = body;
    found = answer.data;
    checked = null;
    render();
  }, function (failure) {
    // The office recorded a birth year for this name: the lookup asks for it.
    if (failure.status === 400) {
      askYear(true);
      $("lk-year").focus();
    }
    $("message").textContent = failure.message;
    $("result").hidden = true;
  }).catch(function (error) { console.error(error); }).then(function () {
    $("lk-submit").disabled = false;
    count("lookups");
  });
}

// ---- the answer ----

function progress(row) {
  if (!present(row.starts_ahead)) return text(row.planned_start_time);
  if (row.starts_ahead === 0) return "Most következik";
  return row.starts_ahead + " ló előtte (~" + row.estimated_minutes + " perc)";
}

function result(row) {
  var parts = [];
  if (present(row.faults)) parts.push(text(row.faults) + " hp");
  if (present(row.time_seconds)) parts.push(VYX.fixed(row.time_seconds, 2) + " mp");
  if (present(row.style_total)) parts.push("stílus " + text(row.style_total));
  if (present(row.exam_result)) parts.push(text(row.exam_result));
  return parts.join(" · ");
}

function renderEntries() {
  var box = clear($("entry-list"));
  var entries = Array.isArray(found.entries) ? found.entries : [];
  if (!entries.length) { box.appendChild(el("p", "muted", "Nincs rögzített start.")); return; }
  var columns = [];
  if (!asked.event_id) columns.push(["event_name", "Verseny"]);
  columns = columns.concat([
    [function (r) { return text(r.competition) + (r.competition_day ? " · " + VYX.dayText(r.competition_day) : ""); }, "Versenyszám"],
    ["horse_name", "Ló"], ["start_order", "Sorszám", true],
    [function (r) { return START_STATES[String(r.status).toLowerCase()] || text(r.status); }, "Állapot"]
  ]);
  // Columns that would stay empty for every start are left out, so a phone shows what there is.
  var any = function (cell) { return entries.some(function (r) { return text(cell(r)) !== ""; }); };
  if (any(progress)) columns.push([progress, "Előtte"]);
  if (any(result)) columns.push([result, "Eredmény"]);
  columns.push(["rank", "Helyezés", true]);
  columns.push([function (r) { return r.prize_huf > 0 ? huf(r.prize_huf) : ""; }, "Nyeremény", true]);
  var t = VYX.table(columns, entries);
  // A phone shows each start as a card of labelled lines.
  Array.prototype.forEach.call(t.tBodies[0].rows, function (row) {
    Array.prototype.forEach.call(row.cells, function (cell, n) { cell.dataset.label = columns[n][1]; });
  });
  t.className = "cards-on-phone";
  box.appendChild(t);
}

function itemLabel(item) {
  return text(item.label) || KINDS[item.kind] || text(item.kind);
}

function renderHorses() {
  var box = clear($("horse-list"));
  var settlement = found.settlement || {};
  var horses = Array.isArray(settlement.horses) ? settlement.horses : [];
  if (!horses.length) { box.appendChild(el("p", "muted", "Nincs rögzített költség vagy nyeremény.")); return; }
  horses.forEach(function (horse) {
    var part = el("div", "horse");
    var head = el("h3", null);
    head.appendChild(el("span", null, horse.horse_name));
    head.appendChild(el("span", horse.paid ? "sub state-paid" : "sub state-open", horse.paid ? "Rendezve" : "Nyitott tétel is van"));
    part.appendChild(head);
    var items = Array.isArray(horse.items) ? horse.items : [];
    if (items.length) {
      var several = items.some(function (i) { return present(i.quantity) && Number(i.quantity) > 1; });
      var t = VYX.table([
        [function (i) { return itemLabel(i) + (several && Number(i.quantity) > 1 ? " × " + text(i.quantity) : ""); }, "Tétel"],
        [function (i) { return huf(i.amount); }, "Összeg", true],
        [function (i) {
          var prize = i.kind === "prize" || Number(i.amount) < 0;
          return el("span", i.paid ? "state-paid" : "state-open",
            prize ? (i.paid ? "Kifizetve" : "Kifizetésre vár") : (i.paid ? "Fizetve" : "Nyitott"));
        }, "Állapot"]
      ], items);
      Array.prototype.forEach.call(t.tBodies[0].rows, function (row, n) {
        if (items[n].kind === "prize" || Number(items[n].amount) < 0) row.cells[1].classList.add("prize");
      });
      part.appendChild(t);
    }
    part.appendChild(el("div", "totals", "Lovanként összesen: " + huf(horse.total_huf)));
    box.appendChild(part);
  });
}

function renderTotals() {
  var s = found.settlement || {};
  var box = clear($("totals"));
  [["Költségek", s.costs_huf], ["Nyeremények", s.prizes_huf], ["Egyenleg", s.total_huf]].forEach(function (pair) {
    box.appendChild(el("span", null, pair[0] + ": " + huf(pair[1] || 0)));
  });
  box.appendChild(el("strong", null, s.paid ? "Minden tétel rendezve" : "Online fizethető: " + huf(s.payable_huf || 0)));
  var note = $("receipt-note");
  note.hidden = true;
  if (!s.paid && s.payable_huf > 0 && s.receipt_available === false) {
    note.textContent = "Ehhez az összeghez most nem állítható ki automatikus bizonylat; a fizetést a versenyirodán is rendezheted.";
    note.hidden = false;
  } else if (s.receipt_test_mode) {
    note.textContent = "A bizonylatkiállítás teszt üzemmódban van.";
    note.hidden = false;
  }
}

function renderPrizeCheck() {
  var s = found.settlement || {};
  var section = $("prize-check");
  section.hidden = !s.compensation_required || !asked.event_id;
  $("prize-message").textContent = "";
  $("prize-done").textContent = "";
  var guidance = clear($("guidance"));
  var g = s.compensation_guidance;
  if (!g) return;
  [["A számla összege", huf(g.amount_huf)], ["Vevő", g.company_name], ["Vevő címe", g.company_address],
   ["Vevő adószáma", g.company_tax_number], ["Fizetési mód", g.payment_method]].forEach(function (pair) {
    if (!present(pair[1])) return;
    guidance.appendChild(el("dt", null, pair[0]));
    guidance.appendChild(el("dd", null, pair[1]));
  });
}

// What the card pays: the costs, or what a verified prize invoice leaves of them.
function amountDue() {
  var s = found.settlement || {};
  if (checked && $("pf-compensation").checked) return checked.payable_huf;
  return s.costs_huf || 0;
}

function renderPayment() {
  var s = found.settlement || {};
  var closed = "";
  if (!asked.event_id) closed = "Az online fizetéshez válaszd ki a versenyt, majd keress rá újra.";
  else if (!found.online_payments_enabled) closed = "Ezen a versenyen, most nem lehetséges az online fizetés.";
  else if (!found.payment_available) closed = "Az online bankkártyás fizetés jelenleg nem érhető el.";
  else if (s.paid || !(s.costs_huf > 0)) closed = "Nincs online fizetendő egyenleg.";
  $("pay-closed").textContent = closed;
  $("pay-closed").hidden = !closed;
  $("pay-form").hidden = !!closed;
  $("pending").hidden = true;
  $("pay-message").textContent = "";
  $("pf-compensation-box").hidden = !checked;
  $("pf-amount").textContent = huf(amountDue());
  if (!$("pf-name").value) $("pf-name").value = text(found.rider_name);
}

function render() {
  $("rider-title").textContent = text(found.rider_name);
  var sub = [];
  if (present(found.license_no)) sub.push("Igazolási szám: " + text(found.license_no));
  if (present(found.birth_year)) sub.push("Születési év: " + text(found.birth_year));
  $("rider-sub").textContent = sub.join(" · ");
  renderEntries();
  renderHorses();
  renderTotals();
  renderPrizeCheck();
  renderPayment();
  $("result").hidden = false;
}

// ---- the prize-invoice check ----

function checkPrizeInvoice(event) {
  event.preventDefault();
  var form = new FormData();
  form.append("event_id", asked.event_id);
  form.append("rider_name", asked.rider_name);
  form.append("birth_year", asked.birth_year === null ? "" : String(asked.birth_year));
  form.append("license_no", text(found.license_no));
  var file = $("pc-document").files[0];
  if (file) form.append("document", file, file.name);
  $("prize-message").textContent = "";
  $("prize-done").textContent = "";
  $("pc-submit").disabled = true;
  call("/api/rider/prize-invoice/verify", null, form).then(function (answer) {
    checked = answer.data;
    $("prize-done").textContent = text(checked.message) + "\nSzámlaszám: " + text(checked.invoice_number) +
      " · beszámítva: " + huf(checked.compensated_huf) + " · bankkártyával fizetendő: " + huf(checked.payable_huf);
    $("pf-compensation").checked = true;
    renderPayment();
  }, function (failure) {
    checked = null;
    $("prize-message").textContent = failure.message;
    renderPayment();
  }).catch(function (error) { console.error(error); }).then(function () {
    $("pc-submit").disabled = false;
    count("checks");
  });
}

// ---- the payment ----

function paymentBody() {
  var receipt = $("pf-document").value === "receipt";
  var body = {
    rider_name: asked.rider_name, event_id: asked.event_id, birth_year: asked.birth_year,
    license_no: text(found.license_no), customer_email: $("pf-email").value.trim(),
    billing_name: $("pf-name").value.trim(), country_code: ($("pf-country").value.trim() || "HU").toUpperCase(),
    postal_code: receipt ? "" : $("pf-postal").value.trim(), city: receipt ? "" : $("pf-city").value.trim(),
    address_line: receipt ? "" : $("pf-address").value.trim(), tax_number: receipt ? "" : $("pf-tax").value.trim(),
    invoice_language: receipt ? "" : $("pf-language").value, document_type: receipt ? "receipt" : "invoice",
    receipt_requested: receipt, consent: $("pf-consent").checked,
    use_compensation: false, compensation_declaration: false
  };
  if (checked && $("pf-compensation").checked) {
    body.use_compensation = true;
    body.compensation_declaration = $("pf-declaration").checked;
    body.prize_invoice_id = checked.prize_invoice_id;
  }
  return body;
}

function stopPaying(message) {
  $("pending").hidden = true;
  $("pay-message").textContent = message;
  $("pf-submit").disabled = false;
  delete document.body.dataset.pending;
}

// While the venue server has not yet reserved the items the answer is 202: the same request goes again
// after the delay the server names, until the payment starts or is refused.
function attempt(body, tries) {
  call("/api/rider/payment-intent", body).then(function (answer) {
    var data = answer.data;
    if (answer.status === 202 || data.pending) {
      if (tries >= MAX_PENDING_TRIES) {
        stopPaying("A bírói torony nem válaszolt a foglalásra. Kérjük, próbáld újra később.");
        return;
      }
      $("pending-text").textContent = text(data.message) || "A tételek lefoglalása folyamatban…";
      $("pending").hidden = false;
      document.body.dataset.pending = String(tries + 1);
      var wait = Number(data.retry_after_ms);
      setTimeout(function () { attempt(body, tries + 1); }, wait > 0 ? wait : 1200);
      return;
    }
    // Only a web address leaves the page; anything else in the answer is not followed.
    if (/^https?:\/\//i.test(text(data.checkout_url))) {
      $("pending-text").textContent = "Átirányítás a SimplePay fizetőoldalára…";
      $("pending").hidden = false;
      document.body.dataset.checkout = String(data.checkout_url);
      location.assign(String(data.checkout_url));
      return;
    }
    stopPaying("Az online bankkártyás fizetés jelenleg nem érhető el.");
  }, function (failure) { stopPaying(failure.message); }).catch(function (error) {
    console.error(error);
    stopPaying("A fizetés indítása nem sikerült. Kérjük, próbáld újra.");
  });
}

function pay(event) {
  event.preventDefault();
  $("pay-message").textContent = "";
  $("pf-submit").disabled = true;
  attempt(paymentBody(), 0);
}

function documentChanged() {
  $("pf-invoice").hidden = $("pf-document").value !== "invoice";
}

VYX.header(null);
$("lookup-form").addEventListener("submit", lookup);
$("lk-event").addEventListener("change", loadRiders);
$("lk-name").addEventListener("input", nameChanged);
$("prize-form").addEventListener("submit", checkPrizeInvoice);
$("pay-form").addEventListener("submit", pay);
$("pf-document").addEventListener("change", documentChanged);
$("pf-compensation").addEventListener("change", function () { $("pf-amount").textContent = huf(amountDue()); });
documentChanged();
loadEvents().then(function () { document.body.dataset.ready = "1"; });
})();
