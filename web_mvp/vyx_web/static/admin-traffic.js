"use strict";
(() => {
  const { el, api, say, fmtTime, table } = vyx;
  const $ = (id) => document.getElementById(id);
  const SVG = "http://www.w3.org/2000/svg";
  const svg = (tag, attrs) => { const n = document.createElementNS(SVG, tag); for (const [k, v] of Object.entries(attrs)) n.setAttribute(k, String(v)); return n; };

  // Bars of views per day, with the day's figures as the bar's tooltip.
  function draw(daily) {
    const chart = $("chart");
    const width = Math.max(Math.round(chart.getBoundingClientRect().width) || 600, 300), height = 220, pad = 28;
    chart.setAttribute("viewBox", `0 0 ${width} ${height}`);
    chart.replaceChildren();
    const max = Math.max(1, ...daily.map((d) => d.views));
    const step = (width - pad) / Math.max(daily.length, 1);
    chart.append(svg("line", { x1: pad, y1: height - pad, x2: width, y2: height - pad, stroke: "#9aa3b2" }));
    const top = svg("text", { x: 2, y: 12, "font-size": 11, fill: "#5d6677" }); top.textContent = String(max); chart.append(top);
    daily.forEach((d, i) => {
      const h = ((height - 2 * pad) * d.views) / max;
      const bar = svg("rect", { x: pad + i * step + step * 0.1, y: height - pad - h, width: Math.max(step * 0.8, 1), height: h, fill: "#0f5fa8" });
      const title = document.createElementNS(SVG, "title"); title.textContent = `${d.date}: ${d.views} megtekintés, ${d.visitors} látogató`;
      bar.append(title); chart.append(bar);
    });
    const labels = [0, Math.floor((daily.length - 1) / 2), daily.length - 1].filter((v, i, a) => v >= 0 && a.indexOf(v) === i);
    for (const i of labels) {
      const t = svg("text", { x: pad + i * step, y: height - 8, "font-size": 11, fill: "#5d6677" }); t.textContent = daily[i].date; chart.append(t);
    }
  }

  const list = (rows) => (rows.length ? table(["Név", "Megtekintés"], rows.map((r) => [r.name || "(közvetlen)", String(r.views)])) : el("p", { class: "muted", text: "Nincs adat." }));

  async function load(days) {
    const r = await api("GET", "/api/admin/traffic?days=" + encodeURIComponent(days));
    $("range").elements.days.value = r.days;
    $("summary").textContent = `${r.days} nap: ${r.views} megtekintés, ${r.visitors} egyedi látogató · frissítve: ${fmtTime(r.updated_at)}`;
    draw(r.daily || []);
    $("pages").replaceChildren(list(r.pages || []));
    $("referrers").replaceChildren(list(r.referrers || []));
    $("devices").replaceChildren(list(r.devices || []));
    document.body.dataset.ready = "1";
  }

  $("range").addEventListener("submit", (e) => {
    e.preventDefault();
    const days = Math.max(1, Math.min(400, Math.round(Number(e.target.elements.days.value) || 30)));
    load(days).catch((error) => say($("message"), error.message));
  });
  load(30).catch((error) => {
    if (error.status === 401) { location.replace("/admin-login"); return; }
    say($("message"), error.message);
  });
})();
