#include "Unit1/form1.h"

#include <algorithm>
#include <exception>

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include "Unit1/conversion_run.h"

namespace brindlecast {

namespace {

constexpr int kClientWidth = 424;
constexpr int kClientHeight = 91;
constexpr int kFontPoints = 8;

QFont FormFont() {
    QFont font(QFontDatabase::families().contains(QStringLiteral("Tahoma"))
                   ? QStringLiteral("Tahoma")
                   : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    font.setPointSize(kFontPoints);
    return font;
}

}  // namespace

TFileDialog::TFileDialog(QWidget* parent, AcceptMode mode, const QString& filter, const QString& default_ext)
    : QFileDialog(parent) {
    // Qt's own dialog: the platform's may ignore the options set here.
    setOption(DontUseNativeDialog);
    setOption(HideNameFilterDetails);
    setAcceptMode(mode);
    setNameFilter(filter);
    setDefaultSuffix(default_ext);
    // Modules and WAV files come with either case of extension.
    setFilter(this->filter() & ~QDir::CaseSensitive);
    setSizeGripEnabled(true);
}

void TFileDialog::PrepareToShow() {
    setDirectory(QDir(InitialDir).absolutePath());
    if (!FileName.isEmpty()) selectFile(QFileInfo(FileName).absoluteFilePath());
}

TSaveDialog::TSaveDialog(QWidget* parent)
    : TFileDialog(parent, AcceptSave, QStringLiteral("Wave File (*.WAV)"), QStringLiteral("WAV")) {
    setFileMode(AnyFile);
}

void TSaveDialog::accept() {
    const QStringList files = selectedFiles();
    if (!files.isEmpty()) {
        const QFileInfo info(files.first());
        if (!info.exists()) {
            if (!info.absoluteDir().exists()) {
                QMessageBox::warning(this, windowTitle(),
                                     tr("%1\nThe path does not exist.\nCheck the path and try again.")
                                         .arg(info.absoluteFilePath()));
                return;
            }
            if (QMessageBox::question(this, windowTitle(),
                                      tr("%1 does not exist.\nDo you want to create it?").arg(info.fileName()),
                                      QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
                return;
        }
    }
    QFileDialog::accept();
}

TForm1::TForm1(TConversionRun& run, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      run_(run) {
    // Qt lets no tool window end the application; this one is the main window.
    setAttribute(Qt::WA_QuitOnClose, true);
    setWindowTitle(QStringLiteral("Quenby's Brindlecast"));
    setFixedSize(kClientWidth, kClientHeight);
    setFont(FormFont());

    Button3 = new QPushButton(QStringLiteral("Input A2T File"), this);
    Button3->setGeometry(8, 8, 108, 21);
    Edit1 = new QLineEdit(this);
    Edit1->setGeometry(122, 8, 296, 21);
    Button4 = new QPushButton(QStringLiteral("Output WAV File"), this);
    Button4->setGeometry(8, 35, 108, 21);
    Edit2 = new QLineEdit(this);
    Edit2->setGeometry(122, 35, 296, 21);
    Button1 = new QPushButton(QStringLiteral("Convert"), this);
    Button1->setGeometry(8, 62, 108, 21);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setGeometry(122, 62, 296, 21);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);

    setTabOrder(Edit1, Edit2);
    setTabOrder(Edit2, Button1);
    setTabOrder(Button1, ProgressBar1);
    setTabOrder(ProgressBar1, Button3);
    setTabOrder(Button3, Button4);
    // The first control of the tab order takes the keyboard when the window
    // opens, so that a path can be typed straight away.
    Edit1->setFocus();

    OpenDialog1 = new TFileDialog(this, QFileDialog::AcceptOpen, QStringLiteral("A2T Tiny Module (*.A2T)"),
                                  QStringLiteral("A2T"));
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    // Qt's dialog has no read-only box of its own; it is shown ticked.
    auto* read_only = new QCheckBox(QStringLiteral("Open as read-only"), OpenDialog1);
    read_only->setObjectName(QStringLiteral("ReadOnlyCheckBox"));
    read_only->setChecked(true);
    if (auto* grid = qobject_cast<QGridLayout*>(OpenDialog1->layout()))
        grid->addWidget(read_only, grid->rowCount(), 0, 1, grid->columnCount());
    SaveDialog1 = new TSaveDialog(this);

    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Edit1, &QLineEdit::textChanged, this, [this] { Edit1Change(); });
    connect(Edit2, &QLineEdit::textChanged, this, [this] { Edit2Change(); });
}

void TForm1::showEvent(QShowEvent* event) {
    if (!centred_) {
        centred_ = true;
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    QWidget::showEvent(event);
}

int TForm1::ExecModal(QDialog& dialog) {
    return dialog.exec();
}

// Shows the dialog; a confirmed choice becomes its file name.
void TForm1::Execute(TFileDialog& dialog) {
    dialog.PrepareToShow();
    if (ExecModal(dialog) == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        dialog.FileName = dialog.selectedFiles().first();
}

void TForm1::Button3Click() {
    Execute(*OpenDialog1);
    Edit1->setText(OpenDialog1->FileName);
}

void TForm1::Button4Click() {
    Execute(*SaveDialog1);
    Edit2->setText(SaveDialog1->FileName);
}

void TForm1::Edit1Change() {
    OpenDialog1->FileName = Edit1->text();
}

void TForm1::Edit2Change() {
    SaveDialog1->FileName = Edit2->text();
}

void TForm1::Button1Click() {
    try {
        run_.Run(*this);
    } catch (const std::exception& error) {
        // The run reports its own failures; this is for what no run expects
        // (memory running out), so that the window stays usable.
        ShowMessage(error.what(), TMessageIcon::Error);
        for (TControl control :
             {TControl::Button1, TControl::Button3, TControl::Button4, TControl::Edit1, TControl::Edit2})
            SetControlEnabled(control, true);
    }
}

std::string TForm1::InputPath() const {
    return QFile::encodeName(Edit1->text()).toStdString();
}

std::string TForm1::OutputPath() const {
    return QFile::encodeName(Edit2->text()).toStdString();
}

void TForm1::SetProgressMax(int max) {
    // An empty range would make Qt's bar run its busy animation; a bar of one
    // step at 0 shows the same empty bar a range of 0 to 0 means.
    ProgressBar1->setRange(0, max > 0 ? max : 1);
}

void TForm1::SetProgressPosition(int position) {
    // Qt ignores a value outside the range; the bar is meant to stop at its end.
    ProgressBar1->setValue(std::clamp(position, ProgressBar1->minimum(), ProgressBar1->maximum()));
}

void TForm1::SetControlEnabled(TControl control, bool enabled) {
    // Disabling the focused control hands the focus on along the tab order;
    // what had it before the run gets it back once every control is usable.
    if (!enabled && !run_focus_kept_) {
        run_focus_ = focusWidget();
        run_focus_kept_ = true;
    }
    QWidget* widget = nullptr;
    switch (control) {
    case TControl::Button1: widget = Button1; break;
    case TControl::Button3: widget = Button3; break;
    case TControl::Button4: widget = Button4; break;
    case TControl::Edit1: widget = Edit1; break;
    case TControl::Edit2: widget = Edit2; break;
    }
    widget->setEnabled(enabled);
    if (enabled && run_focus_kept_ && Button1->isEnabled() && Button3->isEnabled() && Button4->isEnabled() &&
        Edit1->isEnabled() && Edit2->isEnabled()) {
        run_focus_kept_ = false;
        QWidget* back = run_focus_ && run_focus_->isEnabled() ? run_focus_.data() : Edit1;
        back->setFocus();
    }
}

void TForm1::ShowMessage(const std::string& text, TMessageIcon icon) {
    QMessageBox box(icon == TMessageIcon::Error ? QMessageBox::Critical : QMessageBox::Information,
                    QStringLiteral("Brindlecast"), QString::fromStdString(text), QMessageBox::Ok, this);
    ExecModal(box);
}

}  // namespace brindlecast
