// Sample windows in the shared look: they check that every state selector has a look of its own, and
// with VYX_SCREENSHOT_DIR set they leave pictures for a reviewer.
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "gui/look/branding.h"
#include "gui/look/painted_icons.h"
#include "gui/look/screenshot.h"
#include "gui/look/theme.h"

namespace vyx::gui::look
{
namespace
{

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Returns the pointer it was given, with its type kept, so it can wrap a new expression. The name
// has to match the id selector in the sheet exactly, or the widget falls back to the general
// rules.
template <typename Widget>
Widget* named(Widget* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QLabel* label(QWidget* parent, const char* name, const char* caption)
{
    return named(new QLabel(text(caption), parent), name);
}

// Reads one pixel, 4 from the left edge at half height, so a badge 30 high is read at (4, 15). The
// result is the fill only while no text, icon, child or border covers that spot, and the widget
// has to be at least 5 pixels wide.
QColor fill_of(QWidget& widget)
{
    const QImage image = widget.grab().toImage();
    return image.pixelColor(4, image.height() / 2);
}

// Runs in parallel with VARIANT_CAPTIONS: the same index gives the variant and its caption, so an
// entry added to one needs its partner in the other. The null entry stands for a button on which
// no variant is set.
const char* const VARIANTS[] = {nullptr, "ghost", "primary", "success", "stop", "danger"};
const char* const VARIANT_CAPTIONS[] = {"Alap", "Szellem", "Elsődleges", "Indítás", "Megállítás", "Törlés"};

// The buttons belong to the given parent, but the returned layout has no owner until the caller
// adds it to another layout. Both the dashboard and the dialog sample use it, so the same variants
// can be seen under two different sheets.
QHBoxLayout* button_row(QWidget* parent)
{
    auto* row = new QHBoxLayout;
    for (std::size_t index = 0; index < std::size(VARIANTS); ++index) {
        auto* button = new QPushButton(text(VARIANT_CAPTIONS[index]), parent);
        // A null name must not reach set_variant, so the first button stays as the sheet draws a
        // plain one.
        if (VARIANTS[index])
            set_variant(button, QString::fromLatin1(VARIANTS[index]));
        row->addWidget(button);
    }
    auto* disabled = new QPushButton(text("Tiltott"), parent);
    disabled->setEnabled(false);
    row->addWidget(disabled);
    row->addStretch();
    return row;
}

// Owns the window and keeps plain pointers to some of its descendants. They stay valid only as
// long as the window lives, and each list keeps the order in which the widgets were built, which
// the test relies on when it picks dots by index.
struct Dashboard
{
    std::unique_ptr<QWidget> window;
    std::vector<QLabel*> schedule_badges;
    std::vector<QLabel*> sync_badges;
    std::vector<QLabel*> dots;
    std::vector<QFrame*> score_cells;
};

// Builds the whole panel without showing it. Widgets are tied to the sheet by object name, and
// their states by dynamic properties set here before the first show, so the sheet sees them when
// it is first applied. A property changed later would need the widget to be polished again before
// its look followed.
Dashboard build_dashboard()
{
    Dashboard sample;
    sample.window = std::make_unique<QWidget>();
    QWidget* window = sample.window.get();
    // The attribute makes a plain QWidget paint the background its sheet gives it.
    named(window, "MainWindow")->setAttribute(Qt::WA_StyledBackground);
    window->setStyleSheet(MAIN_WINDOW_STYLESHEET);
    window->setWindowTitle(QString::fromUtf8(APP_TITLE));
    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = named(new QWidget(window), "DashboardContent");
    content->setAttribute(Qt::WA_StyledBackground);
    outer->addWidget(content);
    auto* body = new QVBoxLayout(content);
    body->setContentsMargins(14, 12, 14, 12);
    body->setSpacing(10);

    // Top bar.
    auto* header = named(new QFrame(content), "HeaderArea");
    auto* header_row = new QHBoxLayout(header);
    header_row->setContentsMargins(8, 2, 12, 2);
    auto* brand = label(header, "BrandMark", "");
    brand->setPixmap(scaled_logo(WEB_LOGO_PATH, 188, 48));
    header_row->addWidget(brand);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    titles->addWidget(label(header, "HeaderEventName", "Tavaszi Díjugrató Kupa"));
    titles->addWidget(label(header, "HeaderEventDetails", "Kecskemét · 2026. május 1–3."));
    header_row->addLayout(titles);
    header_row->addWidget(label(header, "HeaderEventId", "#812"));
    header_row->addStretch();
    // All three badges share one object name and differ only in syncState, so any difference in
    // their fill comes from the property selectors.
    for (const char* state : {"online", "pending", "offline"}) {
        auto* badge = label(header, "OnlineBadge", state);
        badge->setProperty("syncState", QString::fromLatin1(state));
        header_row->addWidget(badge);
        sample.sync_badges.push_back(badge);
    }
    header_row->addWidget(label(header, "HeaderClock", "10:42:17"));
    body->addWidget(header);

    auto* middle = new QHBoxLayout;
    middle->setSpacing(10);
    auto* left = new QVBoxLayout;
    left->setSpacing(10);

    // Event card with every schedule state.
    auto* card = named(new QFrame(content), "EventCard");
    auto* card_layout = new QVBoxLayout(card);
    card_layout->addWidget(label(card, "EventName", "Tavaszi Díjugrató Kupa"));
    card_layout->addWidget(label(card, "CompetitionInfo", "3. versenyszám · 120 cm · Alap és rövidített"));
    card_layout->addWidget(label(card, "CompetitionStart", "Kezdés 10:30"));
    card_layout->addWidget(label(card, "LoadingState", "Rajtlista betöltése…"));
    auto* badges = new QHBoxLayout;
    // Six entries, the first with a null state: that badge gets no scheduleState property and
    // shows the base look, from which each of the other five has to differ.
    const struct
    {
        const char* state;
        const char* caption;
    } schedule[] = {{nullptr, "Menetrend"}, {"on_time", "Időben"},     {"delay", "+12 perc"},
                    {"ahead", "-5 perc"},   {"upcoming", "Hamarosan"}, {"finished", "Véget ért"}};
    for (const auto& item : schedule) {
        auto* badge = label(card, "ScheduleStatus", item.caption);
        if (item.state)
            badge->setProperty("scheduleState", QString::fromLatin1(item.state));
        badges->addWidget(badge);
        sample.schedule_badges.push_back(badge);
    }
    badges->addWidget(label(card, "RuleBadge", "238.2.1"));
    badges->addStretch();
    card_layout->addLayout(badges);
    auto* meta = new QLabel(text("Frissítve 10:41:58"), card);
    // A role property serves texts that appear in several places, where an object name would
    // single out one kind of widget.
    meta->setProperty("role", QStringLiteral("meta"));
    card_layout->addWidget(meta);
    left->addWidget(card);

    // Competition strip.
    auto* strip = named(new QFrame(content), "CompetitionStrip");
    auto* strip_row = new QHBoxLayout(strip);
    strip_row->setContentsMargins(6, 5, 6, 5);
    auto* calendar = label(strip, "CompetitionIcon", "");
    calendar->setFixedSize(34, 34);
    calendar->setAlignment(Qt::AlignCenter);
    calendar->setPixmap(dashboard_pixmap(QStringLiteral("calendar"), 26));
    strip_row->addWidget(calendar);
    auto* strip_text = new QVBoxLayout;
    strip_text->setSpacing(0);
    strip_text->addWidget(label(strip, "CompetitionCaption", "VERSENYSZÁM"));
    auto* selector = new QComboBox(strip);
    selector->addItem(text("3. Nyitott 120 cm"));
    strip_text->addWidget(selector);
    strip_row->addLayout(strip_text, 1);
    left->addWidget(strip);

    // Overview rows with every status dot.
    auto* overview = named(new QFrame(content), "SystemOverviewCard");
    auto* overview_rows = new QVBoxLayout(overview);
    overview_rows->setContentsMargins(0, 0, 0, 0);
    // The order matters: the dot of each row is stored at the same index, and the test expects
    // fixed colours for index 0 (ok) and index 2 (offline).
    const struct
    {
        const char* icon;
        const char* title;
        const char* detail;
        const char* status;
    } rows[] = {{"photocells", "Fotocellák", "Start és cél kapu él", "ok"},
                {"display", "Eredményjelző", "Válaszra vár", "warning"},
                {"server", "Központi szerver", "Nem érhető el", "offline"},
                {"course", "Pálya", "Szinkronizálás folyamatban", "pending"}};
    for (const auto& item : rows) {
        auto* row = named(new QFrame(overview), "SystemOverviewRow");
        auto* row_layout = new QHBoxLayout(row);
        row_layout->setContentsMargins(8, 5, 6, 5);
        auto* icon = label(row, "OverviewIcon", "");
        icon->setFixedSize(38, 38);
        icon->setAlignment(Qt::AlignCenter);
        icon->setPixmap(dashboard_pixmap(QString::fromLatin1(item.icon), 24));
        row_layout->addWidget(icon);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        texts->addWidget(label(row, "OverviewTitle", item.title));
        texts->addWidget(label(row, "OverviewDetail", item.detail));
        row_layout->addLayout(texts, 1);
        // The dot has neither text nor a size set here, so its extent is left to the sheet. It
        // still has to be wide enough for the pixel that fill_of reads.
        auto* dot = label(row, "OverviewDot", "");
        dot->setProperty("status", QString::fromLatin1(item.status));
        row_layout->addWidget(dot);
        sample.dots.push_back(dot);
        auto* action = named(new QToolButton(row), "OverviewAction");
        action->setIcon(dashboard_icon(QStringLiteral("chevron"), 18));
        row_layout->addWidget(action);
        overview_rows->addWidget(row);
    }
    left->addWidget(overview);
    left->addStretch();
    // Stretch 2 here against 3 for the hero card. At a window width of 1180, the margins of 14 on
    // each side and the gap of 10 leave 1142, so the columns get about 457 and 685 unless a
    // minimum width asks for more.
    middle->addLayout(left, 2);

    // Hero card: rider, clock, figures.
    auto* hero = named(new QFrame(content), "HeroCard");
    auto* hero_layout = new QVBoxLayout(hero);
    hero_layout->addWidget(label(hero, "HeroCaption", "AKTUÁLIS LOVAS"));
    auto* rider = named(new QFrame(hero), "CurrentRiderCard");
    auto* rider_row = new QHBoxLayout(rider);
    auto* avatar = label(rider, "RiderAvatar", "7");
    avatar->setFixedSize(64, 64);
    avatar->setAlignment(Qt::AlignCenter);
    rider_row->addWidget(avatar);
    auto* rider_text = new QVBoxLayout;
    rider_text->addWidget(label(rider, "RiderMeta", "7. rajt · pályán"));
    rider_text->addWidget(label(rider, "RiderName", "Kiss Anna"));
    auto* facts = new QHBoxLayout;
    facts->addWidget(label(rider, "RiderHorse", "Csillag"));
    facts->addWidget(label(rider, "RiderSeparator", "•"));
    facts->addWidget(label(rider, "RiderClub", "Kecskeméti LK"));
    facts->addWidget(label(rider, "RiderSeparator", "•"));
    facts->addWidget(label(rider, "RiderCategory", "Ifjúsági"));
    facts->addStretch();
    rider_text->addLayout(facts);
    rider_row->addLayout(rider_text, 1);
    hero_layout->addWidget(rider);
    auto* timer = named(new QFrame(hero), "TimerCard");
    auto* timer_row = new QHBoxLayout(timer);
    auto* time = label(timer, "TimerDisplay", "64.21");
    // The value is the string the sheet's property selector compares with. The sample figures
    // agree with it: 64.21 seconds against the 62 allowed is 2.21 over.
    time->setProperty("overtime", QStringLiteral("true"));
    timer_row->addWidget(time);
    timer_row->addWidget(label(timer, "TimerUnit", "mp"));
    timer_row->addStretch();
    timer_row->addWidget(label(timer, "TimerFaults", "4 hp"));
    hero_layout->addWidget(timer);
    hero_layout->addWidget(label(hero, "TimerState", "IDŐTÚLLÉPÉS · ENGEDÉLYEZETT IDŐ 62 MP"));
    auto* summary = named(new QFrame(hero), "ResultSummary");
    auto* cells = new QHBoxLayout(summary);
    // One cell for each emphasis, so that every fill can be compared with the others; two entries
    // with the same emphasis would make the test fail.
    const struct
    {
        const char* emphasis;
        const char* caption;
        const char* value;
    } figures[] = {{"primary", "Hibapont", "4"},
                   {"score", "Idő", "64.21"},
                   {"alert", "Időhiba", "+1"},
                   {"place", "Helyezés", "3."},
                   {"secondary", "Rajt", "7"}};
    for (const auto& item : figures) {
        auto* cell = named(new QFrame(summary), "ScoreCell");
        cell->setProperty("emphasis", QString::fromLatin1(item.emphasis));
        auto* cell_layout = new QVBoxLayout(cell);
        // Only the gap between caption and value is closed. The layout's margins stay, which keeps
        // the labels off the left edge where fill_of reads the cell's own fill.
        cell_layout->setSpacing(0);
        auto* caption = new QLabel(text(item.caption), cell);
        caption->setProperty("role", QStringLiteral("scoreLabel"));
        auto* value = new QLabel(text(item.value), cell);
        value->setProperty("role", QStringLiteral("scoreValue"));
        cell_layout->addWidget(caption);
        cell_layout->addWidget(value);
        cells->addWidget(cell);
        sample.score_cells.push_back(cell);
    }
    hero_layout->addWidget(summary);
    middle->addWidget(hero, 3);
    body->addLayout(middle);

    // Lists.
    auto* splitter = named(new QSplitter(content), "ListsSplitter");
    for (const char* table_name : {"StartlistTable", "ResultsTable"}) {
        // No addWidget is needed, because a QSplitter takes in a widget created with it as parent.
        auto* panel = named(new QFrame(splitter), "ListPanel");
        auto* panel_layout = new QVBoxLayout(panel);
        // Compares the characters, since comparing two const char pointers would only compare
        // addresses.
        const bool results = std::string_view(table_name) == "ResultsTable";
        panel_layout->addWidget(label(panel, "SectionTitle", results ? "Eredmények" : "Rajtlista"));
        auto* table = named(new QTableWidget(3, 3, panel), table_name);
        table->setHorizontalHeaderLabels({text("#"), text("Lovas"), text(results ? "Hibapont" : "Ló")});
        // The first two columns are the same in both tables; the third holds faults in the results
        // and horses in the start list.
        const char* cells_text[3][3] = {{"1", "Nagy Béla", results ? "0" : "Aranyhaj"},
                                        {"2", "Tóth Zsolt", results ? "4" : "Villám"},
                                        {"3", "Kiss Anna", results ? "8" : "Csillag"}};
        for (int r = 0; r < 3; ++r) {
            // The table takes ownership of each item.
            for (int c = 0; c < 3; ++c)
                table->setItem(r, c, new QTableWidgetItem(text(cells_text[r][c])));
        }
        table->verticalHeader()->hide();
        table->horizontalHeader()->setStretchLastSection(true);
        table->setMaximumHeight(120);
        panel_layout->addWidget(table);
    }
    body->addWidget(splitter);

    // Buttons: every variant, the footer, the web request notice.
    body->addLayout(button_row(content));
    auto* footer = new QHBoxLayout;
    // The size is used twice: for the drawing and for the button's icon size. Without the second,
    // the button would fall back to the style's default size and could scale the drawing down.
    for (const auto& [icon, size, caption] :
         {std::tuple{"book", 28, "Protokoll"}, std::tuple{"calculator", 26, "Elszámolás"},
          std::tuple{"gear", 28, "Beállítások"}}) {
        auto* button = named(new QPushButton(text(caption), content), "FooterNavigation");
        button->setIcon(dashboard_icon(QString::fromLatin1(icon), size));
        button->setIconSize(QSize(size, size));
        button->setMinimumHeight(48);
        footer->addWidget(button);
    }
    body->addLayout(footer);
    body->addWidget(named(new QPushButton(text("2 új webes módosítási kérés vár jóváhagyásra"), content),
                          "WebRequestNotice"));
    body->addWidget(label(content, "SystemStatus", "Kész · a központi szerverrel szinkronban"));
    window->resize(1180, 860);
    return sample;
}

// Shows the sample window and checks that no two states of the same kind of badge, dot or cell
// share a fill.
TEST(LookSamples, EveryBadgeStateOfTheDashboardHasItsOwnLook)
{
    Dashboard sample = build_dashboard();
    sample.window->show();
    // Waits until the window is really on screen, so the sheet and the layout are applied before
    // pixels are read. If that fails the test stops, as the colours would mean nothing.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sample.window.get()));

    // Collects the fills in a set, where equal colours fall together. Six badges with two alike
    // give 5, which differs from the list's size of 6, so one shared colour is enough to fail.
    auto distinct_fills = [](const auto& widgets) {
        std::set<QRgb> fills;
        for (QWidget* widget : widgets)
            fills.insert(fill_of(*widget).rgb());
        return fills.size();
    };
    EXPECT_EQ(distinct_fills(sample.schedule_badges), sample.schedule_badges.size());
    EXPECT_EQ(distinct_fills(sample.sync_badges), sample.sync_badges.size());
    EXPECT_EQ(distinct_fills(sample.dots), sample.dots.size());
    // Distinct fills alone would also pass with the colours swapped, so ok and offline are pinned
    // to their exact green and red.
    EXPECT_EQ(fill_of(*sample.dots[0]).name(), QStringLiteral("#55e66e"));
    EXPECT_EQ(fill_of(*sample.dots[2]).name(), QStringLiteral("#ff5d6c"));
    EXPECT_EQ(distinct_fills(sample.score_cells), sample.score_cells.size());

    save_screenshot(*sample.window, QStringLiteral("look-main-window-panel"));
}

// Puts the common input widgets, a table and the button row into one dialog, then checks the fill
// of the push buttons. The other controls are there for the picture.
TEST(LookSamples, ThemedDialogWithEveryControl)
{
    // Never shown; it only hands its sheet down. It has to be declared before the dialog so that
    // it is destroyed after it, since a parent deletes the children it still has and the dialog
    // lives on the stack.
    QWidget main;
    named(&main, "MainWindow");
    main.setStyleSheet(MAIN_WINDOW_STYLESHEET);
    QDialog dialog(&main);
    dialog.setWindowTitle(text("Hálózati beállítások"));
    apply_modern_dialog_style(&dialog, false);
    auto* layout = new QVBoxLayout(&dialog);

    auto* tabs = new QTabWidget(&dialog);
    // Created without a parent, as addTab hands the page over to the tab widget.
    auto* page = new QWidget;
    auto* page_layout = new QVBoxLayout(page);
    auto* group = new QGroupBox(text("Központi szerver"), page);
    auto* form = new QGridLayout(group);
    form->addWidget(new QLabel(text("Cím:"), group), 0, 0);
    auto* address = new QLineEdit(QStringLiteral("http://192.168.1.20:8765"), group);
    form->addWidget(address, 0, 1);
    form->addWidget(new QLabel(text("Port:"), group), 1, 0);
    auto* port = new QSpinBox(group);
    // The range has to come before the value: a new spin box stops at 99, so 8765 set first would
    // be cut to 99.
    port->setRange(1, 65535);
    port->setValue(8765);
    form->addWidget(port, 1, 1);
    form->addWidget(new QLabel(text("Szerep:"), group), 2, 0);
    auto* role = new QComboBox(group);
    role->addItems({QStringLiteral("server"), QStringLiteral("tower"), QStringLiteral("office")});
    form->addWidget(role, 2, 1);
    form->addWidget(new QLabel(text("Nap:"), group), 3, 0);
    form->addWidget(new QDateEdit(QDate(2026, 5, 1), group), 3, 1);
    auto* sync = new QCheckBox(text("Automatikus szinkronizálás"), group);
    sync->setChecked(true);
    form->addWidget(sync, 4, 1);
    form->addWidget(new QRadioButton(text("Helyi hálózat"), group), 5, 1);
    page_layout->addWidget(group);
    auto* table = new QTableWidget(2, 2, page);
    table->setHorizontalHeaderLabels({text("Gép"), text("Állapot")});
    table->setItem(0, 0, new QTableWidgetItem(text("torony-1")));
    table->setItem(0, 1, new QTableWidgetItem(text("online")));
    table->setItem(1, 0, new QTableWidgetItem(text("iroda-2")));
    table->setItem(1, 1, new QTableWidgetItem(text("nem érhető el")));
    table->setMaximumHeight(110);
    page_layout->addWidget(table);
    tabs->addTab(page, text("Kapcsolat"));
    tabs->addTab(new QWidget, text("Webes felület"));
    tabs->addTab(new QWidget, text("Fejlesztői"));
    layout->addWidget(tabs);
    layout->addLayout(button_row(&dialog));
    dialog.resize(720, 520);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    // Inside a themed dialog every variant is a dialog button.
    for (auto* button : dialog.findChildren<QPushButton*>()) {
        SCOPED_TRACE(button->text().toStdString());
        EXPECT_EQ(fill_of(*button).name(),
                  button->isEnabled() ? QStringLiteral("#0c3858") : QStringLiteral("#132d40"));
    }
    save_screenshot(dialog, QStringLiteral("look-dialog"));
}

// Lays out the dashboard and payment icons with their names, then compares the drawings pixel by
// pixel. The layout is for the picture; the checks draw the icons again and do not read them off
// the window.
TEST(LookSamples, SheetOfPaintedIcons)
{
    QWidget sheet;
    // The id selector is more specific than the QWidget rule, so labels named Filled get the blue
    // box although both rules match them.
    sheet.setStyleSheet(
        QStringLiteral("QWidget { background-color: #03101e; color: #82b6d3; font-size: 10px; }"
                       "QLabel#Filled { background-color: #087ead; border-radius: 6px; }"));
    auto* grid = new QGridLayout(&sheet);
    int column = 0;
    // The sizes are those the sample dashboard uses for the same icons. The last entry is a kind
    // that must draw nothing.
    const std::pair<const char*, int> dashboard[] = {
        {"calendar", 26}, {"photocells", 24}, {"display", 24},    {"server", 24}, {"course", 24},
        {"chevron", 18},  {"book", 28},       {"calculator", 26}, {"gear", 28},   {"unknown", 32}};
    for (const auto& [kind, size] : dashboard) {
        auto* icon = new QLabel(&sheet);
        icon->setPixmap(dashboard_pixmap(QString::fromLatin1(kind), size));
        icon->setFixedSize(40, 40);
        icon->setAlignment(Qt::AlignCenter);
        grid->addWidget(icon, 0, column, Qt::AlignCenter);
        grid->addWidget(new QLabel(QStringLiteral("%1 %2").arg(QLatin1String(kind)).arg(size), &sheet), 1,
                        column, Qt::AlignCenter);
        ++column;
    }
    // The names must differ from each other, because the number of distinct drawings is compared
    // with the length of this list. The fallback is listed too, as one drawing of its own.
    const char* const payment[] = {"search",  "plus",    "users_plus", "user",     "horse",  "cash_register",
                                   "monitor", "more",    "x",          "transfer", "income", "expense",
                                   "undo",    "refresh", "card",       "bank",     "cash",   "document",
                                   "check",   "scan",    "trash",      "settings", "other"};
    for (int index = 0; index < int(std::size(payment)); ++index) {
        const QString name = QString::fromLatin1(payment[index]);
        // Twelve icons to a line, below the two rows of dashboard icons. Each line takes an icon
        // row and a name row and leaves one row free: index 11 lands in row 2, column 11, index 12
        // in row 5, column 0, and the last, 22, in row 5, column 10.
        const int row = 2 + 3 * (index / 12);
        const int col = index % 12;
        auto* plain = new QLabel(&sheet);
        // Each icon is shown twice: in its default colour on the dark sheet, and in white at 22
        // pixels on the filled box.
        plain->setPixmap(payment_icon(name).pixmap(20, 20));
        auto* filled = named(new QLabel(&sheet), "Filled");
        filled->setPixmap(payment_icon(name, QStringLiteral("#ffffff"), 22).pixmap(22, 22));
        filled->setFixedSize(30, 30);
        filled->setAlignment(Qt::AlignCenter);
        auto* pair = new QHBoxLayout;
        pair->addWidget(plain);
        pair->addWidget(filled);
        grid->addLayout(pair, row, col, Qt::AlignCenter);
        grid->addWidget(new QLabel(name, &sheet), row + 1, col, Qt::AlignCenter);
    }
    sheet.resize(980, 260);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    // Every named icon is its own drawing, not the fallback circle.
    const QImage fallback = payment_icon(QStringLiteral("other")).pixmap(20, 20).toImage();
    std::set<QByteArray> drawings;
    for (const char* name : payment) {
        const QImage image = payment_icon(QString::fromLatin1(name)).pixmap(20, 20).toImage();
        if (std::string_view(name) != "other") {
            EXPECT_NE(image, fallback) << name;
        }
        // This QByteArray constructor copies the pixels, so the set stays valid once the image is
        // gone at the end of the round.
        drawings.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
    }
    // Catches two names that share a drawing, which the comparison with the fallback alone would
    // let through.
    EXPECT_EQ(drawings.size(), std::size(payment));
    for (const auto& [kind, size] : dashboard) {
        const QImage image = dashboard_pixmap(QString::fromLatin1(kind), size).toImage();
        bool painted = false;
        // Both loops also test the flag, so the search ends at the first pixel that is not fully
        // transparent. An image without pixels counts as not painted.
        for (int y = 0; y < image.height() && !painted; ++y) {
            for (int x = 0; x < image.width() && !painted; ++x)
                painted = image.pixelColor(x, y).alpha() > 0;
        }
        // Works in both directions: each known kind must leave a mark, and the unknown one must
        // stay fully transparent.
        EXPECT_EQ(painted, std::string_view(kind) != "unknown") << kind;
    }
    save_screenshot(sheet, QStringLiteral("look-painted-icons"));
}

} // namespace
} // namespace vyx::gui::look
