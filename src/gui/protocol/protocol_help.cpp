/*
 * Assembles the protocol window's help as one rich-text string from fixed Hungarian texts. Small
 * helpers wrap escaped text in heading, paragraph and list tags, block functions join these
 * fragments, and protocol_help_html picks the blocks for a mode. The fragments carry no outer html
 * or body tags, so they can be concatenated in any order. Nothing here is computed from the
 * scoring code: a change to a scoring rule or key binding has to be repeated in these texts by
 * hand.
 */
#include "gui/protocol/protocol_help.h"

#include <initializer_list>
#include <utility>

#include "models/rule_profile.h"

namespace vyx::gui::protocol
{
namespace
{

using Item = std::pair<const char*, const char*>; // bold lead, rest

// Takes UTF-8 text, as the accented literals need fromUtf8, and escapes it before adding the tags.
// Markup passed in would therefore show up as literal characters; the same holds for the other
// helpers.
QString heading(const char* text)
{
    return QStringLiteral("<h4>") + QString::fromUtf8(text).toHtmlEscaped() + QStringLiteral("</h4>");
}

QString paragraph(const char* text, bool bold = false)
{
    // Escaping comes before wrapping, otherwise the paragraph's own tags would be escaped too.
    const QString body = QString::fromUtf8(text).toHtmlEscaped();
    return bold ? QStringLiteral("<p><b>") + body + QStringLiteral("</b></p>")
                : QStringLiteral("<p>") + body + QStringLiteral("</p>");
}

// Items with a bold lead and the rest joined by `joiner`.
QString items(std::initializer_list<Item> list, const char* joiner = " ")
{
    // With the joiner " – ", the pair {"4", "verőhiba"} becomes a list item with a bold 4, then "
    // – verőhiba". The default single space suits leads that already end in a colon.
    QString out = QStringLiteral("<ul>");
    for (const Item& item : list) {
        out += QStringLiteral("<li><b>") + QString::fromUtf8(item.first).toHtmlEscaped() +
               QStringLiteral("</b>");
        // An item with a null or empty rest ends after its bold lead, so no joiner is left
        // dangling. The last entry of the navigation list in progressive_block relies on this.
        if (item.second != nullptr && *item.second != '\0') {
            out += QString::fromUtf8(joiner).toHtmlEscaped() + QString::fromUtf8(item.second).toHtmlEscaped();
        }
        out += QStringLiteral("</li>");
    }
    return out + QStringLiteral("</ul>");
}

// For items without a bold lead, whose whole text is set in normal weight.
QString plain_items(std::initializer_list<const char*> list)
{
    QString out = QStringLiteral("<ul>");
    for (const char* item : list) {
        out += QStringLiteral("<li>") + QString::fromUtf8(item).toHtmlEscaped() + QStringLiteral("</li>");
    }
    return out + QStringLiteral("</ul>");
}

// Stands in place of entry_block, because here the marks mean something else: "4." with the dot is
// a stop without a knockdown, while a bare "4" is a knockdown. The point values follow the
// obstacle number, so on an 8-obstacle course the normal last fence is worth 8 and the joker 16.
// Adjacent literals are joined with nothing between them, so the trailing space inside each piece
// has to stay when the text is rewrapped.
QString progressive_block()
{
    return heading("Pontgyűjtő joker versenyszám – kitöltési útmutató") +
           paragraph(
               "A pont és az x jel is jelentést hordoz, ezért pontosan az alábbi jelöléseket használja:",
               true) +
           items(
               {
                   {"-", "hibátlan ugrás: jár az akadály teljes pontértéke."},
                   {"4",
                    "verőhiba: az akadály pontértéke nem jár, de az összpontból nincs további levonás (a "
                    "jokernél sem)."},
                   {"4x",
                    "megállás rombolással: az ugrásra nem jár pont, a mért időhöz +6 másodperc adódik, és a "
                    "pálya végén 4 hibapont levonódik az összpontból."},
                   {"4.",
                    "megállás rombolás nélkül. A szám utáni pont kötelező: az ugrásra nem jár pont, és a "
                    "pálya végén 4 hibapont levonódik az összpontból."},
                   {"8.",
                    "második megállás rombolás nélkül: az ugrásra nem jár pont, és a pálya végén 8 hibapont "
                    "levonódik az összpontból."},
                   {"8x",
                    "második megállás rombolással: az ugrásra nem jár pont, a mért időhöz +12 másodperc "
                    "adódik, és a pálya végén 8 hibapont levonódik az összpontból."},
                   {"Üres cella", "az ugrást nem számolja a program: pontot sem ad és pontot sem von le."},
               },
               " – ") +
           heading("Haladás a cellák között") +
           items({
               {"Enter üres ugráscellán:",
                "automatikusan - jelet ír be, tehát az ugrást hibátlannak veszi, majd "
                "továbblép."},
               {"Nyílbillentyű:", "a cellát kitöltés nélkül hagyja, és csak a kijelölést mozgatja."},
               {"Delete vagy Backspace:",
                "teljesen kiüríti a kijelölt cellát; a korábbi pontot vagy levonást is "
                "megszünteti."},
               {"A -, 4, 4x, 4., 8. és 8x kézzel is beírható, majd Enterrel rögzíthető.", ""},
           }) +
           heading("Pontérték és joker") +
           plain_items({
               "Az 1. akadály 1, a 2. akadály 2 pontot ér, és így tovább.",
               "Az utolsó akadálynak két változata van. A normál változat az akadály sorszámát, a J jelű "
               "magasabb "
               "joker ennek a kétszeresét éri.",
               "A normál utolsó ugrás és a joker alternatíva: csak az egyik tölthető ki. A másik "
               "lehetőséghez előbb "
               "törölje a már kitöltöttet.",
               "A pálya 8 vagy 10 akadályos lehet, kombináció nélkül.",
               "Az Ihp az időtúllépés A szabály szerinti hibapontja. Az ÖHP az ugró- és időhibák összege.",
               "Minden 1 időhibapont 1 ponttal csökkenti az Össz. pont értékét.",
               "A megállások A-szabály szerinti hibapontja szintén a pálya végén vonódik le az összpontból. "
               "A "
               "verőhiba önmagában nem jár külön levonással, mert arra az ugrásra eleve nem jár pont.",
           }) +
           paragraph("A legtöbb összpontot elérő lovas nyer; azonos pontszámnál a gyorsabb idő dönt.");
}

// Also replaces entry_block, since entries here turn into seconds: "4" adds 4, a lone "x" adds
// none and "4x" adds 6. The 6 seconds for "4x" are stated again in common_block, which follows
// this text, so the two must agree.
QString table_c_block()
{
    return heading("C-szabály szerinti kitöltés") +
           items(
               {
                   {"Akadályverés: 4", "időkorrekció: +4 mp"},
                   {"Első megállás: x", "nincs időbüntetés"},
                   {"Első megállás veréssel: 4x", "időkorrekció: +6 mp"},
                   {"Második megállás: xx", "kizárás"},
               },
               " – ") +
           paragraph("A szóközös bevitelt a program automatikusan javítja: például a 4 x bevitelt 4x alakban "
                     "tárolja. Az első megállás és a megállás veréssel jobb egérgombbal is kijelölhető az "
                     "ugráscellán.");
}

// The block for modes without entry rules of their own, style modes included; its list already
// names the style marks "4x" and "8xx" that style_block goes on to explain.
QString entry_block()
{
    // The list is written as raw HTML because the bold part comes at the end of each item, which
    // items cannot produce. Nothing escapes this literal, so a special character such as an
    // ampersand has to be written as an entity by hand.
    return heading("Jegyzőkönyv kitöltése") +
           paragraph("Az ugrások hibáit az A-szabály szerinti hibaponttal kell beírni.", true) +
           QStringLiteral("<ul><li>Hibátlan ugrás: <b>0</b> vagy <b>-</b></li><li>Akadályverés: <b>4</b></li>"
                          "<li>1 megállás stílusversenyben: <b>4x</b></li>"
                          "<li>2 megállás stílusversenyben: <b>8xx</b></li></ul>") +
           paragraph(
               "A szóköz nem számít: a 4 x bevitelt a program automatikusan 4x alakra javítja. Megállás a "
               "cellán jobb egérgombbal is kijelölhető. Az x csak a kezelői jegyzőkönyvben látható; az "
               "Excelbe kizárólag a számszerű A-szabály szerinti hibapont kerül.");
}

// Builds on the marks introduced in entry_block and so has to come after it. Its closing example
// ties them to the deductions listed above: "4x" counts as one stop and costs 1.0 style point,
// "8xx" counts as two and costs 2.0.
QString style_block()
{
    return heading("Stíluspont-levonások") +
           paragraph("A bíró által adott 0–10 stíluspontból a program az alábbi büntetéseket vonja le:") +
           items({
               {"Akadályverés:", "0,5 pont levonás"},
               {"1 megállás:", "1,0 pont levonás"},
               {"2 megállás:", "2,0 pont levonás"},
               {"3 megállás:", "kizárás"},
               {"Időtúllépés:", "megkezdett másodpercenként 0,1 pont levonás"},
               {"Ló vagy lovas bukása, esése:", "kizárás"},
           }) +
           paragraph(
               "Példa: a 4x az Excelben 4 A-szabály szerinti hibapont, a stíluseredmény számításakor pedig "
               "egy megállásnak számít, ezért 1,0 stíluspont levonás jár érte. A 8xx két megállást és 2,0 "
               "stíluspont levonást jelent.");
}

// Added for each mode, so what is written here has to hold beside all three entry blocks. The
// closing paragraph on the Enter sequence names style competitions in its own text, since readers
// in other modes see it too.
QString common_block()
{
    // Raw HTML again, this time for bold text in the middle of an item. Each x stands for 6
    // seconds, hence 6 for "4x" and 12 for "4xx".
    return heading("Időbüntetés x jelöléssel – minden versenyszámban") +
           QStringLiteral("<ul><li><b>4x</b>: a mért időhöz <b>+6 másodperc</b> adódik.</li>"
                          "<li><b>4xx</b>: a mért időhöz <b>+12 másodperc</b> adódik.</li></ul>") +
           paragraph(
               "Minden számszerű hibajel után álló x 6 másodperc időbüntetést jelent. A program ezt csak az "
               "adott időmérés lezárásakor adja hozzá; kétfázisos versenyszámban a két fázist külön "
               "kezeli.") +
           heading("Gyorsbillentyűk") +
           items({
               {"Enter:", "bevitel elfogadása és lépés a következő cellára"},
               {"Delete:", "kijelölt cella vagy állapot törlése"},
               {"Ctrl+Z:", "előző módosítás visszavonása"},
               {"Ctrl+Y:", "visszavont módosítás megismétlése"},
               {"F1:", "ennek a súgónak a megnyitása"},
           }) +
           paragraph(
               "Stílusversenyben az utolsó ugrás után az Enter az időcellára lép. Az idő rögzítése után "
               "megadható a bírói stíluspont; az eredmény ellenőrzése után még egy Enter léptet a következő "
               "lovasra.");
}

} // namespace

QString protocol_help_html(std::string_view mode)
{
    QString html;
    if (mode == models::MODE_PROGRESSIVE_SCORE) {
        html = progressive_block();
    } else if (mode == models::MODE_TABLE_C) {
        html = table_c_block();
    } else {
        // An unknown or empty mode also lands here, so the help is never blank.
        html = entry_block();
    }
    // Tested apart from the chain above because this block adds to entry_block instead of
    // replacing it.
    if (mode == models::MODE_STYLE_COMPETITION || mode == models::MODE_STYLE_JUMP_OFF) {
        html += style_block();
    }
    return html + common_block();
}

} // namespace vyx::gui::protocol
