#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <QDialog>
#include <QString>
#include <QVariant>

#include "gui/look/dialog_runner.h"

class QLabel;
class QLineEdit;
class QListWidget;

namespace vyx::gui::checkout
{

// Label -> opaque target, in the order to show; callers sort the labels themselves.
using TransferTargets = std::vector<std::pair<QString, QVariant>>;

struct TransferChoice
{
    std::optional<QString> label;
    std::optional<QVariant> target;
};

// The searchable picker of where transferred items go.
class TransferTargetDialog : public QDialog
{
    Q_OBJECT
public:
    TransferTargetDialog(TransferTargets targets, const QString& prompt, QWidget* parent = nullptr);

    // The current visible label and its target once accepted; nothing when there is none.
    TransferChoice choice() const;
    void set_search_text(const QString& text);
    QListWidget* list() const { return m_list; }
    QLabel* empty_label() const { return m_empty; }

    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void filter(const QString& text);

    TransferTargets m_targets;
    QLineEdit* m_search = nullptr;
    QListWidget* m_list = nullptr;
    QLabel* m_empty = nullptr;
};

TransferChoice choose_transfer_target(QWidget* parent, const TransferTargets& targets, const QString& prompt,
                                      const look::DialogRunner& runner = {});

} // namespace vyx::gui::checkout
