"use strict";
// Files grouped by event, then by their category, in the order the route lists them.
(() => {
  const { el, api, say, fmtTime, fmtBytes, table } = vyx;
  const box = document.getElementById("files");
  api("GET", "/api/app/office-files").then((r) => {
    const events = new Map();
    for (const f of r.files || []) {
      if (!events.has(f.event_id)) events.set(f.event_id, { name: f.event_name, starts: f.event_starts_at, categories: new Map() });
      const event = events.get(f.event_id);
      if (!event.categories.has(f.category)) event.categories.set(f.category, { label: f.category_label, files: [] });
      event.categories.get(f.category).files.push(f);
    }
    if (!events.size) { box.replaceChildren(el("p", { class: "muted", text: "Még nincs feltöltött irodai fájl." })); return; }
    for (const event of events.values()) {
      const card = el("section", { class: "panel" }, el("h2", { text: event.name + (event.starts ? " · " + fmtTime(event.starts) : "") }));
      for (const category of event.categories.values()) {
        card.append(el("h3", { text: category.label }), table(["Fájl", "Méret", "Frissítve"], category.files.map((f) =>
          [el("a", { href: f.download_url, text: f.filename }), fmtBytes(f.size), fmtTime(f.updated_at)])));
      }
      box.append(card);
    }
    document.body.dataset.ready = "1";
  }).catch((error) => {
    say(document.getElementById("message"), error.status === 401 ? "Az irodai fájlokhoz be kell jelentkezned irodai fiókkal." : error.message);
    if (error.status === 401) document.getElementById("message").append(" ", el("a", { href: "/belepes", text: "Belépés" }));
  });
})();
