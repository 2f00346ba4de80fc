// The portal's worker: it makes the portal installable, keeps the page shell for a dropped connection,
// shows the office's push messages and never keeps an answer of the JSON routes or an account page.
"use strict";
const SHELL = "vyx-portal-shell-1";
const SHELL_FILES = ["/static/vyx-app-icon-192.png", "/static/vyx-app-icon-512.png", "/manifest.webmanifest"];

self.addEventListener("install", (event) => {
  event.waitUntil(caches.open(SHELL).then((cache) => cache.addAll(SHELL_FILES)).then(() => self.skipWaiting()));
});

self.addEventListener("activate", (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((name) => name !== SHELL).map((name) => caches.delete(name))))
    .then(() => self.clients.claim()));
});

// Only the fixed shell files are answered from the cache; everything else, /api/ above all, goes to the network.
self.addEventListener("fetch", (event) => {
  const url = new URL(event.request.url);
  if (event.request.method !== "GET" || url.origin !== self.location.origin) return;
  if (url.pathname.startsWith("/api/") || !SHELL_FILES.includes(url.pathname)) return;
  event.respondWith(caches.match(event.request).then((hit) => hit || fetch(event.request)));
});

function pushData(event) {
  if (!event.data) return {};
  try {
    const data = event.data.json();
    return data && typeof data === "object" ? data : {};
  } catch (error) {
    return { body: event.data.text() };
  }
}

self.addEventListener("push", (event) => {
  const data = pushData(event);
  const title = typeof data.title === "string" && data.title ? data.title : "VYX Kavro";
  const options = {
    body: typeof data.body === "string" ? data.body : "",
    icon: "/static/vyx-app-icon-192.png",
    badge: "/static/vyx-app-icon-192.png",
    data: { url: typeof data.url === "string" && data.url ? data.url : "/app" },
  };
  if (typeof data.tag === "string" && data.tag) options.tag = data.tag;
  event.waitUntil(self.registration.showNotification(title, options));
});

// A click opens the message's address on this site; an address elsewhere falls back to the portal.
self.addEventListener("notificationclick", (event) => {
  event.notification.close();
  let target = new URL("/app", self.location.origin);
  try {
    const wanted = new URL(event.notification.data && event.notification.data.url, self.location.origin);
    if (wanted.origin === self.location.origin) target = wanted;
  } catch (error) { /* the portal's home */ }
  event.waitUntil(self.clients.matchAll({ type: "window", includeUncontrolled: true }).then((windows) => {
    for (const client of windows) {
      if (client.url === target.href && "focus" in client) return client.focus();
    }
    return self.clients.openWindow(target.href);
  }));
});
