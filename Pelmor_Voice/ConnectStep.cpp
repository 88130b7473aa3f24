/*
 * Builds the onboarding connect step from a header, two ConnectRow widgets fed from the model's
 * connection map, a red message line and a read-only note. rowInputs turns the model's state for
 * one provider key into a row's inputs. refresh hands fresh inputs to both rows and mirrors the
 * model's connection error, and it runs whenever either of two model signals fires. Nothing is
 * cached between refreshes: each one reads everything from the model again.
 */
#include "Pelmor_Voice/ConnectStep.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/ConnectRow.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/StepHeader.h"
#include "Pelmor_Voice/SymbolView.h"
#include "Pelmor_Voice/WrappingText.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace {

const QString kGmail = QStringLiteral("gmail");
const QString kSlack = QStringLiteral("slack");

// Any provider other than kGmail gets the second key's icon and title, so only these two keys
// produce matching rows.
ConnectRow::Inputs rowInputs(OnboardingModel& model, const QString& provider)
{
    const bool gmail = provider == kGmail;
    // The connect action holds the model through a QPointer, so a press that comes after the model
    // is destroyed does nothing.
    QPointer<OnboardingModel> weak(&model);
    ConnectRow::Inputs inputs;
    inputs.symbol = gmail ? QStringLiteral("envelope.fill") : QStringLiteral("number");
    inputs.title = localized(gmail ? QStringLiteral("ob.connect.gmail") : QStringLiteral("ob.connect.slack"));
    // A provider missing from the map reads as "not_connected", which the row shows as a plain
    // connect button.
    inputs.status = model.connections().value(provider, QStringLiteral("not_connected"));
    inputs.action = [weak, provider] {
        if (weak)
            weak->connectSource(provider);
    };
    return inputs;
}

} // namespace

ConnectStep::ConnectStep(OnboardingModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(
        new StepHeader(localized(QStringLiteral("ob.connect.title")), localized(QStringLiteral("ob.connect.body"))));

    auto* rows = new QWidget;
    rows->setMaximumWidth(rowsMaximumWidth);
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(10);
    m_gmail = new ConnectRow(rowInputs(model, kGmail));
    m_slack = new ConnectRow(rowInputs(model, kSlack));
    rowsLayout->addWidget(m_gmail);
    rowsLayout->addWidget(m_slack);
    auto* leading = new QHBoxLayout;
    leading->setContentsMargins(0, 0, 0, 0);
    leading->addWidget(rows, 1);
    // The rows take the stretch up to their maximum width, and this zero stretch takes the rest,
    // keeping them at the leading edge on a wide step.
    leading->addStretch(0);
    layout->addLayout(leading);

    m_errorHolder = new QWidget;
    auto* errorLayout = new QVBoxLayout(m_errorHolder);
    errorLayout->setContentsMargins(0, 8, 0, 0);
    m_error = new WrappingText(QString(), BrandFont::font(BrandFontFace::figtreeRegular, 12), OnboardingColors::error, 1);
    errorLayout->addWidget(m_error);
    layout->addWidget(m_errorHolder);

    layout->addSpacing(14);
    auto* note = new QHBoxLayout;
    note->setContentsMargins(0, 0, 0, 0);
    note->setSpacing(6);
    note->addWidget(new SymbolView(QStringLiteral("lock.fill"), 12.5, SymbolWeight::regular, OnboardingColors::secondary),
                    0, Qt::AlignTop);
    m_note = new WrappingText(localized(QStringLiteral("ob.connect.readonly")),
                              BrandFont::font(BrandFontFace::figtreeRegular, 12.5), OnboardingColors::secondary, 1);
    note->addWidget(m_note, 1);
    layout->addLayout(note);
    layout->addStretch(1);

    // Both signals lead to the same full refresh, since a row's status and the red line come from
    // different parts of the model.
    connect(&m_model, &OnboardingModel::connectionsChanged, this, [this] { refresh(); });
    connect(&m_model, &OnboardingModel::connectionErrorChanged, this, [this] { refresh(); });
    // Runs once here so the rows start from the model's current map and the error holder starts
    // hidden when there is no message.
    refresh();
}

void ConnectStep::refresh()
{
    m_gmail->setInputs(rowInputs(m_model, kGmail));
    m_slack->setInputs(rowInputs(m_model, kSlack));
    const std::optional<QString>& error = m_model.connectionError();
    m_error->setText(error.value_or(QString()));
    // The whole holder is hidden, not just the text, so its top margin leaves no gap when there is
    // no message.
    m_errorHolder->setVisible(error.has_value());
}
