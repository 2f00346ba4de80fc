"use strict";
// The operator's data and texts as set in the administration, each as plain text.
(() => {
  const { el, api } = vyx;
  const FACTS = [["legal_business_name", "Cégnév"], ["legal_registered_office", "Székhely"], ["legal_tax_number", "Adószám"],
    ["legal_registration_number", "Cégjegyzékszám"], ["legal_contact_email", "E-mail"], ["legal_contact_phone", "Telefon"]];
  const TEXTS = [["legal_service_description", "A szolgáltatás"], ["legal_fulfillment", "Teljesítés"], ["legal_payment_information", "Fizetés"],
    ["legal_invoice_information", "Számlázás"], ["legal_terms", "Általános szerződési feltételek"], ["legal_privacy", "Adatkezelési tájékoztató"],
    ["legal_refunds", "Elállás és visszatérítés"]];
  api("GET", "/api/public/legal").then((legal) => {
    const dl = document.getElementById("operator-data");
    for (const [key, label] of FACTS) if (legal[key]) dl.append(el("dt", { text: label }), el("dd", { text: legal[key] }));
    document.getElementById("operator").hidden = !dl.childElementCount;
    const box = document.getElementById("configured");
    for (const [key, label] of TEXTS)
      if (legal[key]) box.append(el("section", { class: "panel" }, el("h2", { text: label }), el("p", { class: "literal", style: "white-space:pre-wrap", text: legal[key] })));
  }).catch(() => { /* the static texts stand alone */ }).finally(() => { document.body.dataset.ready = "1"; });
})();
