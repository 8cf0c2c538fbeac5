/*
 * Implements the module's application object and the UI services around it on Qt Widgets.
 * Everything that builds widgets or uses the clipboard first calls EnsureQtApplication, which
 * reuses the process's QApplication and creates one owned by the module only when the process has
 * none. Scroll bar size, message font, screen area and the beep fall back to fixed values or do
 * nothing when no suitable application runs. Errors reach HandleException, which hands the text to
 * OnException or to ShowException. ShowException and ShowMessage both run the same modal dialog,
 * parented to the active form or the owner window.
 */
#include "QvForms.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolTip>
#include <QVBoxLayout>

#include <optional>

namespace {

// The single object behind Application; at static destruction its destructor drops FOwnApp, so a
// module-made QApplication goes away at unload.
TApplication GApplication;

// Process name handed to a QApplication created by the module itself.
int GArgc = 1;
// QApplication keeps references to argc and argv, so both are statics that outlive any instance
// created from them.
char GArgv0[] = "QVClinicalPayment";
char* GArgv[] = {GArgv0, nullptr};

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

constexpr int IdOk = 1;

// The message dialog of ShowMessage and the standard error display: an optional icon, the
// text and one OK button. However it is closed (OK, Enter, Escape, the title bar) it
// answers the Windows code of OK (1), as every other dialog of the system answers.
class TStandardDialog : public QDialog {
public:
    using QDialog::QDialog;
    // Escape and the title bar's close button call reject(); routing it to done keeps exec's
    // result at IdOk instead of QDialog's rejected code 0.
    void reject() override { done(IdOk); }
};

// The modal message dialog behind ShowMessage and the standard error display; AIcon:
// the system icon shown beside the text, none when empty.
int RunStandardDialog(std::optional<TSystemIcon> AIcon, const std::string& AText) {
    // Creates or checks the widget application before any widget exists; raises when only a
    // non-widget core application runs.
    QApplication* app = Application->EnsureQtApplication();
    (void)app;
    // On the stack; the labels, button and layouts created with &box as parent are deleted with it
    // when the function returns.
    TStandardDialog box(Application->DialogParent());
    box.setWindowTitle(Q(Application->Title));
    // Class name and text go on properties so the scripted user can identify the box and read its
    // message.
    box.setProperty(QV_CLASS_NAME_PROPERTY, QStringLiteral("TMessageForm"));
    box.setProperty(QV_TEXT_PROPERTY, Q(AText));
    auto* layout = new QVBoxLayout(&box);
    auto* row = new QHBoxLayout;
    if (AIcon) {
        auto* icon = new QLabel(&box);
        icon->setObjectName(QStringLiteral("imgIcon"));
        icon->setPixmap(SystemIconPixmap(*AIcon));
        row->addWidget(icon, 0, Qt::AlignTop);
    }
    auto* text = new QLabel(Q(AText), &box);
    text->setObjectName(QStringLiteral("lblMessage"));
    text->setWordWrap(true);
    row->addWidget(text, 1);
    layout->addLayout(row);
    auto* ok = new QPushButton(QStringLiteral("OK"), &box);
    ok->setObjectName(QStringLiteral("OK"));
    // Default button, so Enter closes through the same done(IdOk).
    ok->setDefault(true);
    layout->addWidget(ok, 0, Qt::AlignHCenter);
    // The lambda holds box by reference, which stays valid because exec() blocks until the dialog
    // closes inside this scope.
    QObject::connect(ok, &QPushButton::clicked, &box, [&box] { box.done(IdOk); });
    // Every way of closing yields IdOk, so callers always get 1.
    return box.exec();
}

} // namespace

TApplication* const Application = &GApplication;

TApplication::TApplication() = default;

TApplication::~TApplication() {
    // Only a QApplication the module made itself is deleted here (at unload); the host's
    // stays with the host.
    FOwnApp.reset();
}

QApplication* TApplication::EnsureQtApplication() {
    // qobject_cast yields null for a plain QCoreApplication or QGuiApplication, so only a
    // widget-capable instance is reused.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
    // Qt allows one application object per process, so a non-widget one cannot be replaced here
    // and raises instead.
    if (QCoreApplication::instance())
        throw Exception("The process runs without a widget application; windows cannot be shown.");
    FOwnApp = std::make_unique<QApplication>(GArgc, GArgv);
    return FOwnApp.get();
}

