// The main window Form1: the input and output paths with their file dialogs,
// the "Convert" button and the progress bar of the conversion run.
#pragma once

#include <QFileDialog>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "Unit1/run_window.h"

class QLineEdit;
class QProgressBar;
class QPushButton;

namespace brindlecast {

class TConversionRun;

// A file dialog that keeps a file name, as the window's edit boxes see it:
// the dialog opens on it, and only a confirmed choice replaces it.
class TFileDialog : public QFileDialog {
public:
    TFileDialog(QWidget* parent, AcceptMode mode, const QString& filter, const QString& default_ext);

    // Points the dialog at FileName (or at InitialDir when it is empty) before it is shown.
    void PrepareToShow();

    QString FileName;
    QString InitialDir = QStringLiteral(".");
};

// The save dialog: its path must exist, and a file that does not exist yet
// is created only after the user agrees (replacing one is asked by Qt).
class TSaveDialog : public TFileDialog {
public:
    explicit TSaveDialog(QWidget* parent);
    void accept() override;
};

class TForm1 : public QWidget, public TRunWindow {
public:
    explicit TForm1(TConversionRun& run, QWidget* parent = nullptr);

    // ---- handlers ----
    void Button3Click();
    void Button4Click();
    void Edit1Change();
    void Edit2Change();
    void Button1Click();

    // ---- the conversion run's view of the window ----
    std::string InputPath() const override;
    std::string OutputPath() const override;
    void SetProgressMax(int max) override;
    void SetProgressPosition(int position) override;
    void SetControlEnabled(TControl control, bool enabled) override;
    void ShowMessage(const std::string& text, TMessageIcon icon) override;

    // Shows a dialog or message box modally and returns its result; tests
    // stand in for the user here.
    virtual int ExecModal(QDialog& dialog);

    QPushButton* Button3;
    QLineEdit* Edit1;
    QPushButton* Button4;
    QLineEdit* Edit2;
    QPushButton* Button1;
    QProgressBar* ProgressBar1;
    TFileDialog* OpenDialog1;
    TSaveDialog* SaveDialog1;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Execute(TFileDialog& dialog);

    TConversionRun& run_;
    bool centred_ = false;
    QPointer<QWidget> run_focus_;  // the control that had the focus when a run disabled the controls
    bool run_focus_kept_ = false;
};

}  // namespace brindlecast
