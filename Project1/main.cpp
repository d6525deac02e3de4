// Brindlecast: converts A2T modules to WAV files in one small window.
#include <memory>

#include <QApplication>

#include "Unit1/conversion_run.h"
#include "Unit1/form1.h"
#include "Unit1/program_modules.h"

int main(int argc, char** argv) {
    // The player and the chip start before the application and stop after it.
    brindlecast::TProgramModules modules;
    auto conversion = std::make_unique<brindlecast::TConversionRun>(*modules.player, modules.ChipHandle);
    int status = 0;
    {
        QApplication application(argc, argv);
        brindlecast::TForm1 Form1(*conversion);
        Form1.show();
        status = application.exec();
    }
    return status;
}
