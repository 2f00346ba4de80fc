/*
 * Builds a protocol window for the tests over a fake owner, a scripted prompter and one fixed
 * screen, and sends mouse events to widgets. A test creates the fixture with a rule mode, changes
 * options or riders as needed, and then calls build, which hands all of it to the window.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QMouseEvent>

#include "fake_protocol_owner.h"
#include "gui/look/scripted_prompter.h"
#include "gui/look/screen_provider.h"
#include "gui/protocol/protocol_widget.h"
#include "models/rule_profile.h"

namespace vyx::gui::protocol::test
{

// Labels count from one: 3 gives 1, 2 and 3, and a count of zero gives an empty list.
inline std::vector<std::string> numbered_labels(int count)
{
    std::vector<std::string> labels;
    for (int i = 1; i <= count; ++i) {
        labels.push_back(std::to_string(i));
    }
    return labels;
}

// A protocol window over a fake owner's start list of `rider_count` riders.
struct ProtocolFixture
{
    explicit ProtocolFixture(const char* mode, int rider_count = 6)
        : engine(std::string("test"), [mode] {
              models::RuleProfile profile;
              profile.mode = mode;
              return profile;
          }())
    {
        for (int i = 1; i <= rider_count; ++i) {
            owner.competition_state.startlist.push_back(
                models::make_rider(i, "L" + std::to_string(i), "Lovas " + std::to_string(i),
                                   "H" + std::to_string(i), "Ló " + std::to_string(i), "Lovasklub SE", ""));
        }
        // The options point into this fixture and the callback captures it, so the fixture must
        // stay where it was built and not be copied or moved.
        options.riders = &owner.competition_state.startlist;
        options.rule_engine = &engine;
        options.jump_labels = numbered_labels(8);
        options.result_callback = [this] { ++results; };
        options.photocell_controller = &owner;
        options.class_name = QStringLiteral("Nemzeti ugrólovas bajnokság 120 cm");
        options.rule_text = QString::fromLatin1(mode);
    }

    template <typename Widget = ProtocolWidget>
    Widget& build()
    {
        // The window starts from the options as they stand now, so set them before this call. A
        // second call replaces the window and leaves references to the first one dangling.
        auto built = std::make_unique<Widget>(options, prompter, screens);
        Widget& ref = *built;
        widget = std::move(built);
        return ref;
    }

    models::RiderList& riders() { return owner.competition_state.startlist; }

    vyx::test::FakeProtocolOwner owner;
    look::ScriptedPrompter prompter;
    look::FixedScreenProvider screens{{look::ScreenInfo{QStringLiteral("main"), QRect(0, 0, 1920, 1080),
                                                        QRect(0, 0, 1920, 1040), 1.0, true}}};
    rules::RuleEngine engine;
    ProtocolWidgetOptions options;
    int results = 0;
    // Declared last so that it is destroyed first, while the owner, engine, prompter and screens
    // it was given still exist.
    std::unique_ptr<ProtocolWidget> widget;
};

// A mouse event on the widget with the buttons held, as a pointer drag delivers it.
inline void send_mouse(QWidget* target, QEvent::Type type, QPoint position, Qt::MouseButton button,
                       Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(position), target->mapToGlobal(QPointF(position)), button, buttons,
                      Qt::NoModifier);
    // Delivered at once and not queued, so the event may live on the stack and its effects can be
    // checked right after the call.
    QApplication::sendEvent(target, &event);
}

} // namespace vyx::gui::protocol::test