QWidget* TApplication::OwnerWidget() const {
    // Null when no owner handle is set or widgets are unavailable; QWidget::find yields null for
    // an id that is not a widget of this process.
    if (Handle == 0 || !qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
    return QWidget::find(static_cast<WId>(Handle));
}

QWidget* TApplication::ActiveForm() const {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
    // A modal dialog wins over the active window, so new dialogs stack on the one the user is
    // answering.
    if (QWidget* w = QApplication::activeModalWidget()) return w;
    return QApplication::activeWindow();
}

QvHandle TApplication::ActiveFormHandle() const {
    if (QWidget* w = ActiveForm()) return static_cast<QvHandle>(w->winId());
    return Handle;
}

QWidget* TApplication::DialogParent() const {
    if (QWidget* w = ActiveForm()) return w;
    return OwnerWidget();
}

void TApplication::HandleException(const std::exception& E) noexcept {
    // Anything thrown by OnException or by the dialog is swallowed, keeping the noexcept promise.
    try {
        if (OnException)
            OnException(E.what());
        else
            ShowException(E.what());
    } catch (...) {
        // The error display itself failed; there is nobody left to tell.
    }
}

void TApplication::HandleException(std::exception_ptr E) noexcept {
    try {
        // Rethrowing recovers the type: std exceptions keep their text, anything else is shown as
        // "Unexpected exception".
        std::rethrow_exception(E);
    } catch (const std::exception& e) {
        HandleException(e);
    } catch (...) {
        HandleException(Exception("Unexpected exception"));
    }
}

void TApplication::ShowException(const std::string& AMessage) {
    RunStandardDialog(TSystemIcon::Stop, AMessage);
}

void TApplication::ProcessMessages() {
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

// ---------------------------------------------------------------------------------------

QRect ScreenWorkArea() {
    if (QCoreApplication::instance())
        if (QScreen* s = QGuiApplication::primaryScreen()) return s->availableGeometry();
    // Without an application object or primary screen a fixed 1024x768 area is assumed.
    return QRect(0, 0, 1024, 768);
}

namespace {
int ScrollBarExtent() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // Fixed 17 pixels when no widget style is available.
    return 17;
}
} // namespace

int VerticalScrollBarWidth() {
    return ScrollBarExtent();
}
int HorizontalScrollBarHeight() {
    return ScrollBarExtent();
}

QFont GetSystemMessageFont() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) return QApplication::font("QMessageBox");
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont);
}

QFont HintFont() {
    return QToolTip::font();
}
void SetHintFont(const QFont& AFont) {
    QToolTip::setFont(AFont);
}

QIcon StandardIcon(QStyle* AStyle, QStyle::StandardPixmap APixmap) {
    QStyle* style = AStyle ? AStyle : QApplication::style();
    // One property name per StandardPixmap value, stored on the style so the cache lives and dies
    // with that style.
    const QByteArray key = "qvStandardIcon" + QByteArray::number(static_cast<int>(APixmap));
    const QVariant kept = style->property(key.constData());
    // An unset property reads as an invalid QVariant, so only a stored QIcon counts as a hit.
    if (kept.metaType() == QMetaType::fromType<QIcon>()) return kept.value<QIcon>();
    const QIcon icon = style->standardIcon(APixmap);
    style->setProperty(key.constData(), icon);
    return icon;
}

QPixmap SystemIconPixmap(TSystemIcon AIcon) {
    constexpr int size = 32;
    Application->EnsureQtApplication();
    QIcon icon;
    switch (AIcon) {
    case TSystemIcon::Stop:
        icon = StandardIcon(nullptr, QStyle::SP_MessageBoxCritical);
        break;
    case TSystemIcon::Question:
        icon = StandardIcon(nullptr, QStyle::SP_MessageBoxQuestion);
        break;
    case TSystemIcon::Exclamation:
        icon = StandardIcon(nullptr, QStyle::SP_MessageBoxWarning);
        break;
    case TSystemIcon::Information:
        icon = StandardIcon(nullptr, QStyle::SP_MessageBoxInformation);
        break;
    case TSystemIcon::Application:
        icon = !Application->Icon.isNull() ? Application->Icon
               : !QApplication::windowIcon().isNull()
                   ? QApplication::windowIcon()
                   : StandardIcon(nullptr, QStyle::SP_DesktopIcon);
        break;
    }
    QPixmap pm = icon.pixmap(size, size);
    // An icon with no image still yields a transparent 32x32 pixmap, so the dialog layout keeps
    // the same space.
    if (pm.isNull()) {
        pm = QPixmap(size, size);
        pm.fill(Qt::transparent);
    } else if (pm.size() != QSize(size, size)) {
        pm = pm.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    // Scaled to 32 device pixels at ratio 1, so the label shows it as 32 logical pixels regardless
    // of screen scaling.
    pm.setDevicePixelRatio(1.0);
    return pm;
}

// ---------------------------------------------------------------------------------------

void ClipboardSetText(const std::string& AText) {
    // The clipboard needs a GUI application; one is created here when the process has none.
    Application->EnsureQtApplication();
    QGuiApplication::clipboard()->setText(Q(AText));
}

std::string ClipboardText() {
    Application->EnsureQtApplication();
    return QGuiApplication::clipboard()->text().toStdString();
}

void Beep() {
    // Without a widget application nothing sounds.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::beep();
}

void ShowMessage(const std::string& AText) {
    // Same dialog as the error display, but with no icon.
    RunStandardDialog(std::nullopt, AText);
}
