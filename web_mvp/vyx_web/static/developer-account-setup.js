"use strict";
// The one-time token arrives in the address; it is moved into the form and the address is cleaned at once,
// so the token stays out of the history and of the error redirects.
(() => {
  const texts = {
    token: "Ez a beállító link már fel lett használva, vagy lejárt. Kérj új beállító linket.",
    data: "Érvénytelen adatok: adj meg helyes e-mail címet és 10–200 karakteres jelszót.",
    confirm: "A két jelszó nem egyezik.",
    password: "A jelszó nem menthető, válassz másikat.",
    common: "Ez a jelszó túl gyakori vagy túl egyszerű, válassz nehezebben kitalálhatót.",
  };
  const params = new URLSearchParams(location.search);
  const hash = new URLSearchParams(location.hash.replace(/^#/, ""));
  const token = params.get("token") || params.get("setup_token") || hash.get("token") || "";
  const box = document.getElementById("message");
  const form = document.getElementById("setup-form");
  document.getElementById("setup-token").value = token;
  const error = params.get("error");
  if (token || params.has("token")) history.replaceState(null, "", location.pathname + (error !== null ? "?error=" + encodeURIComponent(error) : ""));
  if (!token) {
    let text = "A beállításhoz a kapott beállító link szükséges.";
    if (error !== null) text = (texts[error] || "A beállítás nem sikerült.") + (error === "token" ? "" : " Nyisd meg újra a kapott beállító linket.");
    vyx.say(box, text, "error");
    form.querySelector("button").disabled = true;
    return;
  }
  // Checked here too, so a mistyped confirmation does not use up a round trip that loses the link.
  form.addEventListener("submit", (event) => {
    const password = form.elements.password.value;
    if ([...password].length < 10 || [...password].length > 200) { event.preventDefault(); vyx.say(box, texts.data, "error"); }
    else if (password !== form.elements.password_confirm.value) { event.preventDefault(); vyx.say(box, texts.confirm, "error"); }
  });
})();
