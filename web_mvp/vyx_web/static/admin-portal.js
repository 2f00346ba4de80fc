"use strict";
// Organiser portal. An organiser's session sees only the events its organiser identity owns, and only
// what its session may do: the event settings, the logo, the payment switch and the web users are the
// developer's here (the office program sets the switch and keeps the users).
(() => {
  const { el, api, say, fmtTime, table, guarded } = vyx;
  const $ = (id) => document.getElementById(id);
  const LOGO_LIMIT = 5 * 1024 * 1024;
  const LOGO_TOO_LARGE = "A versenylogó legfeljebb 5 MB lehet.";
  let who = null;
  let editing = null;
  const developer = () => who.role === "developer";
  // Shown or left out; a hidden node stays out whatever display its class gives it.
  const show = (node, yes) => { node.hidden = !yes; node.style.display = yes ? "" : "none"; };

  const IMPORT_SOURCES = { "federation-portal": "szövetségi portál az irodai programon át", "federation-portal webes import": "szövetségi portál, webes import", "helyi programadatok": "helyi programadatok" };

  function localInput(iso) {
    if (!iso) return "";
    const d = new Date(iso);
    if (isNaN(d)) return "";
    const pad = (n) => String(n).padStart(2, "0");
    return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
  }
  const isoOf = (text) => (text ? new Date(text).toISOString() : null);

  async function loadEvents() {
    let list = await api("GET", "/api/admin/live-events");
    if (who.role !== "developer") list = list.filter((e) => e.owner_license_id === who.license_id);
    const rows = list.map((e) => [e.id, e.name, e.venue, fmtTime(e.online_from), e.live_enabled ? "élő" : "", e.online_payments_enabled ? "be" : "ki",
      el("button", { type: "button", class: "secondary", text: "Szerkesztés", onclick: () => openEditor(e) })]);
    const add = who.role === "developer" ? el("button", { type: "button", text: "Új verseny", onclick: () => openEditor(null) }) : null;
    $("event-list").replaceChildren(list.length ? table(["Azonosító", "Név", "Helyszín", "Online ettől", "Élő", "Online fizetés", ""], rows) : el("p", { class: "muted", text: "Nincs megjeleníthető verseny." }), add || "");
  }

  async function openEditor(event) {
    editing = event;
    const f = $("event-form").elements;
    $("editor").hidden = false;
    $("editor-title").textContent = !event ? "Új verseny" : (developer() ? "Verseny szerkesztése: " : "Verseny adatai: ") + event.name;
    for (const id of ["editor-message", "logo-message", "payment-message", "import-message"]) say($(id), "");
    f.id.value = event ? event.id : ""; f.id.readOnly = !!event;
    f.name.value = event ? event.name : ""; f.venue.value = event ? event.venue : "";
    f.owner_license_id.value = event ? event.owner_license_id || "" : "";
    f.online_from.value = localInput(event && event.online_from); f.online_until.value = localInput(event && event.online_until);
    f.live_source.value = (event && event.live_source) || "desktop"; f.external_id.value = (event && event.external_id) || "";
    f.live_enabled.checked = !!(event && event.live_enabled); f.championship_final.checked = !!(event && event.championship_final);
    const preview = $("logo-preview");
    preview.hidden = !(event && event.logo_url); if (event && event.logo_url) preview.src = event.logo_url;
    show($("logo-heading"), developer() || !preview.hidden);
    $("payment-switch").checked = !!(event && event.online_payments_enabled);
    for (const field of f) if (field.id !== "editor-close") field.disabled = !developer();
    $("payment-state").textContent = event && event.online_payments_enabled
      ? "Az online nevezési díjfizetés ennél a versenynél be van kapcsolva; az irodai program kapcsolja ki és be."
      : "Az online nevezési díjfizetés ennél a versenynél ki van kapcsolva; az irodai program kapcsolja ki és be.";
    $("editor").scrollIntoView();
    if (event && developer()) {
      try { $("payment-switch").checked = !!(await api("GET", `/api/admin/events/${encodeURIComponent(event.id)}/online-payments`)).online_payments_enabled; }
      catch (error) { say($("payment-message"), error.message); }
    }
  }

  async function saveEvent(e) {
    const f = e.target.elements;
    const body = { name: f.name.value.trim(), venue: f.venue.value.trim(), owner_license_id: f.owner_license_id.value.trim(),
      online_from: isoOf(f.online_from.value), online_until: isoOf(f.online_until.value), live_enabled: f.live_enabled.checked,
      live_source: f.live_source.value, online_payments_enabled: $("payment-switch").checked, championship_final: f.championship_final.checked,
      external_id: f.external_id.value.trim() };
    const saved = await api("PUT", "/api/admin/live-events/" + encodeURIComponent(f.id.value.trim()), body);
    say($("editor-message"), "A verseny mentve.", "ok");
    await loadEvents();
    if (saved && saved.id) { editing = saved; f.id.readOnly = true; }
  }

  async function uploadLogo() {
    const file = $("logo-file").files[0];
    if (!editing) throw new Error("Előbb mentsd el a versenyt.");
    if (!file) throw new Error("Válassz ki egy képfájlt.");
    // Refused here as well: the server may close the connection before an oversized body is sent.
    if (file.size > LOGO_LIMIT) throw new Error(LOGO_TOO_LARGE);
    const data = new FormData(); data.append("logo", file);
    const r = await api("POST", `/api/admin/live-events/${encodeURIComponent(editing.id)}/logo`, data);
    say($("logo-message"), "A logó feltöltve.", "ok");
    if (r && r.logo_url) { $("logo-preview").src = r.logo_url; $("logo-preview").hidden = false; }
    await loadEvents();
  }

  async function loadUsers() {
    const r = await api("GET", "/api/admin/users");
    const rows = r.accounts.map((a) => {
      const role = el("select", {}, ...[["guest", "Vendég"], ["operator", "Operátor"], ["admin", "Admin"]].map(([v, t]) => el("option", { value: v, text: t, selected: a.role === v })));
      const status = el("select", {}, ...[["active", "Aktív"], ["disabled", "Tiltva"]].map(([v, t]) => el("option", { value: v, text: t, selected: a.status === v })));
      const save = el("button", { type: "button", class: "secondary", text: "Mentés", onclick: (e) => guarded(e.target, $("users-message"), async () => {
        await api("PATCH", "/api/admin/users/" + a.id, { role: role.value, status: status.value });
        say($("users-message"), "Jogosultság mentve: " + a.email, "ok");
      }) });
      const open = el("button", { type: "button", class: "link", text: a.display_name || a.email, onclick: () => guarded(null, $("users-message"), () => showWorkspace(a.id)) });
      return [open, a.email, a.email_verified ? "igen" : "nem", fmtTime(a.last_login_at), role, status, save];
    });
    $("user-list").replaceChildren(rows.length ? table(["Név", "E-mail", "Megerősítve", "Utolsó belépés", "Szerep", "Állapot", ""], rows) : el("p", { class: "muted", text: "Nincs webes felhasználó." }));
  }

  async function showWorkspace(id) {
    const w = await api("GET", `/api/admin/users/${id}/workspace`);
    const links = w.links.map((l) => [l.rider_name, l.license_no, l.status, el("button", { type: "button", class: "danger", text: "Leválasztás", onclick: (e) => guarded(e.target, $("users-message"), async () => {
      await api("DELETE", `/api/admin/users/${id}/links/${l.id}`); await showWorkspace(id); }) })]);
    const claims = w.claims.map((c) => [c.rider_name, c.license_no, c.club, c.status, fmtTime(c.created_at),
      c.status === "pending" ? el("span", {}, ...["approved", "rejected"].map((s) => el("button", { type: "button", class: "secondary", text: s === "approved" ? "Jóváhagyás" : "Elutasítás", onclick: (e) => guarded(e.target, $("users-message"), async () => {
        await api("PATCH", `/api/admin/users/${id}/claims/${c.id}`, { status: s }); await showWorkspace(id); }) }))) : ""]);
    $("user-workspace").replaceChildren(el("h3", { text: (w.account.display_name || w.account.email) + " – versenyzők" }),
      links.length ? table(["Versenyző", "Licenc", "Állapot", ""], links) : el("p", { class: "muted", text: "Nincs kapcsolt versenyző." }),
      el("h3", { text: "Igénylések" }), claims.length ? table(["Versenyző", "Licenc", "Klub", "Állapot", "Idő", ""], claims) : el("p", { class: "muted", text: "Nincs igénylés." }));
  }

  async function start() {
    try { who = await api("GET", "/api/admin/session"); }
    catch (error) { if (error.status === 401) { location.replace("/admin-login"); return; } say($("page-message"), error.message); return; }
    $("who").textContent = who.customer + (who.email ? " · " + who.email : "");
    $("developer-link").hidden = who.role !== "developer";
    for (const id of ["event-save", "logo-controls", "payment-control", "users"]) show($(id), developer());
    show($("payment-state"), !developer());
    $("event-form").addEventListener("submit", (e) => { e.preventDefault(); guarded(e.submitter, $("editor-message"), () => saveEvent(e)); });
    $("editor-close").addEventListener("click", () => { $("editor").hidden = true; editing = null; });
    $("logo-upload").addEventListener("click", (e) => guarded(e.target, $("logo-message"), uploadLogo));
    $("logo-delete").addEventListener("click", (e) => guarded(e.target, $("logo-message"), async () => {
      if (!editing) return;
      await api("DELETE", `/api/admin/live-events/${encodeURIComponent(editing.id)}/logo`);
      $("logo-preview").hidden = true; say($("logo-message"), "A logó törölve.", "ok"); await loadEvents();
    }));
    $("payment-switch").addEventListener("change", (e) => { if (!editing) return; guarded(e.target, $("payment-message"), async () => {
      try {
        const r = await api("PUT", `/api/admin/events/${encodeURIComponent(editing.id)}/online-payments`, { enabled: e.target.checked });
        say($("payment-message"), r.online_payments_enabled ? "Online fizetés bekapcsolva." : "Online fizetés kikapcsolva.", "ok");
      } catch (error) { e.target.checked = !e.target.checked; throw error; }
    }); });
    $("import-run").addEventListener("click", (e) => guarded(e.target, $("import-message"), async () => {
      if (!editing) throw new Error("Előbb válassz versenyt.");
      const r = await api("POST", "/api/admin/championships/import-event/" + encodeURIComponent(editing.id));
      const source = r && r.source ? IMPORT_SOURCES[r.source] || r.source : "";
      say($("import-message"), "Import kész" + (source ? " (forrás: " + source + ")" : "") + ".", "ok");
    }));
    await Promise.all([loadEvents().catch((error) => say($("events-message"), error.message)),
      developer() ? loadUsers().catch((error) => say($("users-message"), error.message)) : null]);
    document.body.dataset.ready = "1";
  }
  start();
})();
