"use strict";
// Developer administration. Secret fields are never filled from the server (it only says whether one is
// set) and are sent only when something was typed into them.
(() => {
  const { el, api, say, fmtTime, fmtBytes, table, guarded } = vyx;
  const $ = (id) => document.getElementById(id);

  // [key, label, kind, extra]; kind: text, textarea, bool, number, select, secret (extra: its *_configured flag).
  const GROUPS = [
    ["Általános", [["change_requests_enabled", "Módosítási kérések engedélyezése", "bool"]]],
    ["Online fizetés", [
      ["online_payments_enabled", "Online fizetés bekapcsolva", "bool"],
      ["payment_provider", "Fizetési szolgáltató", "select", [["disabled", "Nincs"], ["simplepay", "SimplePay"]]],
      ["payment_environment", "Környezet", "select", [["sandbox", "Teszt (sandbox)"], ["live", "Éles"]]],
      ["payment_merchant_id", "SimplePay kereskedői azonosító", "text"],
      ["payment_api_secret", "SimplePay titkos kulcs", "secret", "payment_secret_configured"]]],
    ["Levélküldés (SMTP)", [
      ["smtp_host", "SMTP-kiszolgáló", "text"],
      ["smtp_port", "Port", "number"],
      ["smtp_username", "Felhasználónév", "text"],
      ["smtp_password", "Jelszó", "secret", "smtp_password_configured"],
      ["smtp_starttls", "STARTTLS", "bool"],
      ["smtp_ssl", "SSL", "bool"],
      ["mail_from", "Feladó e-mail címe", "text"],
      ["mail_reply_to", "Válaszcím", "text"]]],
    ["Számlázz.hu és NAV", [
      ["szamlazz_incoming_key", "Számlázz.hu bejövő számla kulcs", "secret", "szamlazz_incoming_key_configured"],
      ["nav_invoice_sync_enabled", "NAV számlaszinkron bekapcsolva", "bool"],
      ["nav_environment", "NAV környezet", "select", [["live", "Éles"], ["test", "Teszt"]]],
      ["nav_technical_login", "NAV technikai felhasználó", "text"],
      ["nav_tax_number", "NAV-adószám (első 8 számjegy)", "text"],
      ["nav_technical_password", "NAV technikai jelszó", "secret", "nav_technical_password_configured"],
      ["nav_signing_key", "NAV aláírókulcs", "secret", "nav_signing_key_configured"],
      ["mbh_debtor_name", "MBH kötelezett neve", "text"],
      ["mbh_debtor_account", "MBH kötelezett számlaszáma", "text"]]],
    ["Közösségi belépés", [
      ["google_oauth_enabled", "Google belépés", "bool"],
      ["google_oauth_client_id", "Google kliensazonosító", "text"],
      ["google_oauth_client_secret", "Google kliens titok", "secret", "google_oauth_secret_configured"],
      ["facebook_oauth_enabled", "Facebook belépés", "bool"],
      ["facebook_oauth_client_id", "Facebook alkalmazásazonosító", "text"],
      ["facebook_oauth_client_secret", "Facebook alkalmazás titok", "secret", "facebook_oauth_secret_configured"]]],
    ["Jogi és számlázási adatok", [
      ["legal_business_name", "Cégnév", "text"], ["legal_registered_office", "Székhely", "text"],
      ["legal_tax_number", "Adószám", "text"], ["legal_registration_number", "Cégjegyzékszám", "text"],
      ["legal_contact_email", "Kapcsolati e-mail", "text"], ["legal_contact_phone", "Telefon", "text"],
      ["legal_service_description", "Szolgáltatás leírása", "textarea"], ["legal_fulfillment", "Teljesítés", "textarea"],
      ["legal_payment_information", "Fizetési tájékoztató", "textarea"], ["legal_invoice_information", "Számlázási tájékoztató", "textarea"],
      ["legal_terms", "Általános szerződési feltételek", "textarea"], ["legal_privacy", "Adatkezelési tájékoztató", "textarea"],
      ["legal_refunds", "Elállás és visszatérítés", "textarea"]]],
  ];
  const FIELDS = GROUPS.flatMap(([, fields]) => fields);

  // Which field a refusal or a preflight finding belongs to, by its words.
  const ISSUE_FIELDS = [
    [/SSL és STARTTLS/, ["smtp_ssl", "smtp_starttls"]],
    [/SMTP/, ["smtp_host"]],
    [/online fizetés/i, ["online_payments_enabled"]],
    [/szolgáltatóként|SimplePay beállítási/, ["payment_provider"]],
    [/kereskedői azonosító/, ["payment_merchant_id"]],
    [/SimplePay titkos kulcs/, ["payment_api_secret"]],
    [/jogi és számlázási/, ["legal_business_name"]],
    [/NAV-adószám/, ["nav_tax_number"]],
  ];

  const form = $("settings-form");
  const issueNodes = {};
  let current = null;

  function buildForm() {
    for (const [title, fields] of GROUPS) {
      const grid = el("div", { class: "grid" });
      for (const [key, label, kind, extra] of fields) {
        let input;
        if (kind === "bool") input = el("input", { type: "checkbox", name: key });
        else if (kind === "select") input = el("select", { name: key }, ...extra.map(([v, t]) => el("option", { value: v, text: t })));
        else if (kind === "textarea") input = el("textarea", { name: key });
        else if (kind === "secret") input = el("input", { type: "password", name: key, autocomplete: "new-password", placeholder: "Új érték megadásához írd be" });
        else input = el("input", { type: kind === "number" ? "number" : "text", name: key });
        const issue = el("span", { class: "field-issue", "data-issue-for": key });
        issueNodes[key] = issue;
        const state = kind === "secret" ? el("span", { class: "state", "data-secret-state": key }) : null;
        grid.append(kind === "bool"
          ? el("label", { class: "check" }, input, label, issue)
          : el("label", {}, label, state ? " " : null, state, input, issue));
        if (kind === "textarea") grid.lastChild.style.gridColumn = "1 / -1";
      }
      form.append(el("h3", { text: title }), grid);
    }
  }

  function fill(view) {
    current = view;
    for (const [key, , kind, extra] of FIELDS) {
      const input = form.elements[key];
      if (kind === "bool") input.checked = !!view[key];
      else if (kind === "secret") {
        input.value = "";
        form.querySelector(`[data-secret-state="${key}"]`).textContent = view[extra] ? "(beállítva)" : "(nincs beállítva)";
      } else input.value = view[key] ?? "";
    }
    const notes = [];
    if (view.smtp_error) notes.push("SMTP: " + view.smtp_error);
    if (view.payment_configuration_error) notes.push("Fizetés: " + view.payment_configuration_error);
    if (view.nav_invoice_sync_error) notes.push("NAV: " + view.nav_invoice_sync_error);
    say($("settings-message"), notes.join("\n"), "error");
  }

  function clearIssues() { for (const node of Object.values(issueNodes)) node.textContent = ""; }

  // Puts each text beside its field; what fits no field is returned.
  function placeIssues(texts) {
    const rest = [];
    for (const text of texts) {
      const match = ISSUE_FIELDS.find(([pattern]) => pattern.test(text));
      if (!match) { rest.push(text); continue; }
      for (const key of match[1]) issueNodes[key].textContent = (issueNodes[key].textContent ? issueNodes[key].textContent + " " : "") + text;
    }
    return rest;
  }

  function collect() {
    const body = {};
    for (const [key, , kind] of FIELDS) {
      const input = form.elements[key];
      if (kind === "bool") body[key] = input.checked;
      else if (kind === "number") { if (input.value !== "") body[key] = Number(input.value); }
      else if (kind === "secret") { if (input.value !== "") body[key] = input.value; }
      else body[key] = input.value;
    }
    return body;
  }

  async function loadSettings() { fill(await api("GET", "/api/admin/settings")); }

  async function saveSettings() {
    clearIssues();
    say($("settings-message"), "");
    try {
      fill(await api("PATCH", "/api/admin/settings", collect()));
      say($("settings-message"), "A beállítások mentve.", "ok");
    } catch (error) {
      placeIssues([error.message]);
      say($("settings-message"), error.message, "error");
    }
  }

  async function preflight() {
    clearIssues();
    const result = await api("POST", "/api/admin/payment-preflight");
    const rest = placeIssues(result.issues || []);
    say($("preflight"), result.ok ? "A fizetési ellenőrzés rendben van." : rest.join("\n") || "Hiányzó adatok a jelölt mezőknél.", result.ok ? "ok" : "error");
  }

  async function loadCrashes() {
    const list = await api("GET", "/api/admin/crash-reports?limit=200");
    const rows = list.map((r) => [fmtTime(r.occurred_at), r.customer || r.license_id, r.machine_name || r.machine_code, r.app_version, r.severity || r.kind,
      el("button", { type: "button", class: "link", text: r.summary || r.report_id, onclick: () => guarded(null, $("crash-message"), () => showCrash(r.report_id)) })]);
    $("crash-list").replaceChildren(list.length ? table(["Idő", "Szervező", "Gép", "Verzió", "Súlyosság", "Összegzés"], rows) : el("p", { class: "muted", text: "Nincs hibajelentés." }));
  }

  async function showCrash(id) {
    const d = await api("GET", "/api/admin/crash-reports/" + encodeURIComponent(id));
    const box = $("crash-detail");
    box.replaceChildren(
      el("h3", { text: "Hibajelentés: " + d.report_id }),
      el("p", { text: `${d.kind || ""} · ${d.app_version || ""} · ${fmtTime(d.occurred_at)} · ${d.license_id || ""} ${d.machine_code || ""}` }),
      el("pre", { class: "literal", "data-crash-summary": "", text: d.summary || "" }),
      el("pre", { class: "literal", "data-crash-payload": "", text: typeof d.payload === "string" ? d.payload : JSON.stringify(d.payload, null, 2) }),
      el("button", { type: "button", class: "danger", text: "Törlés", onclick: (e) => guarded(e.target, $("crash-message"), async () => {
        await api("DELETE", "/api/admin/crash-reports/" + encodeURIComponent(d.report_id));
        box.replaceChildren(); await loadCrashes();
      }) }));
  }

  async function loadSupport() {
    const list = await api("GET", "/api/admin/support/messages");
    const rows = list.map((m) => [fmtTime(m.created_at), (m.customer ? m.customer + " · " : "") + m.license_id, m.sender === "admin" ? "Fejlesztő" : "Szervező",
      el("pre", { class: "literal", text: m.message }),
      el("button", { type: "button", class: "secondary", text: "Válasz", onclick: () => { $("support-form").elements.license_id.value = m.license_id; $("support-form").elements.message.focus(); } })]);
    $("support-list").replaceChildren(list.length ? table(["Idő", "Szervező", "Feladó", "Üzenet", ""], rows) : el("p", { class: "muted", text: "Nincs üzenet." }));
  }

  async function loadReleases() {
    const list = await api("GET", "/api/admin/updates");
    const rows = list.map((r) => [r.platform + " / " + r.channel, r.version, fmtTime(r.published_at), el("span", { class: "hash", text: r.sha256 }),
      r.active ? "aktív" : "inaktív", r.mandatory ? "kötelező" : "",
      el("button", { type: "button", class: "secondary", text: r.active ? "Kikapcsolás" : "Bekapcsolás", onclick: (e) => guarded(e.target, $("release-message"), async () => {
        await api("PATCH", `/api/admin/updates/${encodeURIComponent(r.platform)}/${encodeURIComponent(r.channel)}/${encodeURIComponent(r.version)}`, { active: !r.active, mandatory: r.mandatory });
        await loadReleases();
      }) })]);
    $("release-list").replaceChildren(list.length ? table(["Platform", "Verzió", "Közzétéve", "SHA-256", "Állapot", "", ""], rows) : el("p", { class: "muted", text: "Még nincs kiadás." }));
  }

  async function loadAudit() {
    const limit = Math.max(1, Math.min(1000, Number($("audit-limit").value) || 100));
    const list = await api("GET", "/api/admin/audit-log?limit=" + limit);
    const rows = list.map((a) => [fmtTime(a.created_at), a.action, a.entity_type + (a.entity_id ? ": " + a.entity_id : ""), el("pre", { class: "literal", text: JSON.stringify(a.detail) })]);
    $("audit-list").replaceChildren(list.length ? table(["Idő", "Művelet", "Tárgy", "Részletek"], rows) : el("p", { class: "muted", text: "A napló üres." }));
  }

  async function loadAccount() {
    const a = await api("GET", "/api/admin/developer-account");
    $("account-form").elements.email.value = a.email || "";
    $("account-state").textContent = a.password_configured ? "Jelszó beállítva, utoljára módosítva: " + fmtTime(a.password_updated_at) : "Még nincs jelszó beállítva.";
  }

  function section(loader, box) { return loader().catch((error) => say($(box), error.message, "error")); }

  async function start() {
    try {
      const who = await api("GET", "/api/admin/session");
      $("who").textContent = who.customer + (who.email ? " · " + who.email : "");
    } catch (error) {
      if (error.status === 401) { location.replace("/admin-login"); return; }
    }
    buildForm();
    $("settings-save").addEventListener("click", (e) => guarded(e.target, $("settings-message"), saveSettings));
    $("preflight-run").addEventListener("click", (e) => guarded(e.target, $("preflight"), preflight));
    $("smtp-form").addEventListener("submit", (e) => { e.preventDefault(); guarded(e.submitter, $("smtp-message"), async () => {
      const r = await api("POST", "/api/admin/smtp/test", { recipient: e.target.elements.recipient.value.trim() });
      say($("smtp-message"), "Tesztlevél elküldve: " + r.recipient, "ok");
    }); });
    $("crash-reload").addEventListener("click", (e) => guarded(e.target, $("crash-message"), loadCrashes));
    $("crash-clear").addEventListener("click", (e) => { if (confirm("Minden hibajelentés törlődik. Folytatod?")) guarded(e.target, $("crash-message"), async () => {
      const r = await api("DELETE", "/api/admin/crash-reports"); say($("crash-message"), r.deleted + " hibajelentés törölve.", "ok"); $("crash-detail").replaceChildren(); await loadCrashes();
    }); });
    $("support-form").addEventListener("submit", (e) => { e.preventDefault(); guarded(e.submitter, $("support-message"), async () => {
      const f = e.target.elements;
      await api("POST", "/api/admin/support/messages", { license_id: f.license_id.value.trim(), message: f.message.value });
      f.message.value = ""; say($("support-message"), "Válasz elküldve.", "ok"); await loadSupport();
    }); });
    $("release-form").addEventListener("submit", (e) => { e.preventDefault(); guarded(e.submitter, $("release-message"), async () => {
      const data = new FormData(e.target);
      for (const key of ["active", "mandatory"]) data.set(key, e.target.elements[key].checked ? "true" : "false");
      const r = await api("POST", "/api/admin/updates/upload", data);
      say($("release-message"), `Feltöltve: ${r.version} (${fmtBytes(r.size)}), SHA-256: ${r.sha256}`, "ok");
      e.target.reset(); await loadReleases();
    }); });
    $("audit-reload").addEventListener("click", (e) => guarded(e.target, $("audit-message"), loadAudit));
    $("account-form").addEventListener("submit", (e) => { e.preventDefault(); guarded(e.submitter, $("account-message"), async () => {
      const f = e.target.elements;
      await api("PUT", "/api/admin/developer-account", { email: f.email.value.trim(), current_password: f.current_password.value, new_password: f.new_password.value, new_password_confirm: f.new_password_confirm.value });
      for (const k of ["current_password", "new_password", "new_password_confirm"]) f[k].value = "";
      say($("account-message"), "A fejlesztői fiók mentve.", "ok"); await loadAccount();
    }); });
    await Promise.all([section(loadSettings, "settings-message"), section(loadCrashes, "crash-message"), section(loadSupport, "support-message"),
      section(loadReleases, "release-message"), section(loadAudit, "audit-message"), section(loadAccount, "account-message")]);
    document.body.dataset.ready = "1";
  }
  start();
})();
