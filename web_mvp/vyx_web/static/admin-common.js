// Helpers shared by the administration pages. Every data text goes into the page as text, never as markup.
"use strict";
const vyx = (() => {
  function el(tag, attrs, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(attrs || {})) {
      if (value === undefined || value === null || value === false) continue;
      if (key === "text") node.textContent = String(value);
      else if (key === "class") node.className = value;
      else if (key.startsWith("on")) node.addEventListener(key.slice(2), value);
      else if (key in node && typeof value !== "string") node[key] = value;
      else node.setAttribute(key, value === true ? "" : String(value));
    }
    for (const child of children) {
      if (child === null || child === undefined) continue;
      node.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return node;
  }

  // The refusal's own text: `detail` as a string, or the messages of a validation answer.
  function detailOf(body, status) {
    if (body && typeof body.detail === "string" && body.detail) return body.detail;
    if (body && Array.isArray(body.detail)) {
      const parts = body.detail.map((d) => (d && d.msg ? String(d.msg) + (Array.isArray(d.loc) ? " (" + d.loc.join(".") + ")" : "") : JSON.stringify(d)));
      if (parts.length) return parts.join("\n");
    }
    return "A kérés nem sikerült (HTTP " + status + ").";
  }

  class ApiError extends Error {
    constructor(status, detail) { super(detail); this.status = status; }
  }

  async function api(method, path, body) {
    const init = { method, credentials: "same-origin", headers: { Accept: "application/json" } };
    if (body instanceof FormData) init.body = body;
    else if (body !== undefined) { init.body = JSON.stringify(body); init.headers["Content-Type"] = "application/json"; }
    let response;
    try { response = await fetch(path, init); } catch (error) { throw new ApiError(0, "A szerver nem érhető el."); }
    const text = await response.text();
    let data = null;
    try { data = text ? JSON.parse(text) : null; } catch (error) { data = null; }
    if (!response.ok) throw new ApiError(response.status, detailOf(data, response.status));
    return data;
  }

  function say(node, text, kind) {
    node.textContent = text || "";
    node.className = "msg " + (kind || "error");
  }

  function fmtTime(value) {
    if (!value) return "–";
    const date = new Date(value);
    return isNaN(date) ? String(value) : date.toLocaleString("hu-HU");
  }

  function fmtBytes(size) {
    if (typeof size !== "number") return "–";
    if (size < 1024) return size + " B";
    if (size < 1024 * 1024) return (size / 1024).toFixed(1) + " KB";
    return (size / 1024 / 1024).toFixed(1) + " MB";
  }

  function table(headers, rows) {
    const head = el("tr", {}, ...headers.map((h) => el("th", { text: h })));
    const body = el("tbody");
    for (const row of rows) body.append(el("tr", {}, ...row.map((cell) => (cell instanceof Node ? el("td", {}, cell) : el("td", { text: cell ?? "" })))));
    return el("table", {}, el("thead", {}, head), body);
  }

  // Runs an action with its button disabled, showing the refusal text in the given message box.
  async function guarded(button, box, action) {
    if (button) button.disabled = true;
    try { await action(); } catch (error) { if (box) say(box, error.message, "error"); else throw error; }
    finally { if (button) button.disabled = false; }
  }

  return { el, api, say, fmtTime, fmtBytes, table, guarded, ApiError };
})();
