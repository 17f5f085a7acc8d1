/*
 * Tears down the device's session and the bus scanner in a fixed order and hands out the session's
 * machines.
 */
#include "windowprogram.h"

#include "app/windowplace.h"
#include "device/busscanner.h"
#include "flow/devicesession.h"
#include "gui/mainwindow.h"
#include "gui/screenreactions.h"
#include "log/logwindow.h"

WindowProgram::WindowProgram() = default;

WindowProgram::~WindowProgram()
{
    // The session takes its listings from the scanner, so it must end first.
    session.reset();
    scanner.reset();
}

SM_A *WindowProgram::worker() const
{
    return session ? session->worker() : nullptr;
}

SM_B *WindowProgram::flow() const
{
    return session ? session->flow() : nullptr;
}
