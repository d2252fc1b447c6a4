/*
 * Builds the Launcher's windows outside the wizard in code: each gets its layout, object names and
 * logo icon, and its texts are translated once in the constructor. UpdateStatus shows a busy or
 * real progress bar with an optional speed line and reports a user close once per showing through
 * Canceled. CheckConnection shows a busy bar and centres itself on the primary screen. PageIntro
 * lists the registered languages in a combo box, keeps the codes in the same order and maps the
 * chosen row back to a language.
 */
#include "KxDialogs.h"

#include "KxLanguage.h"
#include "KxWizard.h"
#include "KxWizardPages.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QStringListModel>
#include <QVBoxLayout>

namespace Kx {
namespace Installer {
namespace UI {

namespace {

// Translator comment for the title strings whose source text is only %1.
const char* const kAppNameComment = "Consider %1 as the application name. Translate to %1.";

void prepareWindow(QWidget* pkWindow, const char* pcFormName)
{
    // A name set earlier is kept; only an unnamed window gets the form name.
    if (pkWindow->objectName().isEmpty())
        pkWindow->setObjectName(QString::fromLatin1(pcFormName));
    pkWindow->setWindowIcon(QIcon(QStringLiteral(":/installer/icons/logo32x32.png")));
}

QString withName(QString kText)
{
    // Plain text replacement of every %1, so a text without %1 comes back unchanged and the name
    // is inserted exactly as it is.
    return kText.replace(QLatin1String("%1"), displayedName());
}

} // namespace

namespace Update {

UpdateStatus::UpdateStatus(QWidget* pkParent)
    : QDialog(pkParent), m_bCancelReported(false)
{
    prepareWindow(this, "UpdateStatusClass");
    // Fixed size policy with a minimum of 217 by 60; the adjustSize calls fit the dialog to its
    // contents within that minimum.
    resize(217, 80);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setMinimumSize(217, 60);
    QVBoxLayout* pkLayout = new QVBoxLayout(this);
    pkLayout->setSpacing(6);
    pkLayout->setContentsMargins(11, 11, 11, 11);
    pkLayout->setObjectName(QStringLiteral("verticalLayout"));

    m_pkInfos = new QLabel(this);
    m_pkInfos->setObjectName(QStringLiteral("m_lInfos"));
    pkLayout->addWidget(m_pkInfos);
    m_pkProgress = new QProgressBar(this);
    m_pkProgress->setObjectName(QStringLiteral("m_pbProgress"));
    // A range of 0 to 0 makes the bar a busy indicator until SetProgress gives it a real range.
    m_pkProgress->setRange(0, 0);
    m_pkProgress->setValue(0);
    m_pkProgress->setTextVisible(false);
    pkLayout->addWidget(m_pkProgress);
    m_pkSpeed = new QLabel(this);
    m_pkSpeed->setObjectName(QStringLiteral("m_lSpeed"));
    m_pkSpeed->setTextFormat(Qt::PlainText);
    m_pkSpeed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    pkLayout->addWidget(m_pkSpeed);

    // The title's source is %1, so once translated, withName turns it into the displayed name.
    setWindowTitle(withName(QCoreApplication::translate("UpdateStatusClass", "%1", kAppNameComment)));
    m_pkInfos->setText(withName(QCoreApplication::translate("UpdateStatusClass",
        "Please wait while checking for updates")));
    m_pkSpeed->setText(QString());
    adjustSize();
}

void UpdateStatus::SetProgress(int iValue, int iMaximum)
{
    setBarProgress(m_pkProgress, iValue, iMaximum);
}

void UpdateStatus::SetMessage(const QString& rkText)
{
    m_pkInfos->setText(withName(rkText));
    // The dialog is resized so it fits a longer or shorter message.
    adjustSize();
}

void UpdateStatus::HideSpeed()
{
    m_pkSpeed->hide();
    adjustSize();
}

void UpdateStatus::SetSpeed(int iBytesPerSecond)
{
    // The unit words are translated at each call, so a catalogue loaded after construction shows
    // in the speed line.
    m_pkSpeed->setText(formatSpeed(iBytesPerSecond,
        QCoreApplication::translate("QObject", "bytes"),
        QCoreApplication::translate("QObject", "kB", "kB means KiloByte to be translated (french : ko)"))
        + QStringLiteral("/s"));
}

void UpdateStatus::showEvent(QShowEvent* pkEvent)
{
    // Re-arms the one-shot report, so a dialog shown again can report Canceled again.
    m_bCancelReported = false;
    QDialog::showEvent(pkEvent);
}

void UpdateStatus::reject()
{
    // The close button and Escape end here. The window goes as a dialog's
    // does; whoever runs the update hears of it once.
    const bool bReport = !m_bCancelReported;
    // Set before the base reject and the emit, so any further reject before the next showing does
    // not emit a second time.
    m_bCancelReported = true;
    QDialog::reject();
    // Emitted after the dialog has been hidden.
    if (bReport)
        emit Canceled();
}

} // namespace Update

namespace Wizard {

CheckConnection::CheckConnection(QWidget* pkParent)
    : QWidget(pkParent)
{
    prepareWindow(this, "CheckConnectionClass");
    resize(266, 60);
    QVBoxLayout* pkLayout = new QVBoxLayout(this);
    pkLayout->setSpacing(6);
    pkLayout->setContentsMargins(11, 11, 11, 11);
    pkLayout->setObjectName(QStringLiteral("verticalLayout"));
    m_pkLabel = new QLabel(this);
    m_pkLabel->setObjectName(QStringLiteral("label"));
    pkLayout->addWidget(m_pkLabel);
    m_pkProgress = new QProgressBar(this);
    m_pkProgress->setObjectName(QStringLiteral("progressBar"));
    m_pkProgress->setRange(0, 0);
    // With the 0 to 0 range this value keeps the bar in its busy state.
    m_pkProgress->setValue(-1);
    m_pkProgress->setTextVisible(false);
    m_pkProgress->setInvertedAppearance(false);
    m_pkProgress->setAutoFillBackground(false);
    pkLayout->addWidget(m_pkProgress);

    setWindowTitle(QCoreApplication::translate("CheckConnectionClass", "%1", kAppNameComment));
    m_pkLabel->setText(QCoreApplication::translate("CheckConnectionClass",
        "Please wait while trying to connect to the Internet"));
    adjustSize();
    // The %1 in the title is replaced only after the size is fixed by adjustSize.
    setWindowTitle(withName(windowTitle()));
    if (QScreen* pkScreen = QGuiApplication::primaryScreen())
        move(CentredPosition(pkScreen->geometry().size(), size()));
}

// Example: a 1920 by 1080 screen and a 266 by 60 window give (827, 510); a screen 201 wide with
// the 266-wide window gives -65 / 2, that is -32, where flooring would give -33.
QPoint CheckConnection::CentredPosition(const QSize& rkScreen, const QSize& rkWindow)
{
    // C++ integer division truncates towards zero, as wanted here.
    return QPoint((rkScreen.width() - rkWindow.width()) / 2,
        (rkScreen.height() - rkWindow.height()) / 2);
}

PageIntro::PageIntro(QWidget* pkParent)
    : QDialog(pkParent)
{
    prepareWindow(this, "PageIntroClass");
    resize(235, 137);
    // Row 0 holds the label across three columns, row 1 the combo between two spacers, row 2 a
    // vertical spacer and row 3 the button frame.
    QGridLayout* pkGrid = new QGridLayout(this);
    pkGrid->setSpacing(6);
    pkGrid->setContentsMargins(11, 11, 11, 11);
    pkGrid->setObjectName(QStringLiteral("gridLayout"));

    m_pkLabel = new QLabel(this);
    m_pkLabel->setObjectName(QStringLiteral("label"));
    pkGrid->addWidget(m_pkLabel, 0, 0, 1, 3);
    // Expanding spacers on both sides of column 1 keep the combo centred.
    pkGrid->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 0);
    m_pkLanguages = new QComboBox(this);
    m_pkLanguages->setObjectName(QStringLiteral("m_cbLanguages"));
    m_pkLanguages->setMinimumWidth(150);
    pkGrid->addWidget(m_pkLanguages, 1, 1);
    pkGrid->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 2);
    // This row takes the spare height, so the buttons stay at the bottom.
    pkGrid->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 0, 1, 3);

