"use strict";
// The login routes answer with a redirect back here and an error code in the address.
(() => {
  const texts = {
    error: { "1": "Hibás e-mail cím vagy jelszó, vagy a fiók le van tiltva." },
    "developer-error": { "1": "Hibás hozzáférési kód." },
  };
  const params = new URLSearchParams(location.search);
  const box = document.getElementById("message");
  for (const key of Object.keys(texts)) {
    const code = params.get(key);
    if (code !== null) vyx.say(box, texts[key][code] || "A belépés nem sikerült.", "error");
  }
})();
