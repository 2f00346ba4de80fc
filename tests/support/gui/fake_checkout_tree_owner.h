#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QStringList>

#include "gui/checkout/checkout_tree_owner.h"

namespace vyx::test
{

// The payments window's side of the checkout tree: a settings store when given, the rows, and a
// record of the documents it was asked to open.
class FakeCheckoutTreeOwner final : public gui::checkout::CheckoutTreeOwner
{
public:
    explicit FakeCheckoutTreeOwner(app::SettingsStore* settings = nullptr) : m_settings(settings) {}

    app::SettingsStore* settings() override { return m_settings; }
    const std::vector<payments::PaymentRow>* rows() const override { return &m_rows; }
    std::optional<std::string> row_key(const payments::PaymentRow& row) const override
    {
        return row.license_no + "|" + row.horse_no;
    }
    void open_web_billing_document(const QString& url) override { opened_documents.append(url); }

    void set_rows(std::vector<payments::PaymentRow> rows) { m_rows = std::move(rows); }

    QStringList opened_documents;

private:
    app::SettingsStore* m_settings;
    std::vector<payments::PaymentRow> m_rows;
};

} // namespace vyx::test
