#pragma once

#include <QDialog>
#include <QVariantMap>

#include "gui/look/screen_provider.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;

namespace vyx::app
{
class SettingsStore;
}

namespace vyx::gui::checkout
{

// Edits the customer display's settings as a live preview: every change is written whole and announced
// at once; cancelling writes back what the dialog opened with.
class CustomerDisplaySettingsDialog : public QDialog
{
    Q_OBJECT

public:
    CustomerDisplaySettingsDialog(app::SettingsStore& settings, const look::ScreenProvider& screens,
                                  QWidget* parent = nullptr);

    // The edited keys without the group prefix, as the controls stand.
    QVariantMap current_values() const;
    void write_values(const QVariantMap& values);
    const QVariantMap& initial_values() const { return m_initial_values; }
    // A host that keeps the dialog open after a save moves the baseline.
    void set_initial_values(QVariantMap values) { m_initial_values = std::move(values); }
    void reload_screens();

    void save();
    void reject() override;

    // Controls the tests drive.
    QComboBox* screen_box() const { return m_screen; }
    QComboBox* orientation_box() const { return m_orientation; }
    QComboBox* rotation_box() const { return m_rotation; }
    QComboBox* theme_box() const { return m_theme; }
    QSlider* font_slider() const { return m_font_scale; }
    QSlider* display_slider() const { return m_display_scale; }
    QLabel* font_label() const { return m_font_label; }
    QLabel* display_label() const { return m_display_label; }
    QSpinBox* max_items_box() const { return m_max_items; }
    QCheckBox* check_box(const QString& key) const;
    QPushButton* save_button() const { return m_save; }
    QPushButton* cancel_button() const { return m_cancel; }

signals:
    void settings_saved();

private:
    void build();
    void load();
    void connect_preview();
    void live_change();

    app::SettingsStore& m_settings;
    const look::ScreenProvider& m_screens;
    QVariantMap m_initial_values;
    QComboBox* m_screen = nullptr;
    QComboBox* m_orientation = nullptr;
    QComboBox* m_rotation = nullptr;
    QComboBox* m_theme = nullptr;
    QSlider* m_font_scale = nullptr;
    QSlider* m_display_scale = nullptr;
    QLabel* m_font_label = nullptr;
    QLabel* m_display_label = nullptr;
    QSpinBox* m_max_items = nullptr;
    QList<std::pair<QString, QCheckBox*>> m_checks;
    QPushButton* m_save = nullptr;
    QPushButton* m_cancel = nullptr;
};

} // namespace vyx::gui::checkout
