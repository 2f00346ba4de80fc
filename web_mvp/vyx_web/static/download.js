"use strict";
(() => {
  const { api, say, fmtTime, fmtBytes } = vyx;
  const $ = (id) => document.getElementById(id);
  (async () => {
    const m = await api("GET", "/api/updates/latest?platform=windows&channel=stable");
    if (!m.latest_version) { $("none").hidden = false; return; }
    $("version").textContent = m.latest_version;
    $("published").textContent = fmtTime(m.published_at);
    $("sha256").textContent = m.sha256 || "–";
    $("size").textContent = "–";
    if (m.notes) { $("notes").textContent = m.notes; $("notes").hidden = false; }
    $("details").hidden = false;
    $("installer").hidden = false;
    // The manifest names no size; the installer's own answer does.
    try {
      const head = await fetch("/api/downloads/windows-installer", { method: "HEAD" });
      const length = Number(head.headers.get("Content-Length"));
      if (head.ok && length > 0) $("size").textContent = fmtBytes(length);
      if (head.status === 404) { $("installer").hidden = true; say($("message"), "A telepítőfájl még nem érhető el.", "error"); }
    } catch (error) { /* the size stays unknown */ }
  })().catch((error) => say($("message"), error.message)).finally(() => { document.body.dataset.ready = "1"; });
})();
