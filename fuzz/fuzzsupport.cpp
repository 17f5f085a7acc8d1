// Start-up shared by the harnesses: the parsers log about bad input, and thousands of such
// lines a second would bury libFuzzer's own report; a fatal message still gets through.

#include <QString>
#include <QtGlobal>

#include <cstdio>

namespace {

void fuzzMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtFatalMsg)
        std::fprintf(stderr, "Fatal: %s\n", qUtf8Printable(message));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(fuzzMessageHandler);
    return 0;
}