    m_pkFrame = new QFrame(this);
    m_pkFrame->setObjectName(QStringLiteral("frame"));
    m_pkFrame->setFrameShape(QFrame::NoFrame);
    m_pkFrame->setFrameShadow(QFrame::Raised);
    QHBoxLayout* pkButtons = new QHBoxLayout(m_pkFrame);
    pkButtons->setObjectName(QStringLiteral("horizontalLayout"));
    pkButtons->setSpacing(0);
    pkButtons->setContentsMargins(0, 0, 0, 0);
    // The expanding spacer pushes Ok and Cancel to the right.
    pkButtons->addItem(new QSpacerItem(58, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_pkOk = new QPushButton(m_pkFrame);
    m_pkOk->setObjectName(QStringLiteral("m_bOk"));
    pkButtons->addWidget(m_pkOk);
    m_pkCancel = new QPushButton(m_pkFrame);
    m_pkCancel->setObjectName(QStringLiteral("m_bCancel"));
    pkButtons->addWidget(m_pkCancel);
    pkGrid->addWidget(m_pkFrame, 3, 0, 1, 3);

    m_pkLabel->setText(QCoreApplication::translate("PageIntroClass", "Choose your language",
        "Translate it by the same text"));
    m_pkOk->setText(QCoreApplication::translate("PageIntroClass", "Ok"));
    m_pkCancel->setText(QCoreApplication::translate("PageIntroClass", "Cancel"));
    // The title is the displayed name itself, with no translated %1.
    setWindowTitle(displayedName());

    // One entry per registered code, in the order the languages were
    // registered (the table alone has no stable order).
    const QHash<QString, Kx::Language*> kTable = Kx::Language::GetTable();
    QStringList kNames;
    for (Kx::Language* pkLanguage : Kx::Language::GetLanguages())
    {
        const QString& rkCode = pkLanguage->GetCode();
        // Skips a language that is not the one the table holds for its code, and any code already
        // listed, so m_kCodes and kNames stay aligned row for row with the combo.
        if (kTable.value(rkCode) != pkLanguage || m_kCodes.contains(rkCode))
            continue;
        m_kCodes << rkCode;
        kNames << pkLanguage->GetName();
    }
    // Parented to the dialog, which therefore owns and deletes it.
    m_pkModel = new QStringListModel(kNames, this);
    m_pkLanguages->setModel(m_pkModel);

    connect(m_pkOk, &QPushButton::clicked, this, &PageIntro::OkClicked);
    connect(m_pkCancel, &QPushButton::clicked, this, &PageIntro::CancelClicked);
}

Kx::Language* PageIntro::GetSelectedLanguage() const
{
    const int iIndex = m_pkLanguages->currentIndex();
    // currentIndex is -1 when the list is empty or nothing is chosen; the bound check also covers
    // any index beyond m_kCodes.
    if (iIndex < 0 || iIndex >= m_kCodes.size())
        return nullptr;
    // Looked up again by code, so the result is whatever Find returns for that code at the time of
    // the call.
    return Kx::Language::Find(m_kCodes.at(iIndex));
}

void PageIntro::OkClicked()
{
    emit Validated();
}

void PageIntro::CancelClicked()
{
    emit Canceled();
}

void PageIntro::closeEvent(QCloseEvent* pkEvent)
{
    // The language state hides the dialog once it has handled the signal.
    emit Canceled();
    // Accepting lets the close go ahead; Canceled has already been emitted by then.
    pkEvent->accept();
}

void PageIntro::reject()
{
    // QDialog::reject is not called, so Escape leaves the dialog open and only emits Canceled.
    emit Canceled();
}

} // namespace Wizard
} // namespace UI
} // namespace Installer
} // namespace Kx
